// Browse and browse-path resolution against the stack's server over the GLib-loop client of
// a ConnectionSession: paging windows and their offsets, request checks, the limits on server
// pages and collected references, continuation points given back on every path (also when an
// operation is dropped mid-way or stopped at a limit), and paths that are answered without
// asking the server.

#include <gtest/gtest.h>

#include <xq/client/client_browse_operation.hpp>

#include "services/address_space_service.hpp"
#include "services/service_support.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using Json = nlohmann::ordered_json;

// `extra` reaches only the top level, where a key replaces the default of the same name:
// `{{"pageSize", 2}}` adds a page size. Fields inside `nodeToBrowse` have to be set on the
// returned request, as the limit tests do for `nodeClassMask`.
Json browseRequest(std::string const& nodeId, Json extra = Json::object()) {
    Json request = {{"operation", "Browse"},
                    {"view", Json::object()},
                    {"requestedMaxReferencesPerNode", 0},
                    {"nodeToBrowse",
                     {{"nodeId", nodeId}, {"referenceTypeId", "i=47"}, {"browseDirection", 0}, {"resultMask", 63}}}};
    for (auto const& [key, value] : extra.items()) request[key] = value;
    return request;
}

// The tree's browse: hierarchical references.
Json treeRequest(std::string const& nodeId) {
    // Only the reference type differs from the plain request: i=33, HierarchicalReferences, in
    // place of i=47, HasComponent. That alone is enough for the service to list every child
    // instead of the first server page.
    Json request = browseRequest(nodeId);
    request["nodeToBrowse"]["referenceTypeId"] = "i=33";
    return request;
}

// Needs an answer that has `references`: operator[] on a const JSON object may not be used with a
// missing key, and error answers are `{}`. Check the status first. The names are copied out, so a
// temporary may be passed.
std::vector<std::string> names(Json const& result) {
    std::vector<std::string> found;
    for (auto const& reference : result["references"]) found.push_back(reference["browseName"].get<std::string>());
    return found;
}

// The member order matters. The service is built last, from the connection's session, runtime,
// metadata and queue, and so is destroyed first, while everything it refers to is still alive. The
// server is shared between tests, so a test must not leave it changed.
class AddressSpaceServiceTest : public ::testing::Test {
protected:
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    std::shared_ptr<torvan::testing::RecordingLogSink> log = std::make_shared<torvan::testing::RecordingLogSink>();
    AddressSpaceService service{connection.session->services, connection.runtime, &connection.metadata,
                                connection.queue.post(), log};
};

TEST_F(AddressSpaceServiceTest, PagesFiveReferencesInWindowsOfTwo) {
    std::string const parent = "ns=1;i=" + std::to_string(kPagedParent);
    struct Window {
        int offset;
        std::vector<std::string> names;
        Json nextOffset;
    };
    // Five children read two at a time. `nextOffset` is the offset plus the page size while
    // references remain (0 gives 2, 2 gives 4) and null once the window reaches the end: offset 4
    // finds one child. An offset past the end, 6, is a good answer with no references, not an
    // error.
    std::vector<Window> const windows = {
        {0, {"1:PagedChild0", "1:PagedChild1"}, 2},
        {2, {"1:PagedChild2", "1:PagedChild3"}, 4},
        {4, {"1:PagedChild4"}, nullptr},
        {6, {}, nullptr},
    };
    for (Window const& window : windows) {
        SCOPED_TRACE(window.offset);
        auto const answer =
            connection.run(service, browseRequest(parent, {{"pageSize", 2}, {"offset", window.offset}}));
        // Fatal, unlike the checks below it, because `names` may not be called on an answer
        // without references.
        ASSERT_EQ(answer.statusCode, kGood) << answer.resultJson().dump();
        // Written as text, byte for byte what dumping the value gives.
        EXPECT_TRUE(answer.result.is_null());
        EXPECT_EQ(answer.resultText, answer.resultJson().dump());
        EXPECT_EQ(names(answer.resultJson()), window.names);
        EXPECT_EQ(answer.resultJson()["nextOffset"], window.nextOffset);
        EXPECT_EQ(answer.resultJson()["continuationPoint"], "");
    }

    // Exactly pageSize references after the offset: no further window.
    auto const exact = connection.run(service, browseRequest(parent, {{"pageSize", 5}}));
    EXPECT_EQ(names(exact.resultJson()).size(), 5u);
    EXPECT_TRUE(exact.resultJson()["nextOffset"].is_null());

    // A whole reference as the page receives it, members in order.
    auto const first = connection.run(service, browseRequest(parent, {{"pageSize", 1}}));
    // Comparing the dumped text also fixes the member order, since ordered_json keeps keys as they
    // were inserted. The ids come back with "ns=0;" in front although the request said "i=47".
    // Child n of this parent has the id 6001 + n, as the path test relies on too.
    EXPECT_EQ(
        first.resultJson()["references"][0].dump(),
        R"({"nodeId":"ns=1;i=6001","browseName":"1:PagedChild0","browsePathElement":"1:PagedChild0",)"
        R"("displayName":"PagedChild0","referenceTypeId":"ns=0;i=47","typeDefinitionId":"ns=0;i=58","nodeClass":1,)"
        R"("isForward":true,"isRemote":false})");
}

