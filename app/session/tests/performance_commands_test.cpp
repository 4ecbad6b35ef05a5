/*
 * Checks the command layer over performance runs from the outside: JSON parameters pass through
 * the decoder into start, and the run is then seen only through status codes and the statistics
 * JSON. The first two tests get by without a server, because nothing is started or each start is
 * refused. The next two run against a CountingServer and poll, since a run works and ends on its
 * own time. The last one hands a filled snapshot straight to the JSON writer under a locale with a
 * decimal comma.
 */
#include "session/performance_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

#include "counting_server.hpp"
#include "datatype/json_document.hpp"
#include "session/decode_command.hpp"

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;

// Compared as text, so the order of the keys and the form of the numbers count too.
constexpr char kNoRun[] =
    R"({"running":false,"stopping":false,"activeClients":0,"connectedClients":0,"completed":0,"bytes":0,)"
    R"("errors":0,"outstanding":0,"statusCode":0,"durationSeconds":0,"elapsedSeconds":0})";

// A command's answer as the session gives it: the decoder's refusal, or what starting says.
std::uint32_t answer(PerformanceCommands& commands, std::string const& params) {
    // Held in a named variable so that the parsed text outlives both the decoding and the start
    // below.
    json::Document const document(params);
    try {
        return commands.start(
            std::get<StartPerformanceCommand>(decodeCommand(CommandKind::StartPerformance, document.root())));
    } catch (CommandDecodeError const& error) {
        return error.status;
    }
}

// Joins the parameters as raw text, so nodeIds must already be a JSON array and duration must
// bring its own leading comma; left empty, the key is absent. With "[]", 1, 2, 3 the result is
// {"nodeIds":[],"readsPerRequest":1,"clients":2,"outstandingPerClient":3}. No range is checked, so
// a case can ask for too much.
std::string workload(std::string const& nodeIds, int reads, int clients, int outstanding,
                     std::string const& duration = "") {
    return R"({"nodeIds":)" + nodeIds + R"(,"readsPerRequest":)" + std::to_string(reads) + R"(,"clients":)" +
           std::to_string(clients) + R"(,"outstandingPerClient":)" + std::to_string(outstanding) + duration + "}";
}

