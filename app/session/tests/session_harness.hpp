// SessionHarness: a workbench session driven as its window drives it, for the tests of
// everything a session runs. The session's tasks and its clients run on a GLib context of the
// harness's own; its stores live in memory under a temporary configuration folder; every
// delivery is kept in order; operations and commands are run until they are answered.
//
//   class ExportTest : public torvan::testing::SessionHarness {
//   protected:
//       ~ExportTest() override { endSession(); }   // before the server below goes
//       ExportTestServer server;
//   };
//   TEST_F(ExportTest, Runs) {
//       connect(server.url());
//       EXPECT_EQ(command(CommandKind::CancelInformationModelExport), UA_STATUSCODE_GOOD);
//       EXPECT_EQ(run(readRequest).statusCode, UA_STATUSCODE_GOOD);
//   }
//
// A fixture whose own members the session uses (servers it connects to, services handed to
// it) calls endSession() in its destructor, since the harness's members outlive the fixture's.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "connection/tests/connection_session_test_support.hpp"
#include "glib_client_pump.hpp"
#include "session/workbench_session.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::testing {

class SessionHarness : public ::testing::Test {
protected:
    using Json = nlohmann::ordered_json;

    static constexpr std::uint32_t kNoAnswer = 0xFFFFFFFFu;

    SessionHarness() {
        std::filesystem::create_directories(pkiFolder());
        makeSession();
    }
    ~SessionHarness() override { endSession(); }

    // A new session in place of the current one, on the same stores.
    void makeSession() {
        session = std::make_unique<WorkbenchSession>(
            [this](Delivery delivery) { record(std::move(delivery)); },
            [this, post = xq::test::postToGlib(pump.context())](std::function<void()> task) {
                {
                    std::lock_guard lock(postersMutex);
                    posters.push_back(std::this_thread::get_id());
                }
                post(std::move(task));
            },
            [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, profiles, settings, nullptr, nullptr);
    }
    // Destroys the session and lets the tasks still queued for it run: they must do nothing.
    void endSession() {
        if (!session) return;
        session.reset();
        xq::test::iterateGlibUntil([] { return false; }, 50, pump.context());
    }

    // The clients are sources of the context: iterating it drives them, as the GTK loop does.
    // With `iterateSession` every pass also gives the session the bridge pump's turn.
    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 20000) {
        return xq::test::iterateGlibUntil(
            [&] {
                if (iterateSession && session) session->iterate();
                return done();
            },
            timeoutMs, pump.context());
    }
    // Lets every queued task run, so that an answer that should not come would have come.
    void settle(int milliseconds = 200) {
        pumpUntil([] { return false; }, milliseconds);
    }

    // Starts an operation; its answers are collected in answers[index].
    std::size_t start(Json operation) {
        std::size_t const index = answers.size();
        answers.emplace_back();
        session->execute(OperationRequest::decode(std::move(operation)),
                         [this, index](OperationResult result) { answers[index].push_back(std::move(result)); });
        return index;
    }
    OperationResult run(Json operation) {
        std::size_t const index = start(std::move(operation));
        if (!pumpUntil([&] { return !answers[index].empty(); })) {
            ADD_FAILURE() << "no answer to operation " << index;
            return {kNoAnswer, nullptr};
        }
        return answers[index].front();
    }

    std::uint64_t send(SessionCommand const& value) {
        std::uint64_t const handle = nextHandle++;
        session->executeCommand(handle, value);
        return handle;
    }
    std::uint32_t answerOf(std::uint64_t handle) {
        if (!pumpUntil([&] { return completions.count(handle) != 0; })) {
            ADD_FAILURE() << "no answer to command " << handle;
            return kNoAnswer;
        }
        return completions[handle].front().status;
    }
    std::uint32_t command(SessionCommand const& value) { return answerOf(send(value)); }

    // Configures the connection form for `endpointUrl` (every server certificate accepted)
    // and connects.
    void connect(std::string const& endpointUrl) {
        Json const form = {{"endpointUrl", endpointUrl},
                           {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", pkiFolder()}}}};
        ASSERT_EQ(command(ConfigureClientCommand{form.dump()}), UA_STATUSCODE_GOOD);
        ASSERT_EQ(command(CommandKind::Connect), UA_STATUSCODE_GOOD);
        ASSERT_TRUE(session->connection().ready());
    }

    template <class T>
    std::vector<T> notificationsOf() const {
        std::vector<T> found;
        for (auto const& notification : notifications)
            if (auto const* value = std::get_if<T>(&notification)) found.push_back(*value);
        return found;
    }
    // The items the monitoring service wrote ("dataChange", "event", "resourceLost"), parsed.
    std::vector<Json> writtenItems() const {
        std::vector<Json> items;
        for (auto const& written : notificationsOf<WrittenNotifications>())
            for (auto& item : Json::parse("[" + written.items + "]")) items.push_back(std::move(item));
        return items;
    }

    std::string pkiFolder() const { return folder.path() + "/pki"; }

    xq::test::GlibClientPump pump;
    TempFolder folder;
    ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");

    // Everything the session told its owner, in order of arrival.
    std::vector<Notification> notifications;
    std::map<std::uint64_t, std::vector<CommandCompletion>> completions;  // by command handle
    int snapshots = 0;
    std::vector<std::vector<OperationResult>> answers;  // by start() index
    // Called with each delivery before it is kept.
    std::function<void(Delivery const&)> observe;
    bool iterateSession = false;
    // The threads that posted the session's tasks to the loop, in order (posts come from any
    // thread): how a test sees work handed to the loop while the loop is not run.
    std::size_t postCount() {
        std::lock_guard lock(postersMutex);
        return posters.size();
    }
    std::vector<std::thread::id> postersSince(std::size_t from) {
        std::lock_guard lock(postersMutex);
        return {posters.begin() + static_cast<std::ptrdiff_t>(std::min(from, posters.size())), posters.end()};
    }
    std::uint64_t nextHandle = 1;
    std::unique_ptr<WorkbenchSession> session;

private:
    std::mutex postersMutex;
    std::vector<std::thread::id> posters;

    void record(Delivery delivery) {
        if (observe) observe(delivery);
        if (auto* batch = std::get_if<NotificationBatch>(&delivery)) {
            for (auto& notification : batch->notifications) notifications.push_back(std::move(notification));
        } else if (auto* completion = std::get_if<CommandCompletion>(&delivery)) {
            completions[completion->handle].push_back(*completion);
        } else {
            ++snapshots;
        }
    }
};

}  // namespace xq::torvan::testing