TEST_F(AddressSpaceServiceTest, SinglePageAndCollectAllModesLeaveOutNextOffset) {
    std::string const parent = "ns=1;i=" + std::to_string(kManyParent);
    // The server pages by two: single-page mode answers its first page only.
    auto const single = connection.run(service, browseRequest(parent));
    // The parent has twelve children, so two names mean that one server page was read and no more.
    // The tree and collect-all browses below need six pages for the same node.
    ASSERT_EQ(single.statusCode, kGood);
    EXPECT_EQ(names(single.resultJson()).size(), 2u);
    // The member must be absent here, not null: null is what a paged browse gives for its last
    // window.
    EXPECT_FALSE(single.resultJson().contains("nextOffset"));
    // Unless it is the tree's browse, which lists every child.
    auto const tree = connection.run(service, treeRequest(parent));
    ASSERT_EQ(tree.statusCode, kGood);
    EXPECT_EQ(names(tree.resultJson()).size(), 12u);
    // The last child in last place shows that the pages were appended in the order the server sent
    // them.
    EXPECT_EQ(names(tree.resultJson()).back(), "1:ManyChild11");
    EXPECT_FALSE(tree.resultJson().contains("nextOffset"));

    auto const all = connection.run(service, browseRequest(parent, {{"collectAll", true}}));
    ASSERT_EQ(all.statusCode, kGood);
    EXPECT_EQ(names(all.resultJson()).size(), 12u);
    EXPECT_TRUE(all.partStarts.empty()) << "fewer references than two parts travel whole";
    EXPECT_EQ(names(all.resultJson()).back(), "1:ManyChild11");
    EXPECT_FALSE(all.resultJson().contains("nextOffset"));
}

