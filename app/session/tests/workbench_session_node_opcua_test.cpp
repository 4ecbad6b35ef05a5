// The workbench session against node-opcua, a server no one here wrote, driven as the native
// bridge drives it: operations and commands in, answers and deliveries out through tasks posted
// to a GLib main context. The peer advertises its endpoints under the machine's host name, so
// the session must stay on the address it was given.
#include "session/workbench_session.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connection/tests/connection_session_test_support.hpp"
#include "glib_client_pump.hpp"
#include "node_opcua_server.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// The "Value" of a data value ({"UaType":6,"Value":42,...}), also inside the "valueText" that
// a Read answers; null when there is none.
Json valueIn(Json value) {
    if (value.is_object() && value.contains("valueText") && value["valueText"].is_string())
        value = Json::parse(value["valueText"].get<std::string>(), nullptr, false);
    return value.is_object() && value.contains("Value") ? value["Value"] : Json();
}

class WorkbenchSessionNodeOpcuaTest : public ::testing::Test {
protected:
    WorkbenchSessionNodeOpcuaTest() {
        std::filesystem::create_directories(folder.path() + "/pki");
        session = std::make_unique<WorkbenchSession>(
            [this](Delivery delivery) { record(std::move(delivery)); }, xq::test::postToGlib(pump.context()),
            [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, profiles, settings, nullptr, nullptr);
    }
    ~WorkbenchSessionNodeOpcuaTest() override {
        session.reset();
        // Tasks still queued on the context belong to the destroyed session; they must do nothing.
        xq::test::iterateGlibUntil([] { return false; }, 50, pump.context());
    }

    void record(Delivery delivery) {
        if (auto* batch = std::get_if<NotificationBatch>(&delivery)) {
            for (auto& notification : batch->notifications) notifications.push_back(std::move(notification));
        } else if (auto* completion = std::get_if<CommandCompletion>(&delivery)) {
            completions[completion->handle].push_back(*completion);
        }
    }

    // The clients are sources of the context: iterating it drives them, as the GTK loop does.
    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 10000) {
        return xq::test::iterateGlibUntil(done, timeoutMs, pump.context());
    }

    OperationResult run(Json operation) {
        std::size_t const index = answers.size();
        answers.emplace_back();
        session->execute(OperationRequest::decode(std::move(operation)),
                         [this, index](OperationResult result) { answers[index].push_back(std::move(result)); });
        if (!pumpUntil([&] { return !answers[index].empty(); })) {
            ADD_FAILURE() << "no answer to operation " << index;
            return {0xFFFFFFFFu, nullptr};
        }
        return answers[index].front();
    }

    std::uint32_t command(SessionCommand const& value) {
        std::uint64_t const handle = nextHandle++;
        session->executeCommand(handle, value);
        if (!pumpUntil([&] { return completions.count(handle) != 0; }, 20000)) {
            ADD_FAILURE() << "no answer to command " << handle;
            return 0xFFFFFFFFu;
        }
        return completions[handle].front().status;
    }

    template <class T>
    std::vector<T> notificationsOf() const {
        std::vector<T> found;
        for (auto const& notification : notifications)
            if (auto const* value = std::get_if<T>(&notification)) found.push_back(*value);
        return found;
    }

    // True once the item has delivered `value`.
    bool delivered(std::uint64_t item, int value) const {
        // The monitoring service hands its items over already written.
        for (auto const& written : notificationsOf<WrittenNotifications>()) {
            for (auto const& change : Json::parse("[" + written.items + "]")) {
                if (change["type"] == "dataChange" && change["monitoredItem"] == item &&
                    valueIn(change["value"]) == value)
                    return true;
            }
        }
        return false;
    }

    xq::test::GlibClientPump pump;
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::vector<Notification> notifications;
    std::map<std::uint64_t, std::vector<CommandCompletion>> completions;  // by command handle
    std::vector<std::vector<OperationResult>> answers;
    std::uint64_t nextHandle = 1;
    std::unique_ptr<WorkbenchSession> session;
};

