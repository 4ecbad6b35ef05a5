// The workbench session driven as the native bridge drives it: operations and commands in,
// answers and deliveries out through tasks posted to a GLib main context, against the stack's
// own server on 127.0.0.1.

#include <glib.h>
#include <gtest/gtest.h>

#include <open62541/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "monitoring/tests/monitoring_test_server.hpp"
#include "session/tests/counting_server.hpp"
#include "session/tests/session_harness.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// Compared as text with what dump() writes, so the order of the keys counts as well as their
// values: ordered_json keeps keys as they were inserted. A statistic that is added, renamed or
// moved has to change here too.
constexpr char kNoRun[] =
    R"({"running":false,"stopping":false,"activeClients":0,"connectedClients":0,"completed":0,"bytes":0,)"
    R"("errors":0,"outstanding":0,"statusCode":0,"durationSeconds":0,"elapsedSeconds":0})";

// Fixture for the tests that use the monitoring server. The session belongs to the base class and
// the server to this one, which decides the order in which they must end.
class WorkbenchSessionTest : public torvan::testing::SessionHarness {
protected:
    // This body runs before the member `server` is destroyed, and the base class's destructor only
    // after that. Ending the session here means it is closed while its server still exists.
    ~WorkbenchSessionTest() override { endSession(); }

    // This declaration hides the base's connect(url), so the tests call it without an argument and
    // the base version needs its qualified name.
    void connect() { SessionHarness::connect(server.url()); }

    test::MonitoringTestServer server;
};

// One request for both situations: connected it is answered with the value, disconnected with
// BadNotConnected. It returns a new object at each call, so a test may move or change its copy.
Json readValue() {
    return {{"operation", "Read"},
            {"maxAge", 0},
            {"timestampsToReturn", 3},
            {"nodeToRead", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}}};
}

class SessionRoundTripTest : public torvan::testing::SessionHarness {
protected:
    // Ends the session before `server` goes, for the same reason as in the fixture above.
    ~SessionRoundTripTest() override { endSession(); }

    test::CountingServer server{1};
};

// What keeps a page's request quick: it is written to the socket within the call that starts
// it, and its answer comes in through the socket's own source on the loop. Neither waits for
// the bridge pump, which this harness never turns (iterateSession stays false).
TEST_F(SessionRoundTripTest, ARequestLeavesWithinItsCallAndItsAnswerNeedsNoPumpTurn) {
    connect(server.url());
    ASSERT_FALSE(iterateSession);
    // Taken after connecting, so reads made while the connection came up are not counted. With 5
    // reads by now, the first round waits for 6 and the second for 7.
    std::uint64_t const before = server.reads();
    for (int request = 1; request <= 2; ++request) {  // the second on a session that went idle
        std::size_t const index = start({{"operation", "Read"},
                                         {"maxAge", 0},
                                         {"timestampsToReturn", 3},
                                         {"nodeToRead", {{"nodeId", "ns=1;i=1"}, {"attributeId", 13}}}});
        // No pass of the loop since the call, and the server has the request all the same.
        ASSERT_TRUE(server.waitForReads(before + static_cast<std::uint64_t>(request))) << "request " << request;
        EXPECT_TRUE(answers[index].empty());  // posted, never answered inside the call
        // An assertion that ends the test, since front() on an empty list of answers would be
        // undefined. It also completes this round before the next request starts, so the second
        // one does not overlap the first.
        ASSERT_TRUE(pumpUntil([&] { return !answers[index].empty(); })) << "request " << request;
        EXPECT_EQ(answers[index].front().statusCode, UA_STATUSCODE_GOOD);
    }
}

