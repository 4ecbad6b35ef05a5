// The simulation child's address space and behaviour seen by an OPC UA client: namespace,
// events of a batch, writes that the model refuses or takes, manual control.

#include "simulation_fixture.hpp"

#include "eventually.hpp"
#include "simulation/distillery_server.hpp"

#include <xq/client/attribute_accessors.hpp>
#include <xq/client/method_call.hpp>

namespace xq::torvan::test {
namespace {

namespace ids = distillery::ids;

using xq::test::eventually;

using DistillerySimulation = RunningSimulation;

// At a tenth of the speed the idle time of cycle 0 lasts 20 s of ticks: a test that must find
// the model idle does so however slowly it connects.
class SlowDistillerySimulation : public RunningSimulation {
protected:
    SlowDistillerySimulation() { simSpeed_ = "0.1"; }
};

TEST_F(DistillerySimulation, NamespaceAndIdentification) {
    array<String> const uris = client().readNamespaceArray();
    ASSERT_GE(uris.size, 2u);
    EXPECT_EQ(uris.data[1].toStdString(), "urn:xq:distillery");
    EXPECT_EQ(readText(1101), "Distilling Demo Still");
    EXPECT_EQ(readText(1102), "xq Tutorials");
    EXPECT_EQ(readText(1103), "DS-1000");
    EXPECT_EQ(facade::readBrowseName(client(), NodeId(1, ids::KettleLevel)), QualifiedName(1, "Level"));
    EXPECT_EQ(facade::readDisplayName(client(), NodeId(1, ids::Heater)),
              LocalizedText(String("en-US"), String("Heater")));
    EXPECT_EQ(static_cast<unsigned>(facade::readAccessLevel(client(), NodeId(1, ids::ManualControl))), 3u);
    EXPECT_EQ(static_cast<unsigned>(facade::readAccessLevel(client(), NodeId(1, ids::KettleLevel))), 1u);
    EXPECT_TRUE(facade::readExecutable(client(), NodeId(1, ids::Shutdown)));
}

TEST_F(DistillerySimulation, FirstEventsOfABatch) {
    // The first publication records the idle state of cycle 0; two simulated seconds later the
    // first batch starts.
    std::string firstMessage;
    ASSERT_TRUE(eventually(
        [&] {
            std::int32_t const count = readAs<std::int32_t>(ids::EventCount);
            if (count == 1 && firstMessage.empty()) firstMessage = readText(ids::LastEventMessage);
            return count >= 2;
        },
        10s));
    if (!firstMessage.empty()) {
        EXPECT_EQ(firstMessage, "cycle 0: Kettle empty: idle, awaiting next batch");
    }
    EXPECT_EQ(readAs<std::int32_t>(ids::EventCount), 2);
    EXPECT_EQ(readText(ids::LastEventMessage), "cycle 1: Batch started: filling kettle with wash");
    EXPECT_EQ(readText(ids::LastEventState), "Filling");
    EXPECT_EQ(readText(ids::State), "Filling");
    EXPECT_EQ(readAs<std::int32_t>(ids::Cycle), 1);
    EXPECT_GT(readAs<DateTime>(ids::LastEventTime).ticks, DateTime::unixEpochTicks);
}

TEST_F(DistillerySimulation, RefusedSpeedRevertsAndAcceptedSpeedStays) {
    ASSERT_TRUE(eventually([&] { return readAs<std::int32_t>(ids::EventCount) >= 1; }, 10s));
    write(ids::SimulationSpeed, Variant{500.0});
    EXPECT_TRUE(eventually([&] { return readAs<double>(ids::SimulationSpeed) == 1.0; }, 10s));
    write(ids::SimulationSpeed, Variant{2.5});
    // A later write that the next pass of the model reverts: once it has, that pass (or an
    // earlier one) has also taken up the speed, and would have reverted it too.
    write(ids::DrainValve, Variant{true});
    ASSERT_TRUE(eventually([&] { return !readAs<bool>(ids::DrainValve); }, 10s));
    EXPECT_EQ(readAs<double>(ids::SimulationSpeed), 2.5);
}

TEST_F(SlowDistillerySimulation, ActuatorWritesCountOnlyUnderManualControl) {
    ASSERT_TRUE(eventually([&] { return readAs<std::int32_t>(ids::EventCount) >= 1; }, 10s));
    std::string const state = readText(ids::State);
    ASSERT_EQ(state, "Idle");
    // Outside manual control the model's value comes back.
    write(ids::DrainValve, Variant{true});
    EXPECT_TRUE(eventually([&] { return !readAs<bool>(ids::DrainValve); }, 10s));

    // The fill write below counts whether the model takes manual control up in an earlier pass
    // or in the same one.
    write(ids::ManualControl, Variant{true});
    ASSERT_TRUE(eventually([&] { return readAs<bool>(ids::ManualControl); }, 10s));
    // Under manual control the sequence stands still, and the model may run at full speed.
    write(ids::SimulationSpeed, Variant{1.0});
    double const before = readAs<double>(ids::KettleLevel);
    write(ids::FillValve, Variant{true});
    // 5 % per simulated second at speed 1.
    EXPECT_TRUE(eventually([&] { return readAs<double>(ids::KettleLevel) >= before + 2.0; }, 10s));
    EXPECT_TRUE(readAs<bool>(ids::FillValve));
    EXPECT_EQ(readText(ids::State), "Idle");
    EXPECT_EQ(readAs<std::int32_t>(ids::Cycle), 0);

    write(ids::ManualControl, Variant{false});
    // The automatic sequence resumes where it stopped: the idle time has passed, a batch starts.
    EXPECT_TRUE(eventually([&] { return readText(ids::State) == "Filling"; }, 10s));
}

TEST_F(DistillerySimulation, ShutdownMethodStopsTheServer) {
    CallResult const result = facade::call(client(), NodeId(1, ids::DistillingSystem), NodeId(1, ids::Shutdown), {});
    EXPECT_TRUE(result.statusCode.isGood());
    EXPECT_EQ(child_->waitExit(10s), 0);
    EXPECT_NE(child_->out().find("  [Method] Shutdown called -> server will stop\n"), std::string::npos);
    EXPECT_NE(child_->out().find("Server stopped.\n"), std::string::npos);
    EXPECT_EQ(child_->out().find("\nShutting down...\n"), std::string::npos);
}

}  // namespace
}  // namespace xq::torvan::test