// The condition is tested before the clock, so one that already holds returns without sleeping.
// After ten seconds the answer is false, which callers turn into a failed assertion instead of a
// hang.
bool waitFor(std::function<bool()> const& done) {
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(PerformanceCommands, ReportsZerosBeforeAnyRun) {
    PerformanceCommands commands({});
    EXPECT_EQ(commands.statistics(), kNoRun);
    EXPECT_EQ(commands.stop(), UA_STATUSCODE_GOOD);  // no run: still Good
    EXPECT_EQ(commands.statistics(), kNoRun);
}

TEST(PerformanceCommands, RefusesWhatCannotRunWithItsStatus) {
    bool connected = true;
    bool configFails = false;
    // The hooks capture both flags by reference, so the test can change the conditions between
    // calls on the same object.
    PerformanceCommands commands({
        .connected = [&] { return connected; },
        .endpointUrl = [] { return std::string("opc.tcp://127.0.0.1:1"); },
        .makeClientConfig =
            [&] {
                // The status inside the exception has to come back as start's answer; the
                // exception itself must not reach the caller.
                if (configFails) throw xq::StatusCodeException(UA_STATUSCODE_BADCERTIFICATEINVALID, "certificate");
                return std::make_unique<xq::ClientConfig>();
            },
    });
    struct Case {
        char const* what;
        std::string params;
        std::uint32_t status;
    };
    // Each case breaks one rule and keeps the others. In 7 x 16 x 625 the single values are
    // allowed, but together they make 70000 reads under way; 16 x 626 makes 10016 requests. The
    // last id is within the bounds and fails only when parsed, hence its different status.
    Case const cases[] = {
        {"readsPerRequest 1001", workload(R"(["i=1"])", 1001, 1, 1), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"clients 17", workload(R"(["i=1"])", 1, 17, 1), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"durationSeconds 86400.5", workload(R"(["i=1"])", 1, 1, 1, R"(,"durationSeconds":86400.5)"),
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"clients 0", workload(R"(["i=1"])", 1, 0, 1), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"no node", workload("[]", 1, 1, 1), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"7 reads x 16 x 625", workload(R"(["i=1"])", 7, 16, 625), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"16 x 626 outstanding", workload(R"(["i=1"])", 1, 16, 626), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"4097 characters", workload("[\"" + std::string(4097, 'x') + "\"]", 1, 1, 1),
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {"not a node id", workload(R"(["no node id"])", 1, 1, 1), UA_STATUSCODE_BADUNEXPECTEDERROR},
    };
    for (Case const& c : cases) EXPECT_EQ(answer(commands, c.params), c.status) << c.what;

    configFails = true;
    EXPECT_EQ(answer(commands, workload(R"(["i=1"])", 1, 1, 1)), UA_STATUSCODE_BADCERTIFICATEINVALID);
    configFails = false;
    // The configuration hook works again by now, so the refusal can only come from the missing
    // connection.
    connected = false;
    EXPECT_EQ(answer(commands, workload(R"(["i=1"])", 1, 1, 1)), UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(commands.statistics(), kNoRun);  // nothing started
}

TEST(PerformanceCommands, AllowsOneRunningRunAndReplacesAFinishedOne) {
    // Declared before the commands and therefore destroyed after them, so a run that is still
    // going never outlives its server.
    test::CountingServer server(1);
    PerformanceCommands commands({
        .connected = [] { return true; },
        .endpointUrl = [&] { return server.url(); },
        .makeClientConfig = [] { return std::make_unique<xq::ClientConfig>(); },
    });
    std::string const tenSeconds = workload(R"(["ns=1;i=1"])", 10, 1, 10, R"(,"durationSeconds":10)");
    ASSERT_EQ(answer(commands, tenSeconds), UA_STATUSCODE_GOOD);
    // The same parameters were accepted a moment ago, so only the run in progress can be the
    // reason for the refusal.
    EXPECT_EQ(answer(commands, tenSeconds), UA_STATUSCODE_BADINVALIDSTATE);

    // Every call takes a new reading. Values that must belong together are checked on one saved
    // copy.
    auto statistics = [&] { return nlohmann::ordered_json::parse(commands.statistics()); };
    ASSERT_TRUE(waitFor([&] { return statistics()["completed"].get<std::uint64_t>() > 0; }));
    nlohmann::ordered_json running = statistics();
    EXPECT_EQ(running["running"], true);
    EXPECT_EQ(running["durationSeconds"], 10);
    EXPECT_EQ(commands.stop(), UA_STATUSCODE_GOOD);
    // stop only has to ask for the end; the clients may still be winding down when it returns.
    ASSERT_TRUE(waitFor([&] { return statistics()["running"] == false; }));
    nlohmann::ordered_json const stopped = statistics();
    EXPECT_EQ(stopped["stopping"], false);
    EXPECT_EQ(stopped["errors"], 0);
    EXPECT_GT(stopped["completed"].get<std::uint64_t>(), 0u);
    // A later reading must give the same time, which a clock still running would not.
    EXPECT_EQ(statistics()["elapsedSeconds"], stopped["elapsedSeconds"]);

    // A finished run does not block the next start. Duration 0 sets no deadline, so this run is
    // still going when shutdown is called, and the reported 0 instead of 10 shows that the old run
    // was replaced.
    ASSERT_EQ(answer(commands, workload(R"(["ns=1;i=1"])", 1, 1, 1, R"(,"durationSeconds":0)")), UA_STATUSCODE_GOOD);
    EXPECT_EQ(statistics()["durationSeconds"], 0);
    commands.shutdown();
    EXPECT_EQ(commands.statistics(), kNoRun);
}

// The session's loss stops the run as failed with its status, whichever of the session and the
// run's own clients notices first; a run the user stopped before keeps its clean end.
TEST(PerformanceCommands, ALostConnectionEndsARunAsFailedAndKeepsAnEarlierStop) {
    test::CountingServer server(1);
    PerformanceCommands commands({
        .connected = [] { return true; },
        .endpointUrl = [&] { return server.url(); },
        .makeClientConfig = [] { return std::make_unique<xq::ClientConfig>(); },
    });
    auto statistics = [&] { return nlohmann::ordered_json::parse(commands.statistics()); };
    // Without a deadline the run cannot end by itself before the loss is reported.
    std::string const continuous = workload(R"(["ns=1;i=1"])", 1, 2, 10, R"(,"durationSeconds":0)");

    ASSERT_EQ(answer(commands, continuous), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(waitFor([&] { return statistics()["completed"].get<std::uint64_t>() > 0; }));
    // The server is still up, so the run's own clients have nothing to notice and the status must
    // come from this call.
    commands.connectionLost();
    ASSERT_TRUE(waitFor([&] { return statistics()["running"] == false; }));
    nlohmann::ordered_json const lost = statistics();
    // Two clients were reading, yet the loss counts once.
    EXPECT_EQ(lost["errors"], 1);
    EXPECT_EQ(lost["statusCode"], UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(lost["outstanding"], 0);

    // Starts on the object whose last run failed; the zeros expected below also show that its
    // error and status are not carried over.
    ASSERT_EQ(answer(commands, continuous), UA_STATUSCODE_GOOD);
    ASSERT_TRUE(waitFor([&] { return statistics()["completed"].get<std::uint64_t>() > 0; }));
    commands.stop();
    // Comes while the run may still be stopping. The first reason to end decides, so the loss must
    // not turn the stop into a failure.
    commands.connectionLost();
    ASSERT_TRUE(waitFor([&] { return statistics()["running"] == false; }));
    EXPECT_EQ(statistics()["errors"], 0);
    EXPECT_EQ(statistics()["statusCode"], 0);
    commands.connectionLost();  // after the end
    EXPECT_EQ(statistics()["statusCode"], 0);
}

TEST(PerformanceStatistics, WritesGeneralNumbersWhateverTheLocale) {
    PerformanceRun::Snapshot snapshot;
    snapshot.running = true;
    snapshot.completed = 1234567;
    snapshot.statusCode = UA_STATUSCODE_BADTIMEOUT;
    snapshot.durationSeconds = 2.5;
    snapshot.elapsedSeconds = 1234567;
    // Seconds are written with six significant digits, so 1234567 becomes 1.23457e+06, while the
    // same number as a count stays whole. The fields not set above show the snapshot's defaults.
    std::string const expected =
        R"({"running":true,"stopping":false,"activeClients":0,"connectedClients":0,"completed":1234567,"bytes":0,)"
        R"("errors":0,"outstanding":0,"statusCode":2148139008,"durationSeconds":2.5,"elapsedSeconds":1.23457e+06})";

    // Copied at once, because the next setlocale call may overwrite the string it returned.
    std::string const previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is not installed";
    char german[16];
    std::snprintf(german, sizeof german, "%g", 2.5);
    EXPECT_STREQ(german, "2,5");  // the locale is really in force
    // Only EXPECT is used until the locale is restored: a failed ASSERT would leave the function
    // and let the decimal comma leak into later tests.
    EXPECT_EQ(performanceStatisticsJson(snapshot), expected);
    snapshot.durationSeconds = 10;
    snapshot.elapsedSeconds = 0.000123456789;
    // Written while the German locale is still set and compared after it is restored. 10 must
    // appear without decimals, and 0.000123456789 is rounded to 0.000123457.
    std::string const small = performanceStatisticsJson(snapshot);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_NE(small.find(R"("durationSeconds":10,"elapsedSeconds":0.000123457})"), std::string::npos) << small;
}

}  // namespace
}  // namespace xq::torvan