// One connection's whole life, in an order the steps depend on: the read looks for what the write
// stored, the items name the subscription created before them, and the last checks need everything
// earlier to have been answered.
TEST_F(WorkbenchSessionTest, ConnectsBrowsesReadsWritesMonitorsAndDisconnects) {
    connect();
    auto const states = notificationsOf<ClientStateChanged>();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().state, "connected");
    EXPECT_FALSE(notificationsOf<SettingsChanged>().empty());  // the connection form was published

    OperationResult const browse =
        run({{"operation", "Browse"},
             {"view", Json::object()},
             {"requestedMaxReferencesPerNode", 0},
             {"nodeToBrowse",
              {{"nodeId", "i=85"}, {"referenceTypeId", "i=33"}, {"browseDirection", 0}, {"resultMask", 63}}}});
    EXPECT_EQ(browse.statusCode, UA_STATUSCODE_GOOD);
    // Searches the whole answer as text, so the check does not depend on where the browse result
    // keeps its names.
    EXPECT_NE(browse.resultJson().dump().find("Server"), std::string::npos) << browse.resultJson().dump();

    // valueJson is a string holding JSON, not a nested object. Its UaType 6 agrees with the
    // dataTypeId i=6 beside it.
    OperationResult const write = run({{"operation", "WriteTypedValue"},
                                       {"nodeId", "ns=1;i=50001"},
                                       {"dataTypeId", "i=6"},
                                       {"valueJson", R"({"UaType":6,"Value":42})"}});
    EXPECT_EQ(write.statusCode, UA_STATUSCODE_GOOD) << write.resultJson().dump();
    OperationResult const read = run(readValue());
    EXPECT_EQ(read.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_NE(read.resultJson().dump().find("42"), std::string::npos) << read.resultJson().dump();

    // The caller picks the number 1 for the subscription, and both items below refer to it by that
    // number. A failure here ends the test, because the items would have nothing to belong to.
    OperationResult const subscription = run({{"operation", "CreateSubscription"},
                                              {"subscription", 1},
                                              {"requestedPublishingInterval", 20},
                                              {"requestedLifetimeCount", 1000},
                                              {"requestedMaxKeepAliveCount", 10},
                                              {"maxNotificationsPerPublish", 0},
                                              {"publishingEnabled", true},
                                              {"priority", 3}});
    ASSERT_EQ(subscription.statusCode, UA_STATUSCODE_GOOD) << subscription.resultJson().dump();
    // Numbers 7 and 8 are also picked by the caller. They come back in the deliveries as
    // monitoredItem, which is how the helper below tells the two items apart.
    OperationResult const item =
        run({{"operation", "CreateMonitoredItems"},
             {"subscription", 1},
             {"monitoredItem", 7},
             {"timestampsToReturn", 2},
             {"monitoringMode", 2},
             {"itemToMonitor", {{"nodeId", "ns=1;i=50001"}, {"attributeId", 13}}},
             {"requestedParameters", {{"samplingInterval", 10}, {"queueSize", 1}, {"discardOldest", true}}}});
    ASSERT_EQ(item.statusCode, UA_STATUSCODE_GOOD) << item.resultJson().dump();
    // /Message is among the requested fields, so the text of the event triggered below can be
    // found in its delivery. The minimum severity of 0 lets that event, sent with 300, through.
    OperationResult const events = run({{"operation", "CreateEventMonitoredItem"},
                                        {"subscription", 1},
                                        {"monitoredItem", 8},
                                        {"nodeId", "i=2253"},
                                        {"filterJson", "{}"},
                                        {"fieldPaths", {"/Message", "/Severity"}},
                                        {"eventType", "i=2041"},
                                        {"minimumSeverity", 0},
                                        {"whereClause", ""},
                                        {"queueSize", 1000},
                                        {"discardOldest", true}});
    ASSERT_EQ(events.statusCode, UA_STATUSCODE_GOOD) << events.resultJson().dump();

    // The monitoring service's items arrive written; each batch is a run of complete items.
    auto monitoringItem = [&](char const* type, std::uint64_t id, char const* part) {
        // Looks through everything received so far at each call, so a delivery that came in before
        // the wait began is found as well.
        for (auto const& written : notificationsOf<WrittenNotifications>()) {
            // `items` holds objects separated by commas but without brackets. Adding them turns
            // {..},{..} into an array of two, and an empty string into an empty array. A batch cut
            // in the middle of an item would fail to parse.
            for (auto const& item : Json::parse("[" + written.items + "]")) {
                // The text is sought in the dumped item because data changes and events are laid
                // out differently; type and number are compared exactly.
                if (item["type"] == type && item["monitoredItem"] == id && item.dump().find(part) != std::string::npos)
                    return true;
            }
        }
        return false;
    };
    // Written at the server, not through the session, so the new value can reach the client only
    // by way of the subscription. It differs from the 42 written earlier, so a first delivery of
    // the old value does not end the wait.
    server.writeInt32(1234);
    EXPECT_TRUE(pumpUntil([&] { return monitoringItem("dataChange", 7, "1234"); }));
    // Triggered after the event item's creation was answered Good; an event raised before the item
    // existed would not be reported to it.
    server.triggerEvent(300, "boiler pressure");
    EXPECT_TRUE(pumpUntil([&] { return monitoringItem("event", 8, "boiler pressure"); }));

    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    // Read straight after the command returned, with no further pumping: the state change has to
    // be delivered no later than the command's answer.
    EXPECT_EQ(notificationsOf<ClientStateChanged>().back().state, "disconnected");
    EXPECT_FALSE(session->hasActiveClient());
    // An operation sent without a connection is still answered, with a status that says so, and
    // does not leave its caller waiting.
    EXPECT_EQ(run(readValue()).statusCode, UA_STATUSCODE_BADNOTCONNECTED);

    // Lets late tasks run before counting. Without it a second answer still waiting in the loop
    // would go unnoticed.
    settle();
    // Both containers keep a list per request, so a repeated answer shows as a size of 2 and does
    // not overwrite the first.
    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
    for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ(answers[i].size(), 1u) << "operation " << i;
}

