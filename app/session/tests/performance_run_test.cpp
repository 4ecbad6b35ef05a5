/*
 * Drives single runs directly. Validation and constructor refusals are compared by their exception
 * text; a constructed run starts working at once and is then watched through snapshots. The tests
 * bring it to its end in different ways: a stop, its deadline, a bad result, a connection that
 * fails or is lost, and destruction. They wait for running to turn false before checking final
 * counters, because responses still under way can change them until then. One test puts a
 * ServiceTap between run and server to compare the counters with the wire, and the last checks how
 * value bytes are counted.
 */
#include "session/performance_run.hpp"

#include <gtest/gtest.h>

#include <xq/types/status_code.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "counting_server.hpp"
#include "free_port.hpp"
#include "service_tap.hpp"
#include "stack_server.hpp"

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;
using test::CountingServer;
using test::ServiceTap;

// Builds one configuration per client, as the constructor demands. The pointers are unique, so the
// vector can only be moved into a run, and each run needs a new one.
std::vector<std::unique_ptr<xq::ClientConfig>> plainConfigs(std::uint32_t count) {
    std::vector<std::unique_ptr<xq::ClientConfig>> configs;
    for (std::uint32_t i = 0; i < count; ++i) configs.push_back(std::make_unique<xq::ClientConfig>());
    return configs;
}

