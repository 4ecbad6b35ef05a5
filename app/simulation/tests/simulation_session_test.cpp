// The simulation server as a window runs it: a workbench session whose simulation commands
// drive a real supervisor (the built xq-torvan in its child role), and then the same session
// connected to the simulation's endpoint, on a GLib main context as in the program.
#include <glib.h>
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection/tests/connection_session_test_support.hpp"
#include "free_port.hpp"
#include "glib_client_pump.hpp"
#include "session/workbench_session.hpp"
#include "simulation/simulation_server.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

class SimulationSessionTest : public ::testing::Test {
protected:
    SimulationSessionTest() {
        std::filesystem::create_directories(folder.path() + "/pki");
        session = std::make_unique<WorkbenchSession>(
            [this](Delivery delivery) { record(std::move(delivery)); }, xq::test::postToGlib(pump.context()),
            [](xq::ClientConfig& config) { config.useGtkEventLoop(65536); }, profiles, settings, nullptr, nullptr);
        session->sessionCommands().setSimulationServices(
            {.state = [this] { return simulation.state(); },
             .start = [this](SimulationSettings const& s) { return simulation.start(s); },
             .stop = [this] { simulation.stop(); }});
    }
    ~SimulationSessionTest() override {
        session.reset();
        xq::test::iterateGlibUntil([] { return false; }, 50, pump.context());
    }

    void record(Delivery delivery) {
        if (auto* batch = std::get_if<NotificationBatch>(&delivery)) {
            for (auto& notification : batch->notifications) {
                if (auto* state = std::get_if<SimulationNotification>(&notification))
                    states.push_back(state->message);
                else if (auto* saved = std::get_if<SettingsChanged>(&notification))
                    savedSettings.push_back(saved->settings);
            }
        } else if (auto* completion = std::get_if<CommandCompletion>(&delivery)) {
            completions[completion->handle].push_back(completion->status);
        }
    }

    bool pumpUntil(std::function<bool()> const& done, int timeoutMs = 20000) {
        return xq::test::iterateGlibUntil(done, timeoutMs, pump.context());
    }
    std::uint32_t command(SessionCommand const& value) {
        std::uint64_t const handle = nextHandle++;
        session->executeCommand(handle, value);
        if (!pumpUntil([&] { return completions.count(handle) != 0; })) {
            ADD_FAILURE() << "no answer to command " << handle;
            return 0xFFFFFFFFu;
        }
        return completions[handle].front();
    }
    OperationResult run(Json operation) {
        std::vector<OperationResult> answers;
        session->execute(OperationRequest::decode(std::move(operation)),
                         [&](OperationResult result) { answers.push_back(std::move(result)); });
        if (!pumpUntil([&] { return !answers.empty(); })) {
            ADD_FAILURE() << "no answer";
            return {0xFFFFFFFFu, nullptr};
        }
        return answers.front();
    }
    // Asks for the state until the supervisor reports `status`; the last state item.
    Json waitForStatus(std::string const& status) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            EXPECT_EQ(command(CommandKind::GetSimulationState), UA_STATUSCODE_GOOD);
            if (states.back()["status"] == status || std::chrono::steady_clock::now() > deadline) return states.back();
            xq::test::iterateGlibUntil([] { return false; }, 100, pump.context());
        }
    }

    xq::test::GlibClientPump pump;
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::atomic<int> changes{0};
    SimulationServer simulation{SimulationSettings{}, [this] { ++changes; }, XQ_TORVAN_EXECUTABLE};
    std::unique_ptr<WorkbenchSession> session;

    std::vector<Json> states;
    std::vector<Json> savedSettings;
    std::map<std::uint64_t, std::vector<std::uint32_t>> completions;
    std::uint64_t nextHandle = 1;
};

TEST_F(SimulationSessionTest, CommandsStartReportAndStopTheSimulationAndTheSessionBrowsesIt) {
    ASSERT_EQ(command(CommandKind::GetSimulationState), UA_STATUSCODE_GOOD);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], Json::parse(simulation.state()));  // the supervisor's item, unchanged
    EXPECT_EQ(states[0]["status"], "stopped");

    // Settings out of range are refused before anything is saved or started.
    EXPECT_EQ(command(StartSimulationCommand{SimulationSettings{80, false, 1.0}}), UA_STATUSCODE_BADNOTWRITABLE);
    EXPECT_TRUE(savedSettings.empty());
    EXPECT_EQ(states.size(), 1u);

    std::int32_t const port = xq::test::freePort();
    ASSERT_EQ(command(StartSimulationCommand{SimulationSettings{port, false, 2.5}}), UA_STATUSCODE_GOOD);
    // The settings are saved and published before the start; the state follows it.
    ASSERT_FALSE(savedSettings.empty());
    EXPECT_EQ(savedSettings.back()["simulation"]["port"], port) << savedSettings.back().dump();
    EXPECT_EQ(savedSettings.back()["simulation"]["speed"], 2.5);
    std::string const afterStart = states.back()["status"].get<std::string>();
    EXPECT_TRUE(afterStart == "starting" || afterStart == "running") << afterStart;
    // One run at a time.
    EXPECT_EQ(command(StartSimulationCommand{SimulationSettings{port, false, 2.5}}), UA_STATUSCODE_BADINVALIDSTATE);

    Json const running = waitForStatus("running");
    ASSERT_EQ(running["status"], "running") << running.dump();
    std::string const url = running["endpointUrl"].get<std::string>();
    EXPECT_EQ(url, "opc.tcp://localhost:" + std::to_string(port));
    EXPECT_GT(changes.load(), 0);

    // The same session connects to the simulation and reads and browses it.
    Json const form = {{"endpointUrl", url},
                       {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
    ASSERT_EQ(command(ConfigureClientCommand{form.dump()}), UA_STATUSCODE_GOOD);
    ASSERT_EQ(command(CommandKind::Connect), UA_STATUSCODE_GOOD);
    OperationResult const namespaces = run({{"operation", "Read"},
                                            {"maxAge", 0},
                                            {"timestampsToReturn", 3},
                                            {"nodeToRead", {{"nodeId", "i=2255"}, {"attributeId", 13}}}});
    EXPECT_EQ(namespaces.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_NE(namespaces.resultJson().dump().find("urn:xq:distillery"), std::string::npos) << namespaces.resultJson().dump();
    OperationResult const objects =
        run({{"operation", "Browse"},
             {"view", Json::object()},
             {"requestedMaxReferencesPerNode", 0},
             {"nodeToBrowse",
              {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"browseDirection", 0}, {"resultMask", 63}}}});
    EXPECT_EQ(objects.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_NE(objects.resultJson().dump().find("ns=1;i=1000"), std::string::npos) << objects.resultJson().dump();
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);

    ASSERT_EQ(command(CommandKind::StopSimulationServer), UA_STATUSCODE_GOOD);
    std::string const afterStop = states.back()["status"].get<std::string>();
    EXPECT_TRUE(afterStop == "stopping" || afterStop == "stopped") << afterStop;
    Json const stopped = waitForStatus("stopped");
    EXPECT_EQ(stopped["status"], "stopped") << stopped.dump();
    EXPECT_EQ(stopped["error"], "");
    // Stopping what is stopped is answered Good and reports the state again.
    std::size_t const reported = states.size();
    EXPECT_EQ(command(CommandKind::StopSimulationServer), UA_STATUSCODE_GOOD);
    EXPECT_EQ(states.size(), reported + 1);

    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
}

}  // namespace
}  // namespace xq::torvan