// Bounds are tested in pairs, the last value accepted beside the first one refused: page size 1000
// and 1001, offset 100000 and 100001, node class mask 255 and 256.
TEST_F(AddressSpaceServiceTest, RefusesRequestsOutsideTheLimits) {
    std::string const parent = "ns=1;i=" + std::to_string(kPagedParent);
    struct Case {
        char const* name;
        // `extra` is merged into the request itself and `node` into its `nodeToBrowse`. A case
        // that leaves one as `{}` changes nothing there, because iterating an empty JSON value
        // yields no items.
        Json extra;
        Json node;
        std::uint32_t status;
    };
    // `collectAll` clashes with a page size only when it is true; false beside a page size is
    // accepted. An offset needs a page size even when it is 0. A wrong direction and an unparsable
    // node id have statuses of their own, not BadDecodingError.
    std::vector<Case> const cases = {
        {"page size 0", {{"pageSize", 0}}, {}, UA_STATUSCODE_BADDECODINGERROR},
        {"page size 1001", {{"pageSize", 1001}}, {}, UA_STATUSCODE_BADDECODINGERROR},
        {"page size 1000", {{"pageSize", 1000}}, {}, kGood},
        {"offset 100001", {{"pageSize", 1}, {"offset", 100001}}, {}, UA_STATUSCODE_BADDECODINGERROR},
        {"offset 100000", {{"pageSize", 1}, {"offset", 100000}}, {}, kGood},
        {"offset without page size", {{"offset", 0}}, {}, UA_STATUSCODE_BADDECODINGERROR},
        {"collect all with page size", {{"pageSize", 2}, {"collectAll", true}}, {}, UA_STATUSCODE_BADDECODINGERROR},
        {"collect all false with page size", {{"pageSize", 2}, {"collectAll", false}}, {}, kGood},
        {"node class mask 256", {}, {{"nodeClassMask", 256}}, UA_STATUSCODE_BADDECODINGERROR},
        {"node class mask 255", {}, {{"nodeClassMask", 255}}, kGood},
        {"direction 3", {}, {{"browseDirection", 3}}, UA_STATUSCODE_BADBROWSEDIRECTIONINVALID},
        {"node id that does not parse", {}, {{"nodeId", "ns=2;x=1"}}, UA_STATUSCODE_BADUNEXPECTEDERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Json request = browseRequest(parent, c.extra);
        // Done after `browseRequest`, so that a case replaces single fields, such as the
        // direction, and the other defaults of the node stay valid. Each refusal then has one
        // cause.
        for (auto const& [key, value] : c.node.items()) request["nodeToBrowse"][key] = value;
        auto const answer = connection.run(service, request);
        EXPECT_EQ(answer.statusCode, c.status);
        if (c.status != kGood) {
            EXPECT_EQ(answer.resultJson(), Json::object());
        }
    }
    // The sink gathers lines over all the cases, so the exact comparison also shows that the
    // refusals with BadDecodingError and BadBrowseDirectionInvalid write nothing at Error level.
    // Only the unparsable node id does.
    EXPECT_EQ(log->messagesAt(xq::LogLevel::Error),
              std::vector<std::string>{"Browse failed: BadUnexpectedError (0x80010000)"});
}

// The server gives two references a page, so 256 pages hold 512. A node with exactly that many
// succeeds; one whose 256th page still has a continuation point fails as a whole. All three modes
// that follow pages are held to the same limit.
TEST_F(AddressSpaceServiceTest, FollowsAtMost256ServerPages) {
    struct Case {
        char const* name;
        UA_UInt32 parent;
        Json extra;
        std::uint32_t status;
        bool tree = false;
    };
    std::vector<Case> const cases = {
        {"collect all: 512 references in 256 pages", kFullPagesParent, {{"collectAll", true}}, kGood},
        {"collect all: a 256th page with more after it",
         kOverFullPagesParent,
         {{"collectAll", true}},
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
        {"paged: 512 references in 256 pages", kFullPagesParent, {{"pageSize", 1000}}, kGood},
        {"paged: a 256th page with more after it",
         kOverFullPagesParent,
         {{"pageSize", 1000}},
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
        {"tree: 512 references in 256 pages", kFullPagesParent, Json::object(), kGood, true},
        {"tree: a 256th page with more after it", kOverFullPagesParent, Json::object(),
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, true},
    };
    // Grows by one line for each failing case, in case order, so the comparison after the loop
    // catches a missing line as well as a repeated one.
    std::vector<std::string> expectedLog;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const parent = "ns=1;i=" + std::to_string(c.parent);
        // For a tree case `extra` is not used; the reference type is what selects the mode.
        auto const answer = connection.run(service, c.tree ? treeRequest(parent) : browseRequest(parent, c.extra));
        EXPECT_EQ(answer.statusCode, c.status);
        if (c.status == kGood) {
            EXPECT_EQ(names(answer.resultJson()).size(), 512u);
        } else {
            EXPECT_EQ(answer.resultJson(), Json::object()) << "nothing of what was collected";
            expectedLog.push_back("Browse failed: BadEncodingLimitsExceeded (0x80080000)");
        }
    }
    EXPECT_EQ(log->messagesAt(xq::LogLevel::Error), expectedLog);

    // The point the server held for the pages not read was given back each time: more such
    // browses than it keeps points for one session, and a browse that needs one still works.
    for (int i = 0; i < kServerContinuationPoints; ++i)
        ASSERT_EQ(
            connection
                .run(service, browseRequest("ns=1;i=" + std::to_string(kOverFullPagesParent), {{"collectAll", true}}))
                .statusCode,
            UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    // Twelve references at two a page need a continuation point, so this browse would be refused
    // if the failed ones above had kept theirs.
    auto const all =
        connection.run(service, browseRequest("ns=1;i=" + std::to_string(kManyParent), {{"collectAll", true}}));
    EXPECT_EQ(all.statusCode, kGood);
}

// A server that answers up to 1000 references a page, with one node of 8,193 children: 8,192
// objects and a variable. Started once per test program.
constexpr UA_UInt32 kWideParent = 1000;
// The static is initialised on the first call, so a test program that never asks for the wide
// server does not pay for its nodes. Should the set-up throw, the static stays uninitialised and
// the next call tries again.
datatype::testing::TypeServer& wideServer() {
    static auto* server = [] {
        auto* wide = new datatype::testing::TypeServer();  // lives until the program ends
        UA_Server* s = wide->server();
        // Large pages keep the page limit out of the way: 8,193 references take nine pages. At two
        // a page a browse would stop at 256 pages with 512 references and never reach the limit of
        // 8,192.
        UA_Server_getConfig(s)->maxReferencesPerNode = 1000;
        addChildren(s, kWideParent, "Wide", 8192);
        UA_VariableAttributes attributes = UA_VariableAttributes_default;
        attributes.valueRank = UA_VALUERANK_SCALAR;
        // The status is checked because without this node the parent would have just 8,192
        // children, and the browse meant to go over the limit would succeed. Being a variable, it
        // can be left out by a node class mask.
        if (UA_Server_addVariableNode(s, UA_NODEID_NUMERIC(1, kWideParent + 8193), UA_NODEID_NUMERIC(1, kWideParent),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                      UA_QUALIFIEDNAME(1, const_cast<char*>("WideVariable")),
                                      UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), attributes, nullptr,
                                      nullptr) != UA_STATUSCODE_GOOD)
            throw std::runtime_error("wide server: variable");
        wide->start();
        return wide;
    }();
    return *server;
}

// Not in the fixture: one GLib-loop session per test thread.
TEST(AddressSpaceServiceLimitTest, CollectsAtMost8192References) {
    ConnectedSession wide{wideServer().url()};
    auto log = std::make_shared<torvan::testing::RecordingLogSink>();
    AddressSpaceService service{wide.session->services, wide.runtime, &wide.metadata, wide.queue.post(), log};
    std::string const parent = "ns=1;i=" + std::to_string(kWideParent);
    Json objects = browseRequest(parent, {{"collectAll", true}});
    // The mask leaves out the one variable, which brings 8,193 children down to the 8,192 allowed.
    objects["nodeToBrowse"]["nodeClassMask"] = UA_NODECLASS_OBJECT;
    auto const exactly = wide.run(service, objects);
    ASSERT_EQ(exactly.statusCode, kGood);
    EXPECT_EQ(names(exactly.resultJson()).size(), 8192u);
    // A page takes them in parts of 2,000: each part start is a reference's first byte, the
    // 2,000·i-th in browse order.
    std::vector<std::size_t> const& starts = exactly.partStarts;
    Json const references = exactly.resultJson()["references"];
    // 8,192 references in parts of 2,000 make five parts, starting at references 0, 2000, 4000,
    // 6000 and 8000; the last holds 192.
    ASSERT_EQ(starts.size(), 5u);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        // The node id differs for each child, so finding this text at the offset proves which
        // reference starts there, not merely that some object does.
        std::string const head = R"({"nodeId":)" + references[2000 * i]["nodeId"].dump() + ",";
        EXPECT_EQ(exactly.resultText.substr(starts[i], head.size()), head);
        // The byte before a part is the array's opening bracket for the first one and the
        // separating comma for the others, so a start lies after the comma, on the brace itself.
        EXPECT_EQ(exactly.resultText[starts[i] - 1], i == 0 ? '[' : ',');
    }

    // Without the mask the variable counts too. One reference over the limit fails the whole
    // browse, and the 8,192 that would fit are not returned.
    auto const over = wide.run(service, browseRequest(parent, {{"collectAll", true}}));
    EXPECT_EQ(over.statusCode, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    EXPECT_EQ(over.resultJson(), Json::object());
    EXPECT_TRUE(over.partStarts.empty()) << "an error answer has no parts";
    EXPECT_EQ(log->messagesAt(xq::LogLevel::Error),
              std::vector<std::string>{"Browse failed: BadEncodingLimitsExceeded (0x80080000)"});
}

// Two halves: dropped browses must leave the server able to serve another one, and then points
// held deliberately show that the server does refuse when they run out.
TEST_F(AddressSpaceServiceTest, GivesContinuationPointsBackAlsoWhenAnOperationIsDropped) {
    std::string const parent = "ns=1;i=" + std::to_string(kManyParent);
    // More dropped browses than the server keeps continuation points for one session: a
    // point that is not given back makes the server refuse the next browse that needs one.
    for (int i = 0; i < kServerContinuationPoints + 3; ++i) {
        std::optional<OperationResult> answer;
        auto const id = connection.add(answer);
        // `execute` returns with the first page still on its way, so the operation can be
        // completed below before any reply is handled. Pumping the loop between the two calls
        // would let the browse go on.
        service.execute(id, OperationRequest::decode(browseRequest(parent, {{"collectAll", true}})));
        // The operation is finished elsewhere while its first page is on the way.
        connection.runtime.complete(id, {UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, nullptr});
        connection.pumpUntil([&] { return answer.has_value(); });
        // Let the dropped page arrive and the release go out.
        int turns = 0;
        // Nothing reports that the release was sent, so the loop is simply given a fixed number of
        // turns: the condition becomes true on its 51st call.
        connection.pumpUntil([&] { return ++turns > 50; });
    }
    auto const all = connection.run(service, browseRequest(parent, {{"collectAll", true}}));
    ASSERT_EQ(all.statusCode, kGood) << all.resultJson().dump();
    EXPECT_EQ(names(all.resultJson()).size(), 12u);

    // The same count of points held on purpose does exhaust the server: the check above
    // would see a leak.
    xq::Client& client = **connection.session->services.client;
    // Each operation is kept alive so that its point stays open. Being local, they are destroyed
    // before the fixture's connection and its client.
    std::vector<std::unique_ptr<xq::ClientBrowseOperation>> held;
    xq::BrowseQuery query;
    query.nodeId = xq::NodeId(1, kManyParent);
    for (int i = 0; i < kServerContinuationPoints; ++i) {
        held.push_back(std::make_unique<xq::ClientBrowseOperation>(client.browseAsync(query, {})));
        // Reading one page is what makes the server hold a point, as more references remain after
        // the first two. The wait must succeed, or fewer points than intended would be held and
        // the refusal below would not come.
        ASSERT_TRUE(connection.loop.wait(held.back()->nextAsync()).hasValue());
    }
    auto const refused = connection.run(service, browseRequest(parent, {{"collectAll", true}}));
    // The server's own status reaches the caller unchanged.
    EXPECT_EQ(refused.statusCode, UA_STATUSCODE_BADNOCONTINUATIONPOINTS) << "BadNoContinuationPoints";
}

TEST_F(AddressSpaceServiceTest, AnswersBadNotConnectedAndLogsTheRejection) {
    connection.session->disconnect(2);
    // The client goes away over later turns of the loop, so the test waits for that; a browse sent
    // earlier could still find one.
    ASSERT_TRUE(connection.pumpUntil([&] { return !connection.session->hasClient(); }));
    auto const answer = connection.run(service, browseRequest("i=85"));
    EXPECT_EQ(answer.statusCode, UA_STATUSCODE_BADNOTCONNECTED);
    EXPECT_EQ(answer.resultJson(), Json::object());
    EXPECT_EQ(log->messagesAt(xq::LogLevel::Error),
              std::vector<std::string>{
                  "Browse rejected before dispatch: client=false, connected=false, disconnecting=false"});
    // The connection is checked before the path is looked at, so the answer does not depend on how
    // the path is written.
    auto const path = connection.run(service, {{"operation", "ResolveBrowsePath"}, {"path", "/2:[bad"}});
    EXPECT_EQ(path.statusCode, UA_STATUSCODE_BADNOTCONNECTED);
}

TEST_F(AddressSpaceServiceTest, ResolvesBrowsePaths) {
    struct Case {
        char const* path;
        std::uint32_t status;
        char const* result;
    };
    // Paths without a node id in front start at the Objects folder, i=85, with or without a
    // leading slash. A bare node id is given back in its "ns=0;" form where that applies. A "#"
    // suffix is refused even after a path that would resolve, and a name that matches no child
    // gives BadNoMatch.
    std::vector<Case> const cases = {
        {"", kGood, R"({"targets":[{"nodeId":"ns=0;i=85","isRemote":false}]})"},
        {"i=2253", kGood, R"({"targets":[{"nodeId":"ns=0;i=2253","isRemote":false}]})"},
        {"ns=1;i=999999", kGood, R"({"targets":[{"nodeId":"ns=1;i=999999","isRemote":false}]})"},
        {"1:Paged/1:PagedChild3", kGood, R"({"targets":[{"nodeId":"ns=1;i=6004","isRemote":false}]})"},
        {"/1:Paged/1:PagedChild3", kGood, R"({"targets":[{"nodeId":"ns=1;i=6004","isRemote":false}]})"},
        {"ns=1;i=6000/1:PagedChild1", kGood, R"({"targets":[{"nodeId":"ns=1;i=6002","isRemote":false}]})"},
        {"/0:Server/0:ServerStatus", kGood, R"({"targets":[{"nodeId":"ns=0;i=2256","isRemote":false}]})"},
        {"i=2253#Value", UA_STATUSCODE_BADDECODINGERROR, "{}"},
        {"/0:Server#DisplayName", UA_STATUSCODE_BADDECODINGERROR, "{}"},
        {"/1:Paged/1:Nothing", UA_STATUSCODE_BADNOMATCH, "{}"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.path);
        auto const answer = connection.run(service, {{"operation", "ResolveBrowsePath"}, {"path", c.path}});
        EXPECT_EQ(answer.statusCode, c.status);
        // Comparing the whole text shows that a failure carries an empty object and a success
        // exactly one target.
        EXPECT_EQ(answer.resultJson().dump(), c.result);
    }
}

TEST_F(AddressSpaceServiceTest, AnEmptyPathIsAnsweredWithoutServerTraffic) {
    // Answered within the call: nothing is sent, nothing is awaited.
    std::optional<OperationResult> answer;
    auto const id = connection.add(answer);
    service.execute(id, OperationRequest::decode({{"operation", "ResolveBrowsePath"}, {"path", ""}}));
    // Runs only what was posted to the queue and does not turn the GLib loop. A path that needed a
    // reply from the server would still be unanswered at the next line.
    connection.queue.runAll();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result.dump(), R"({"targets":[{"nodeId":"ns=0;i=85","isRemote":false}]})");
}

// `answer` and the operation outlive the service. Its destructor runs at the end of the inner
// block, with the browse still in flight.
TEST_F(AddressSpaceServiceTest, DropsRepliesOfAServiceThatIsGone) {
    std::optional<OperationResult> answer;
    auto const id = connection.add(answer);
    {
        // Neither metadata nor a log sink is given, which the service accepts; the base class
        // replaces a null sink.
        AddressSpaceService shortLived{connection.session->services, connection.runtime, nullptr,
                                       connection.queue.post(), nullptr};
        shortLived.execute(id, OperationRequest::decode(browseRequest("i=85")));
    }
    int turns = 0;
    connection.pumpUntil([&] { return ++turns > 100; }, 2000);
    // The late reply finds the service's anchor dead and is dropped, so the operation stays open:
    // a service that goes away does not answer for its unfinished work.
    EXPECT_FALSE(answer.has_value());

    // The fixture's own service still answers on the same connection, here with the status for an
    // operation it does not handle.
    auto const unsupported = connection.run(service, {{"operation", "GetApplicationSettings"}});
    EXPECT_EQ(unsupported.statusCode, UA_STATUSCODE_BADSERVICEUNSUPPORTED);
}

}  // namespace
}  // namespace xq::torvan::services::testing