// Polls until `done` holds or ten seconds have passed; whether it held.
bool waitFor(std::function<bool()> const& done) {
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Turns the outcome into text that a table can hold: the exception's message, or an empty string
// if nothing was thrown, which is how accepted rows are written.
std::string failureOf(std::function<void()> const& action) {
    try {
        action();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "";
}

TEST(PerformanceRun, ValidatesTheWorkloadBoundsBeforeTheNodeIds) {
    struct Row {
        char const* what;
        PerformanceSettings settings;
        char const* failure;
    };
    std::string const longId(4097, 'x');
    // Settings are node ids, reads per request, clients and outstanding requests per client. Two
    // products are limited besides the single values: 6 x 16 x 625 = 60000 reads and 1000 x 1 x 64
    // = 64000 pass, 7 x 16 x 625 = 70000 does not; 16 x 625 = 10000 requests pass, 16 x 626 =
    // 10016 do not. "bounds first" breaks two rules at once, and the bounds must win over the
    // empty id. "ids in order" must fail on its first id, not on the empty one after it.
    Row const rows[] = {
        {"smallest", {{"i=1"}, 1, 1, 1}, ""},
        {"products at their bounds", {{"i=1"}, 6, 16, 625}, ""},
        {"64000 reads", {{"i=1"}, 1000, 1, 64}, ""},
        {"70000 reads", {{"i=1"}, 7, 16, 625}, "Performance workload exceeds its bounds"},
        {"10016 outstanding", {{"i=1"}, 1, 16, 626}, "Performance workload exceeds its bounds"},
        {"no clients", {{"i=1"}, 1, 0, 1}, "Performance workload exceeds its bounds"},
        {"no reads", {{"i=1"}, 0, 1, 1}, "Performance workload exceeds its bounds"},
        {"no outstanding", {{"i=1"}, 1, 1, 0}, "Performance workload exceeds its bounds"},
        {"17 clients", {{"i=1"}, 1, 17, 1}, "Performance workload exceeds its bounds"},
        {"no node", {{}, 1, 1, 1}, "Performance workload exceeds its bounds"},
        {"1025 nodes", {std::vector<std::string>(1025, "i=1"), 1, 1, 1}, "Performance workload exceeds its bounds"},
        {"bounds first", {{""}, 1, 0, 1}, "Performance workload exceeds its bounds"},
        {"empty id", {{"i=1", ""}, 1, 1, 1}, "Invalid node id"},
        {"4097 characters", {{longId}, 1, 1, 1}, "Invalid node id"},
        {"ids in order", {{"no node id", ""}, 1, 1, 1}, "Failed to parse NodeId"},
    };
    for (Row const& row : rows)
        EXPECT_EQ(failureOf([&] { PerformanceRun::validate(row.settings); }), row.failure) << row.what;
}

TEST(PerformanceRun, RefusesADurationOverADayAndConfigurationsThatDoNotFit) {
    // Two clients, so that a single configuration is one too few.
    PerformanceSettings const two{{"i=2258"}, 1, 2, 1};
    std::string const nowhere = "opc.tcp://127.0.0.1:" + std::to_string(xq::test::freePort());
    EXPECT_EQ(failureOf([&] { PerformanceRun(nowhere, two, plainConfigs(2), PerformanceRun::kMaxDurationMs + 1); }),
              "Invalid benchmark duration");
    EXPECT_EQ(failureOf([&] { PerformanceRun(nowhere, two, plainConfigs(1), 1000); }),
              "One configuration is required per client");
    // The number is right here and one pointer is null, so the count check alone would let it
    // through.
    auto configs = plainConfigs(2);
    configs[1].reset();
    EXPECT_EQ(failureOf([&] { PerformanceRun(nowhere, two, std::move(configs), 1000); }), "Missing configuration");
    // Nobody listens at this address, yet the constructor must not throw: connecting happens in
    // the background, and its failure belongs in the snapshot. The temporary is destroyed at once,
    // possibly while its client is still connecting.
    EXPECT_EQ(failureOf([&] { PerformanceRun(nowhere, {{"i=1"}, 1, 1, 1}, plainConfigs(1), 0); }), "");
}

TEST(PerformanceRun, ReadsOnlyValuesUnderItsOwnSessionNameUntilStopped) {
    // Server, tap and run are declared in this order so that they go in reverse: the run ends
    // while the tap still relays, and the tap closes while the server still exists.
    CountingServer server(5);
    ServiceTap tap(server.url());
    // Ten reads per request over five nodes, so nodes repeat within a request. Two clients with 20
    // requests each give the limit of 40 outstanding checked below.
    PerformanceSettings const workload{{"ns=1;i=1", "ns=1;i=2", "ns=1;i=3", "ns=1;i=4", "ns=1;i=5"}, 10, 2, 20};
    PerformanceRun run(tap.url(), workload, plainConfigs(2), 0);

    // The server records a session's name once it has activated it, which may come a moment
    // after the client counts itself connected.
    ASSERT_TRUE(waitFor([&] {
        return run.snapshot().completed >= 200 && run.snapshot().connectedClients == 2 &&
               server.sessionNames().size() == 2;
    })) << "status " << run.snapshot().statusCode;
    std::vector<std::string> const names = server.sessionNames();
    EXPECT_EQ(names, (std::vector<std::string>{"xq\\Torvan Performance", "xq\\Torvan Performance"}));
    PerformanceRun::Snapshot const reading = run.snapshot();
    EXPECT_TRUE(reading.running);
    EXPECT_FALSE(reading.stopping);
    EXPECT_EQ(reading.activeClients, 2u);
    EXPECT_EQ(reading.durationSeconds, 0);
    // An upper limit only, since the number dips whenever a response has arrived and its successor
    // is not yet sent.
    EXPECT_LE(reading.outstanding, 40u);

    run.stop();
    ASSERT_TRUE(waitFor([&] { return !run.snapshot().running; }));
    PerformanceRun::Snapshot const stopped = run.snapshot();
    EXPECT_FALSE(stopped.stopping);
    EXPECT_EQ(stopped.errors, 0u);
    EXPECT_EQ(stopped.statusCode, 0u);
    EXPECT_EQ(stopped.connectedClients, 0u);
    EXPECT_EQ(stopped.outstanding, 0u);
    EXPECT_EQ(stopped.bytes, stopped.completed * 10 * 4);  // ten Int32 values per response
    // Long enough for a clock that is still running to show a different time.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(run.snapshot().elapsedSeconds, stopped.elapsedSeconds);  // frozen at the end

    // What went over the wire: sessions under the run's name, and besides opening and closing
    // them nothing but Reads of Value attributes with maxAge 0 and no timestamps.
    EXPECT_EQ(tap.sessionNames(), names);
    // A copy, so the erasing below leaves the tap's own counters alone. Indexing a missing name
    // adds it with zero.
    std::map<std::string, std::uint64_t> requests = tap.requests();
    std::uint64_t const reads = requests["ReadRequest"];
    // Not equal, because the SDK's own reads pass the tap as well, and so do requests whose answer
    // was no longer counted.
    EXPECT_GE(reads, stopped.completed);
    // The stack's connect asks FindServers and GetEndpoints on the new channel.
    for (char const* lifecycle : {"ReadRequest", "FindServersRequest", "GetEndpointsRequest", "CreateSessionRequest",
                                  "ActivateSessionRequest", "CloseSessionRequest"})
        requests.erase(lifecycle);
    // Whatever is left was not expected. That includes the tap's own entries "(chunked)" and
    // "(unknown)", so traffic it could not read fails the test instead of going unnoticed.
    for (auto const& [request, count] : requests) ADD_FAILURE() << count << " x " << request;
    EXPECT_EQ(tap.otherReads(), 0u);
    // The SDK reads each session's namespace table once after activation; every other read
    // is one of the workload's nodes.
    std::map<std::string, std::uint64_t> nodes = tap.readNodes();
    // Two sessions, one read each.
    EXPECT_LE(nodes["i=2255"], 2u);
    nodes.erase("i=2255");
    std::uint64_t workloadReads = 0;
    for (auto const& [node, count] : nodes) {
        // The ids compare as text, because the tap prints them in the same form as the workload
        // spells them, such as ns=1;i=3.
        EXPECT_NE(std::find(workload.nodeIds.begin(), workload.nodeIds.end(), node), workload.nodeIds.end()) << node;
        workloadReads += count;
    }
    // Requests carry ten reads each, so a remainder would mean that one went out with a different
    // number.
    EXPECT_EQ(workloadReads % 10, 0u);
    // The tap sees a request before its response can be counted, so the wire may be ahead of the
    // run but not behind it.
    EXPECT_GE(workloadReads, stopped.completed * 10);
    EXPECT_GE(server.reads(), stopped.completed * 10);
    EXPECT_EQ(server.readsWithSourceTimestamp(), 0u);
}

TEST(PerformanceRun, EndsByItselfAtItsDeadline) {
    xq::test::StackServer server;
    std::string const node = "ns=1;i=" + std::to_string(xq::test::kValueNode);
    PerformanceRun run(server.url(), {{node}, 5, 3, 10}, plainConfigs(3), 300);
    // The constructor takes milliseconds and the snapshot gives seconds: 300 becomes 0.3.
    EXPECT_EQ(run.snapshot().durationSeconds, 0.3);
    ASSERT_TRUE(waitFor([&] { return !run.snapshot().running; }));
    PerformanceRun::Snapshot const ended = run.snapshot();
    EXPECT_GT(ended.completed, 0u);
    EXPECT_EQ(ended.bytes, ended.completed * 5 * 4);  // five Int32 values per response
    EXPECT_EQ(ended.errors, 0u);
    EXPECT_EQ(ended.statusCode, 0u);
    EXPECT_EQ(ended.connectedClients, 0u);
    // The run may not end before its deadline. The upper limit is loose, to leave a slow machine
    // time for connecting and for the last responses.
    EXPECT_GE(ended.elapsedSeconds, 0.3);
    EXPECT_LT(ended.elapsedSeconds, 5.0);
}

TEST(PerformanceRun, TheFirstBadResultStopsEveryClientAndIsCountedOnce) {
    CountingServer server(1);
    PerformanceRun run(server.url(), {{"ns=1;i=1", "ns=1;s=Failing"}, 4, 4, 10}, plainConfigs(4), 0);
    ASSERT_TRUE(waitFor([&] { return !run.snapshot().running; }));
    PerformanceRun::Snapshot const ended = run.snapshot();
    // Up to 4 x 10 = 40 requests can be under way when the first bad result arrives, and others
    // may bring the same failure. Only the first may count and set the status.
    EXPECT_EQ(ended.errors, 1u);
    EXPECT_EQ(ended.statusCode, UA_STATUSCODE_BADDEVICEFAILURE);
    EXPECT_GE(ended.completed, 1u);  // the failing response itself counts
    // The other clients' requests must be settled too, not only those of the client that met the
    // failure.
    EXPECT_EQ(ended.outstanding, 0u);
}

TEST(PerformanceRun, AConnectionThatFailsStopsTheRunWithItsStatus) {
    std::string const nowhere = "opc.tcp://127.0.0.1:" + std::to_string(xq::test::freePort());
    PerformanceRun run(nowhere, {{"i=2258"}, 1, 2, 1}, plainConfigs(2), 0);
    ASSERT_TRUE(waitFor([&] { return !run.snapshot().running; }));
    PerformanceRun::Snapshot const ended = run.snapshot();
    // Both clients fail at the same closed port, but only one failure is recorded.
    EXPECT_EQ(ended.errors, 1u);
    // Which status a refused connection yields is left to the stack, so only its severity is
    // checked.
    EXPECT_TRUE(xq::StatusCode(ended.statusCode).isBad()) << ended.statusCode;
    EXPECT_EQ(ended.connectedClients, 0u);
    EXPECT_EQ(ended.completed, 0u);
}

TEST(PerformanceRun, DestroyingARunningRunJoinsItsThreads) {
    CountingServer server(1);
    // Held by pointer so that the test chooses the moment of destruction. The settings name their
    // type because make_unique cannot forward a bare braced list.
    auto run =
        std::make_unique<PerformanceRun>(server.url(), PerformanceSettings{{"ns=1;i=1"}, 1, 2, 5}, plainConfigs(2), 0);
    // Makes sure that a client is connected and reading, so the destructor meets a run at work and
    // not one still starting.
    ASSERT_TRUE(waitFor([&] { return run->snapshot().completed > 0; }));
    run.reset();  // returns only once both clients are gone
    // There is nothing left to compare: a thread that does not end would show as a hang in the
    // line above.
    SUCCEED();
}

TEST(PerformanceRun, AServerThatGoesAwayStopsTheRunWithTheConnectionsStatus) {
    // Held by pointer so that it can be taken away in the middle of the run.
    auto server = std::make_unique<CountingServer>(1);
    PerformanceRun run(server->url(), {{"ns=1;i=1"}, 1, 2, 50}, plainConfigs(2), 0);
    // The clients can have at most 2 x 50 = 100 requests out at once, so more than 100 responses
    // prove that they have gone on sending after the first round.
    ASSERT_TRUE(waitFor([&] { return run.snapshot().completed > 100; }));
    server.reset();
    ASSERT_TRUE(waitFor([&] { return !run.snapshot().running; }));
    PerformanceRun::Snapshot const ended = run.snapshot();
    EXPECT_EQ(ended.errors, 1u);
    // The loss itself, not the shutdown of the client that follows it.
    EXPECT_NE(ended.statusCode, UA_STATUSCODE_BADSHUTDOWN);
    EXPECT_NE(ended.statusCode, UA_STATUSCODE_BADSESSIONCLOSED);
    EXPECT_TRUE(xq::StatusCode(ended.statusCode).isBad());
    // The server can no longer answer what was under way, yet those requests must leave the count.
    EXPECT_EQ(ended.outstanding, 0u);
}

TEST(PerformanceValueBytes, CountsTheEncodedElementsOnly) {
    // Only borrows what it points to, here and below: the setters copy nothing, so the value is
    // refilled freely and must not be cleared.
    UA_DataValue value;
    UA_DataValue_init(&value);
    EXPECT_EQ(performanceValueBytes(value), 0u);  // no value

    UA_Int32 number = 5;
    UA_Variant_setScalar(&value.value, &number, &UA_TYPES[UA_TYPES_INT32]);
    value.hasValue = true;
    // Stays set for the rest of the test, so none of the sizes below may include a timestamp.
    value.hasSourceTimestamp = true;
    EXPECT_EQ(performanceValueBytes(value), 4u);

    UA_String text = UA_STRING(const_cast<char*>("hello"));
    UA_Variant_setScalar(&value.value, &text, &UA_TYPES[UA_TYPES_STRING]);
    EXPECT_EQ(performanceValueBytes(value), 9u);  // length prefix and five bytes

    UA_Double numbers[3] = {1, 2, 3};
    UA_Variant_setArray(&value.value, numbers, 3, &UA_TYPES[UA_TYPES_DOUBLE]);
    // 3 x 8 bytes. The array's own length prefix is left out, whereas a string's prefix counts as
    // part of the element.
    EXPECT_EQ(performanceValueBytes(value), 24u);

    // The sentinel marks an array of length zero, which the stack tells apart from a variant with
    // no value at all.
    UA_Variant_setArray(&value.value, UA_EMPTY_ARRAY_SENTINEL, 0, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(performanceValueBytes(value), 0u);

    // The variant is filled again below, but the flag decides: without it the number counts for
    // nothing.
    value.hasValue = false;
    UA_Variant_setScalar(&value.value, &number, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(performanceValueBytes(value), 0u);

    // Types encoded as they lie in memory are counted by their size: the stack's own size
    // computation must agree for every one of them.
    value.hasValue = true;
    // Walks the stack's whole type table, so types added to it later are covered without a change
    // here.
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
        UA_DataType const& type = UA_TYPES[i];
        if (!type.overlayable) continue;
        void* element = UA_new(&type);
        UA_Variant_setScalar(&value.value, element, &type);
        EXPECT_EQ(performanceValueBytes(value), UA_calcSizeBinary(element, &type)) << type.typeName;
        // The variant still points to the element and does not own it. It is deleted here, so
        // clearing the value as well would free it twice.
        UA_delete(element, &type);
    }
}

}  // namespace
}  // namespace xq::torvan
