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

#include "free_port.hpp"
#include "session/tests/session_harness.hpp"
#include "simulation/simulation_server.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

class SimulationSessionTest : public torvan::testing::SessionHarness {
protected:
    SimulationSessionTest() {
        session->sessionCommands().setSimulationServices(
            {.state = [this] { return simulation.state(); },
             .start = [this](SimulationSettings const& s) { return simulation.start(s); },
             .stop = [this] { simulation.stop(); }});
        observe = [this](Delivery const& delivery) {
            if (auto const* batch = std::get_if<NotificationBatch>(&delivery)) {
                for (auto const& notification : batch->notifications) {
                    if (auto const* state = std::get_if<SimulationNotification>(&notification))
                        states.push_back(state->message);
                    else if (auto const* saved = std::get_if<SettingsChanged>(&notification))
                        savedSettings.push_back(saved->settings);
                }
            }
        };
    }
    ~SimulationSessionTest() override { endSession(); }

    // Asks for the state until the supervisor reports `status`; the last state item.
    Json waitForStatus(std::string const& status) {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            EXPECT_EQ(command(CommandKind::GetSimulationState), UA_STATUSCODE_GOOD);
            if (states.back()["status"] == status || std::chrono::steady_clock::now() > deadline) return states.back();
            settle(100);
        }
    }

    std::atomic<int> changes{0};
    SimulationServer simulation{SimulationSettings{}, [this] { ++changes; }, XQ_TORVAN_EXECUTABLE};

    std::vector<Json> states;
    std::vector<Json> savedSettings;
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
    connect(url);
    OperationResult const namespaces = run({{"operation", "Read"},
                                            {"maxAge", 0},
                                            {"timestampsToReturn", 3},
                                            {"nodeToRead", {{"nodeId", "i=2255"}, {"attributeId", 13}}}});
    EXPECT_EQ(namespaces.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_NE(namespaces.resultJson().dump().find("urn:xq:distillery"), std::string::npos)
        << namespaces.resultJson().dump();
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