// Operations belong to the connection they were sent on. Those cut off by a disconnect must be
// answered as closed even though a new connection is up by the time they are checked, and must not
// be carried over to it.
TEST_F(WorkbenchSessionTest, ReconnectAnswersTheOldGenerationsOperationsBadConnectionClosed) {
    connect();
    // Sent, bound to the connection, and still in flight when the user disconnects.
    std::size_t const inFlight = start(readValue());
    std::size_t const browsing =
        start({{"operation", "Browse"},
               {"view", Json::object()},
               {"requestedMaxReferencesPerNode", 0},
               {"nodeToBrowse", {{"nodeId", "i=85"}, {"browseDirection", 0}, {"resultMask", 63}}}});
    // Nothing turns the loop between the two starts and this command, so neither answer can have
    // been taken in when the disconnect is handed over.
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    ASSERT_EQ(command(CommandKind::Connect), UA_STATUSCODE_GOOD);
    // The new connection serves its own read while the old operations are accounted for separately
    // below.
    OperationResult const fresh = run(readValue());
    EXPECT_EQ(fresh.statusCode, UA_STATUSCODE_GOOD);

    settle();
    // The count is asserted first, because the checks after it index the first answer. Exactly one
    // is expected: neither silence nor a second answer once the new connection is up.
    for (std::size_t index : {inFlight, browsing}) {
        ASSERT_EQ(answers[index].size(), 1u) << index;
        // Not BadNotConnected: the request went out, and the server may have carried it out.
        EXPECT_EQ(answers[index][0].statusCode, UA_STATUSCODE_BADCONNECTIONCLOSED);
        // The closed status comes without a result, so a caller has to look at the status before
        // it reads any fields.
        EXPECT_TRUE(answers[index][0].resultJson().is_null());
    }
}