Json readValue() {
    return {{"operation", "Read"},
            {"maxAge", 0},
            {"timestampsToReturn", 3},
            {"nodeToRead", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}}};
}

Json writeValue(int value) {
    return {{"operation", "WriteTypedValue"},
            {"nodeId", "ns=1;i=50001"},
            {"dataTypeId", "i=6"},
            {"valueJson", R"({"UaType":6,"Value":)" + std::to_string(value) + "}"}};
}

TEST_F(WorkbenchSessionNodeOpcuaTest, ConnectsBrowsesReadsWritesMonitorsAndDisconnects) {
    xq::test::NodeOpcuaServer peer;  // "Value" ns=1;i=50001, writable, starts at 7
    if (peer.url().empty()) GTEST_SKIP() << peer.failure();

    Json const form = {{"endpointUrl", peer.url()},
                       {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
    ASSERT_EQ(command(ConfigureClientCommand{form.dump()}), UA_STATUSCODE_GOOD);
    ASSERT_EQ(command(CommandKind::Connect), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(session->connection().ready());
    ASSERT_FALSE(notificationsOf<ClientStateChanged>().empty());
    EXPECT_EQ(notificationsOf<ClientStateChanged>().back().state, "connected");

    OperationResult const browse =
        run({{"operation", "Browse"},
             {"view", Json::object()},
             {"requestedMaxReferencesPerNode", 0},
             {"nodeToBrowse",
              {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"browseDirection", 0}, {"resultMask", 63}}}});
    ASSERT_EQ(browse.statusCode, UA_STATUSCODE_GOOD) << browse.resultJson().dump();
    EXPECT_NE(browse.resultJson().dump().find("ns=1;i=50001"), std::string::npos) << browse.resultJson().dump();

    OperationResult const initial = run(readValue());
    ASSERT_EQ(initial.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(valueIn(initial.resultJson()), 7) << initial.resultJson().dump();
    OperationResult const write = run(writeValue(42));
    EXPECT_EQ(write.statusCode, UA_STATUSCODE_GOOD) << write.resultJson().dump();
    OperationResult const written = run(readValue());
    EXPECT_EQ(valueIn(written.resultJson()), 42) << written.resultJson().dump();

    OperationResult const subscription = run({{"operation", "CreateSubscription"},
                                              {"subscription", 1},
                                              {"requestedPublishingInterval", 50},
                                              {"requestedLifetimeCount", 1000},
                                              {"requestedMaxKeepAliveCount", 10},
                                              {"maxNotificationsPerPublish", 0},
                                              {"publishingEnabled", true},
                                              {"priority", 3}});
    ASSERT_EQ(subscription.statusCode, UA_STATUSCODE_GOOD) << subscription.resultJson().dump();
    OperationResult const item =
        run({{"operation", "CreateMonitoredItems"},
             {"subscription", 1},
             {"monitoredItem", 7},
             {"timestampsToReturn", 2},
             {"monitoringMode", 2},
             {"itemToMonitor", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}},
             {"requestedParameters", {{"samplingInterval", 100}, {"queueSize", 1}, {"discardOldest", true}}}});
    ASSERT_EQ(item.statusCode, UA_STATUSCODE_GOOD) << item.resultJson().dump();
    // The first notification carries the value the item found; the next one the change.
    EXPECT_TRUE(pumpUntil([&] { return delivered(7, 42); }));
    EXPECT_EQ(run(writeValue(99)).statusCode, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(pumpUntil([&] { return delivered(7, 99); }));

    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    EXPECT_EQ(notificationsOf<ClientStateChanged>().back().state, "disconnected");
    EXPECT_FALSE(session->hasActiveClient());
    EXPECT_EQ(run(readValue()).statusCode, UA_STATUSCODE_BADNOTCONNECTED);

    // Whatever was still on its way has arrived: nothing is answered twice.
    pumpUntil([] { return false; }, 200);
    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].size(), 1u) << "operation " << i;
}

}  // namespace
}  // namespace xq::torvan