TEST_F(WorkbenchSessionTest, PerformanceIsRefusedWhileDisconnectedAndReportsNoRun) {
    // This local hides the harness's start() for the rest of the test; operations go through run()
    // here.
    StartPerformanceCommand start;
    start.nodeIds = {"ns=1;i=50001"};
    start.readsPerRequest = 10;
    start.clients = 1;
    start.outstandingPerClient = 10;
    // 2158952448 is 0x80AF0000, the same value the next test writes as
    // UA_STATUSCODE_BADINVALIDSTATE.
    EXPECT_EQ(command(start), 2158952448u);  // BadInvalidState

    // The refused command must leave no trace: the statistics are still those of no run, with all
    // counters at zero.
    OperationResult const statistics = run({{"operation", "GetPerformanceStatistics"}});
    EXPECT_EQ(statistics.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(statistics.resultJson().dump(), kNoRun);
    // Stopping when nothing runs counts as success, so a caller need not ask first whether a run
    // is active.
    EXPECT_EQ(command(CommandKind::StopPerformance), UA_STATUSCODE_GOOD);
}

// Follows a run from its start through a refused second start to its end by disconnect. The later
// steps need the run to be still active when they come.
TEST_F(WorkbenchSessionTest, PerformanceRunsAgainstTheConnectedServer) {
    connect();
    StartPerformanceCommand start;
    start.nodeIds = {"ns=1;i=50001"};
    start.readsPerRequest = 5;
    start.clients = 2;
    start.outstandingPerClient = 4;
    start.durationSeconds = 0;
    ASSERT_EQ(command(start), UA_STATUSCODE_GOOD);
    // The refusal must leave the first run untouched; the count awaited below is that run's.
    EXPECT_EQ(command(start), UA_STATUSCODE_BADINVALIDSTATE);  // one run at a time
    auto completed = [&] {
        // Asks the session directly, not through an operation, so polling adds nothing to
        // `answers`. The result is JSON text and is parsed afresh at each turn.
        Json const statistics = Json::parse(session->sessionCommands().performanceStatistics());
        // With 2 clients, 4 outstanding requests each and 5 reads per request, 2 × 4 × 5 = 40
        // reads are on their way at a time. A count above 100 therefore needs answered requests to
        // be followed by new ones.
        return statistics["completed"].get<std::uint64_t>() > 100;
    };
    EXPECT_TRUE(pumpUntil(completed));
    // A user disconnect stops the run.
    EXPECT_EQ(command(CommandKind::Disconnect), UA_STATUSCODE_GOOD);
    // The run need not be over when the disconnect is answered, so its end is waited for.
    EXPECT_TRUE(pumpUntil(
        [&] { return !Json::parse(session->sessionCommands().performanceStatistics())["running"].get<bool>(); }));
}

// Every route and every command kind, answered exactly once, with the status a window
// without MCP host, model export or simulation server gets.
TEST_F(WorkbenchSessionTest, EveryOperationAndCommandIsAnsweredExactlyOnce) {
    // A row of the table: the operation as sent and the status expected. Its position matters as
    // well, since it is also the index into `answers`.
    struct Case {
        Json operation;
        std::uint32_t status;
    };
    std::string const pki = pkiFolder();
    // Rows are matched to answers by position, which holds because no operation is started before
    // them. Rows 7, 9 and 16, counted from 0, are ChoosePkiFolder, ValidatePkiConfiguration and
    // BeginApplicationStartup; their results are read by number below, so a row inserted earlier
    // shifts those indexes.
    std::vector<Case> const operations = {
        {{{"operation", "GetApplicationSettings"}}, UA_STATUSCODE_GOOD},
        {{{"operation", "ListConnectionProfiles"}}, UA_STATUSCODE_GOOD},
        {{{"operation", "DeleteConnectionProfile"}, {"profileId", "nobody"}}, UA_STATUSCODE_BADNOTFOUND},
        {{{"operation", "GetPerformanceStatistics"}}, UA_STATUSCODE_GOOD},
        {{{"operation", "GetConnectionInfo"}}, UA_STATUSCODE_GOOD},
        {{{"operation", "InspectPkiStore"}, {"pkiFolderPath", pki}}, UA_STATUSCODE_GOOD},
        {{{"operation", "TrustPkiCertificate"}, {"pkiFolderPath", pki}, {"sha256", "00"}},
         UA_STATUSCODE_BADCONFIGURATIONERROR},
        {{{"operation", "ChoosePkiFolder"}}, UA_STATUSCODE_GOOD},
        {{{"operation", "SelectPkiCertificate"}, {"pkiFolderPath", pki}, {"certificateFile", "none.der"}},
         UA_STATUSCODE_BADCONFIGURATIONERROR},
        {{{"operation", "ValidatePkiConfiguration"},
          {"pkiFolderPath", folder.path() + "/empty"},
          {"certificateFile", ""},
          {"privateKeyFile", ""}},
         UA_STATUSCODE_GOOD},
        {readValue(), UA_STATUSCODE_BADNOTCONNECTED},
        {{{"operation", "Browse"},
          {"view", Json::object()},
          {"requestedMaxReferencesPerNode", 0},
          {"nodeToBrowse", {{"nodeId", "i=85"}, {"browseDirection", 0}, {"resultMask", 63}}}},
         UA_STATUSCODE_BADNOTCONNECTED},
        {{{"operation", "ReadMethodSignature"}, {"methodId", "ns=1;i=1"}}, UA_STATUSCODE_BADNOTCONNECTED},
        {{{"operation", "CreateSubscription"},
          {"subscription", 1},
          {"requestedPublishingInterval", 20},
          {"requestedLifetimeCount", 1000},
          {"requestedMaxKeepAliveCount", 10},
          {"maxNotificationsPerPublish", 0},
          {"publishingEnabled", true},
          {"priority", 3}},
         UA_STATUSCODE_BADNOTCONNECTED},
        {{{"operation", "NormalizeEventWhere"}, {"query", ""}}, UA_STATUSCODE_GOOD},
        {{{"operation", "GetEndpoints"},
          {"endpointUrl", "opc.tcp://127.0.0.1:1"},
          {"localeIds", Json::array()},
          {"profileUris", Json::array()}},
         0xFFFFFFFFu},  // any status
        {{{"operation", "BeginApplicationStartup"}}, UA_STATUSCODE_GOOD},
    };
    // All are started without waiting for one another, so answers that come at once and answers
    // that take time are pending together.
    for (auto const& row : operations) start(row.operation);

    // Holds a plain CommandKind or a command with its own fields; both convert to SessionCommand,
    // so one table covers them.
    struct CommandCase {
        SessionCommand command;
        std::uint32_t status;
    };
    // No connection exists, so Disconnect has nothing to end and is refused, while the stop and
    // cancel commands succeed with nothing running. The two ConfigureClient rows fail differently:
    // "[1]" is valid JSON but not an object, and the other is an object whose saveProfile is text
    // where a boolean is used elsewhere.
    std::vector<CommandCase> const commands = {
        {CommandKind::Unknown, UA_STATUSCODE_BADNOTSUPPORTED},
        {CommandKind::Disconnect, UA_STATUSCODE_BADINVALIDSTATE},
        {CommandKind::StopPerformance, UA_STATUSCODE_GOOD},
        {CommandKind::GetMcpState, UA_STATUSCODE_GOOD},
        {StartMcpCommand{}, UA_STATUSCODE_BADNOTCONNECTED},
        {CommandKind::StopMcpServer, UA_STATUSCODE_GOOD},
        {ExportInformationModelCommand{R"({"namespaces":[]})"}, UA_STATUSCODE_BADINVALIDARGUMENT},
        {CommandKind::CancelInformationModelExport, UA_STATUSCODE_GOOD},
        {RevealInformationModelExportCommand{R"({"directory":"/tmp"})"}, UA_STATUSCODE_BADINVALIDARGUMENT},
        {CommandKind::GetSimulationState, UA_STATUSCODE_GOOD},
        {StartSimulationCommand{}, UA_STATUSCODE_BADNOTSUPPORTED},
        {CommandKind::StopSimulationServer, UA_STATUSCODE_GOOD},
        {UpdateSettingsCommand{R"({"historyLimit":9})"}, UA_STATUSCODE_GOOD},
        {ConfigureClientCommand{"[1]"}, UA_STATUSCODE_BADDECODINGERROR},
        {ConfigureClientCommand{R"({"endpointUrl":"opc.tcp://127.0.0.1:4840","saveProfile":"yes"})"},
         UA_STATUSCODE_BADDECODINGERROR},
    };
    // Handles are given out one after another, so command i gets firstHandle + i: starting from 5,
    // the row at index 3 gets 8. The checks below rely on this.
    std::uint64_t const firstHandle = nextHandle;
    for (auto const& row : commands) session->executeCommand(nextHandle++, row.command);

    EXPECT_TRUE(pumpUntil([&] {
        for (auto const& list : answers)
            if (list.empty()) return false;
        // This counts handles, not answers: a repeated answer lengthens a handle's list and leaves
        // the map's size alone. Repeats are looked for after settle().
        return completions.size() == commands.size();
    }));
    settle();
    for (std::size_t i = 0; i < operations.size(); ++i) {
        ASSERT_EQ(answers[i].size(), 1u) << operations[i].operation.dump();
        // 0xFFFFFFFF marks a row whose status is left open, here GetEndpoints, whose outcome
        // depends on what the machine does with that port. That it is answered once is still
        // checked above.
        if (operations[i].status != 0xFFFFFFFFu) {
            EXPECT_EQ(answers[i][0].statusCode, operations[i].status) << operations[i].operation.dump();
        }
    }
    // No folder chooser was installed in this test, and the answer is the same as for a user who
    // cancels: status Good with `cancelled` set.
    EXPECT_EQ(answers[7][0].resultJson().dump(), R"({"cancelled":true})");
    // The verdict is in the result, not in the status: the row expects Good because the check was
    // carried out, though the configuration is not valid.
    EXPECT_EQ(answers[9][0].resultJson()["valid"], false);
    EXPECT_EQ(answers[16][0].resultJson()["primary"], true);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        // operator[] adds an empty list for a handle that never completed, which the size check
        // then reports.
        auto const& list = completions[firstHandle + i];
        ASSERT_EQ(list.size(), 1u) << "command " << i;
        EXPECT_EQ(list[0].status, commands[i].status) << "command " << i;
    }
    // The state items of the absent services are the saved settings, never a running server.
    auto const mcp = notificationsOf<McpNotification>();
    // One notification in all, although get, start and stop were each sent: the refused start and
    // the stop with nothing running announce nothing further.
    ASSERT_EQ(mcp.size(), 1u);
    EXPECT_EQ(mcp[0].message()["running"], false);
    auto const simulation = notificationsOf<SimulationNotification>();
    ASSERT_EQ(simulation.size(), 1u);
    EXPECT_EQ(simulation[0].message["status"], "stopped");

    // A second start-up of the process is not the primary one.
    EXPECT_EQ(run({{"operation", "BeginApplicationStartup"}}).resultJson()["primary"], false);
}

TEST_F(WorkbenchSessionTest, ThrowingServicesStillAnswerExactlyOnce) {
    // A folder chooser that throws before answering, one that throws after answering, and a
    // simulation server whose state cannot be read.
    bool answerFirst = false;
    // The chooser refers to answerFirst by reference, so changing the local below switches its
    // behaviour without installing it again.
    session->sessionCommands().setDirectoryServices(
        [&](std::string const&, std::function<void(std::string)> done) {
            // An empty path stands for a cancelled choice. In this mode the exception comes after
            // the answer and must not produce a second one.
            if (answerFirst) done(std::string());
            throw std::runtime_error("chooser broke");
        },
        nullptr);
    // Only the function that reports the state throws; the one that starts the server returns
    // true. Both simulation commands below fail all the same, so a successful start does not hide
    // a state that cannot be read.
    session->sessionCommands().setSimulationServices({[]() -> std::string { throw std::runtime_error("state broke"); },
                                                      [](SimulationSettings const&) { return true; }, nullptr});

    OperationResult const thrown = run({{"operation", "ChoosePkiFolder"}});
    // When the chooser throws before it answers, the session answers in its place, with an error
    // status and no result.
    EXPECT_EQ(thrown.statusCode, UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_TRUE(thrown.resultJson().is_null());
    answerFirst = true;
    EXPECT_EQ(run({{"operation", "ChoosePkiFolder"}}).resultJson().dump(), R"({"cancelled":true})");

    EXPECT_EQ(command(StartSimulationCommand{}), UA_STATUSCODE_BADUNEXPECTEDERROR);
    EXPECT_EQ(command(CommandKind::GetSimulationState), UA_STATUSCODE_BADUNEXPECTEDERROR);

    // An operation without a record has no route.
    std::vector<OperationResult> noRoute;
    // Sent past the harness, whose start() takes a JSON record, because this request has none. Its
    // answers go to a list of their own and are counted separately at the end.
    session->execute(OperationRequest{}, [&](OperationResult result) { noRoute.push_back(std::move(result)); });
    EXPECT_TRUE(pumpUntil([&] { return !noRoute.empty(); }));

    settle();
    for (auto const& list : answers) EXPECT_EQ(list.size(), 1u);
    for (auto const& [handle, list] : completions) EXPECT_EQ(list.size(), 1u) << "command " << handle;
    ASSERT_EQ(noRoute.size(), 1u);
    EXPECT_EQ(noRoute[0].statusCode, UA_STATUSCODE_BADDECODINGERROR);
}

TEST_F(WorkbenchSessionTest, CertificatesAreCreatedOneAtATimeAndThenSelectedAndValidated) {
    std::string const pki = pkiFolder();
    Json const options = Json::parse(R"({"name":"Torvan client","commonName":"xq Torvan Client",
        "organization":"xq Automation GmbH","applicationUri":"urn:xq-automation:xq-torvan:client",
        "validityDays":365,"dnsNames":["localhost"],"ipAddresses":["127.0.0.1"]})");
    // Both creations are started before the loop turns, so the second arrives while the first is
    // still at work.
    std::size_t const first =
        start({{"operation", "CreatePkiCertificate"}, {"pkiFolderPath", pki}, {"options", options}});
    std::size_t const second =
        start({{"operation", "CreatePkiCertificate"}, {"pkiFolderPath", pki}, {"options", options}});
    // Waits for both answers, with a limit of its own, because creating a certificate includes
    // generating a key, which can take long.
    ASSERT_TRUE(pumpUntil([&] { return !answers[first].empty() && !answers[second].empty(); }, 60000));
    // A second creation is refused, not queued, and the refusal does not disturb the first, which
    // is checked next.
    EXPECT_EQ(answers[second][0].statusCode, UA_STATUSCODE_BADINVALIDSTATE);
    EXPECT_EQ(answers[second][0].resultJson().dump(), R"({"error":"Certificate creation is already in progress"})");
    ASSERT_EQ(answers[first][0].statusCode, UA_STATUSCODE_GOOD) << answers[first][0].resultJson().dump();
    // The file is named after `name`, not `commonName`: "Torvan client" becomes
    // "Torvan-client.der", with a hyphen for the space.
    EXPECT_EQ(answers[first][0].resultJson()["createdFile"], "Torvan-client.der");
    // The key's file name is taken from the listing that comes with the answer, so the test does
    // not depend on how key files are named.
    std::string const key = answers[first][0].resultJson()["own"][0]["privateKeyFileName"].get<std::string>();

    OperationResult const selected =
        run({{"operation", "SelectPkiCertificate"}, {"pkiFolderPath", pki}, {"certificateFile", "Torvan-client.der"}});
    EXPECT_EQ(selected.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(selected.resultJson()["selectedFile"], "Torvan-client.der");

    // Varies only the key file, so a difference between the two results below comes from the key
    // alone.
    auto validate = [&](std::string const& keyFile) {
        return run({{"operation", "ValidatePkiConfiguration"},
                    {"pkiFolderPath", pki},
                    {"certificateFile", "Torvan-client.der"},
                    {"privateKeyFile", keyFile}});
    };
    OperationResult const valid = validate(key);
    EXPECT_EQ(valid.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(valid.resultJson()["valid"], true) << valid.resultJson().dump();
    OperationResult const wrongKey = validate("other.pem");
    // A key that does not fit is a finding, not a failed operation: the status stays Good and the
    // sentence is in `error`. Nothing in this test creates other.pem.
    EXPECT_EQ(wrongKey.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(wrongKey.resultJson()["error"], "The selected private key does not match the certificate.");
}

TEST_F(WorkbenchSessionTest, ProfilesAreSavedListedAndDeletedWithTheirNotifications) {
    // The same fields a window's connection form sends; saveProfile is what turns this
    // configuration into a stored profile.
    Json const form = {{"endpointUrl", "opc.tcp://127.0.0.1:4841"}, {"saveProfile", true}};
    ASSERT_EQ(command(ConfigureClientCommand{form.dump()}), UA_STATUSCODE_GOOD);
    // The draft's profile list first, then the settings, then the answer.
    ASSERT_EQ(notifications.size(), 2u);
    // index() is the position of the type in the notification variant, so these two numbers change
    // if its alternatives are reordered.
    EXPECT_EQ(notifications[0].index(), 2u);  // ProfilesChanged
    EXPECT_EQ(notifications[1].index(), 1u);  // SettingsChanged
    EXPECT_FALSE(std::get<ProfilesChanged>(notifications[0]).preserveSelection);

    OperationResult const listed = run({{"operation", "ListConnectionProfiles"}});
    ASSERT_EQ(listed.resultJson()["profiles"].size(), 1u) << listed.resultJson().dump();
    // The id is chosen when the profile is saved, so it has to be read from the listing before the
    // profile can be deleted.
    std::string const id = listed.resultJson()["profiles"][0]["id"].get<std::string>();

    OperationResult const deleted = run({{"operation", "DeleteConnectionProfile"}, {"profileId", id}});
    EXPECT_EQ(deleted.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(deleted.resultJson()["profiles"].empty());
    // The first of the two came with the save above. The second may arrive after the deletion's
    // own answer, hence the wait.
    EXPECT_TRUE(pumpUntil([&] { return notificationsOf<ProfilesChanged>().size() == 2; }));
    EXPECT_TRUE(notificationsOf<ProfilesChanged>().back().profiles["profiles"].empty());
    // An unknown id and an empty one are told apart: the id just deleted is well formed but no
    // longer found, while an empty one is rejected as undecodable.
    EXPECT_EQ(run({{"operation", "DeleteConnectionProfile"}, {"profileId", id}}).statusCode, UA_STATUSCODE_BADNOTFOUND);
    EXPECT_EQ(run({{"operation", "DeleteConnectionProfile"}, {"profileId", ""}}).statusCode,
              UA_STATUSCODE_BADDECODINGERROR);

    // Settings kept by the page before are taken over once.
    OperationResult const settingsRead =
        run({{"operation", "GetApplicationSettings"}, {"legacy", {{"appearance", "dark"}, {"historyLimit", 12}}}});
    EXPECT_EQ(settingsRead.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(settingsRead.resultJson()["appearance"], "dark") << settingsRead.resultJson().dump();
}

// After shutdown the owner may be gone, so nothing may call back into it. The test covers answers,
// notifications and command completions, both those pending at shutdown and an operation started
// after it.
TEST_F(WorkbenchSessionTest, NothingReachesTheOwnerAfterShutdown) {
    session->sendConnectionProfilesNotification(true);
    session->sendConnectionProfilesNotification(false);
    // The result is not checked here; if the wait runs out, the size assertion below reports it.
    pumpUntil([&] { return notifications.size() == 2; });
    auto const profilesSent = notificationsOf<ProfilesChanged>();
    ASSERT_EQ(profilesSent.size(), 2u);
    EXPECT_TRUE(profilesSent[0].preserveSelection);  // in the order they were delivered
    EXPECT_FALSE(profilesSent[1].preserveSelection);

    // This and the next two calls put one of each kind on its way, and the loop does not turn
    // before shutdown, so none of them has been delivered by then.
    std::size_t const pending = start({{"operation", "ListConnectionProfiles"}});
    session->sendConnectionProfilesNotification(false);
    session->executeCommand(99, CommandKind::GetMcpState);
    session->shutdown();
    // The repeated call must have no effect, so an owner may shut down explicitly and again while
    // cleaning up.
    session->shutdown();
    // An operation started after shutdown is dropped without an answer, so a caller must not wait
    // for one.
    std::size_t const late = start({{"operation", "ListConnectionProfiles"}});
    settle();
    EXPECT_TRUE(answers[pending].empty());
    EXPECT_TRUE(answers[late].empty());
    // Still the two from the beginning of the test: the third, sent just before shutdown, was
    // never delivered.
    EXPECT_EQ(notifications.size(), 2u);
    EXPECT_TRUE(completions.empty());
}

}  // namespace
}  // namespace xq::torvan
