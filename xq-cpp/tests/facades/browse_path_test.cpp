// Browse-path text parsing and translation against an in-process stack server.

#include "facade_test_peers.hpp"

#include <xq/client/browse_path.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xq {
namespace {

using test::await;
using test::node;

// One accepted text with the start node and the steps it must produce; an empty target list means
// the text names only a start node.
struct ParsedCase {
    char const* text;
    char const* start;
    std::vector<std::string> targets;  // "ns:name", with "!" for inverse, "." for aggregates
};

// Writes one step in the notation of ParsedCase: an inverse step to Server in namespace 0 becomes
// "!0:Server", a forward step over Aggregates becomes ".0:State". Other reference types leave no
// mark, so the table does not tell them apart.
std::string describe(RelativePathElement const& element) {
    std::string text = element.isInverse ? "!" : "";
    if (element.referenceTypeId == NodeId(0, UA_NS0ID_AGGREGATES)) text += ".";
    return text + std::to_string(element.targetName.namespaceIndex) + ":" + element.targetName.name.toStdString();
}

TEST(BrowsePathText, ReadsStartNodeAndRelativePath) {
    // Text that begins with "/" starts at i=85, the standard Objects folder. "#Value" and "[]" are
    // accepted because they select nothing beyond the plain value. In "Plant&/Area" the ampersand
    // escapes the slash, which keeps it inside the node id instead of starting a step.
    ParsedCase const cases[] = {
        {"/0:Server", "i=85", {"0:Server"}},
        {"i=85/0:Server", "i=85", {"0:Server"}},
        {"/0:Server#Value", "i=85", {"0:Server"}},
        {"/0:Server[]", "i=85", {"0:Server"}},
        {"i=2253/0:ServerStatus.0:State", "i=2253", {"0:ServerStatus", ".0:State"}},
        {"ns=1;s=Plant&/Area/1:Boiler", "ns=1;s=Plant/Area", {"1:Boiler"}},
        {"<!0:HasComponent>0:Server", "i=85", {"!0:Server"}},
        {"i=2253", "i=2253", {}},
    };
    for (ParsedCase const& sample : cases) {
        SCOPED_TRACE(sample.text);
        BrowsePath const path = detail::parseBrowsePathText(String(sample.text));
        EXPECT_EQ(path.startingNode.toString().toStdString(), sample.start);
        std::vector<std::string> targets;
        // The elements are turned into strings first, so a mismatch in count or order prints the
        // whole path at once.
        for (std::size_t i = 0; i < path.relativePath.elements.size; ++i) {
            targets.push_back(describe(path.relativePath.elements.data[i]));
        }
        EXPECT_EQ(targets, sample.targets);
    }
}

TEST(BrowsePathText, RefusesUnreadableTextAndSelectedAttributes) {
    struct Case {
        char const* text;
        char const* message;
    };
    // The first three texts are readable but select another attribute or an index range, which a
    // browse path cannot express. The others cannot be read at all: unknown attribute, malformed
    // range, stray bracket, no valid start node, or nothing.
    Case const cases[] = {
        {"/0:Server#DisplayName", "BrowsePath must not select an attribute"},
        {"/0:Server[1]", "BrowsePath must not select an attribute"},
        {"/0:Server#Value[0:2]", "BrowsePath must not select an attribute"},
        {"/0:Server#Colour", "BrowsePath parsing failed"},
        {"/0:Server[x]", "BrowsePath parsing failed"},
        {"/0:Server#Value]", "BrowsePath parsing failed"},
        {"no-such-node/0:Server", "BrowsePath parsing failed"},
        {"", "BrowsePath parsing failed"},
    };
    for (Case const& sample : cases) {
        SCOPED_TRACE(sample.text);
        try {
            (void)detail::parseBrowsePathText(String(sample.text));
            // ADD_FAILURE records the problem and lets the loop go on to the remaining texts,
            // where FAIL would end the test.
            ADD_FAILURE() << "parsed";
        } catch (StatusCodeException const& exception) {
            // Both groups share one status code, so the message is the only thing that separates
            // them.
            EXPECT_EQ(exception.code(), UA_STATUSCODE_BADDECODINGERROR);
            EXPECT_EQ(exception.message(), sample.message);
        }
    }
}

class BrowsePathTest : public ::testing::Test {
protected:
    void SetUp() override { client.connect(); }

    // Declared ahead of the client, which takes its URL from here and must be destroyed first.
    test::FacadeServer server;
    Client client{server.url().c_str()};
};

TEST_F(BrowsePathTest, ResolvesTextNameListsAndPaths) {
    array<ExpandedNodeId> const server1 = facade::browsePath(client, String("/0:Server"));
    ASSERT_EQ(server1.size, 1u);
    EXPECT_EQ(server1.data[0].nodeId, NodeId(0, UA_NS0ID_SERVER));

    // A list of names is followed from the given start node, one step for each name.
    array<ExpandedNodeId> const child = facade::browsePath(client, node(test::kPaged), {QualifiedName(1, "Child3")});
    ASSERT_EQ(child.size, 1u);
    // The children's ids follow their parent's, so Child3 is found at the parent's id plus 3.
    EXPECT_EQ(child.data[0].nodeId, node(test::kPaged + 3));

    Result<array<ExpandedNodeId>, Error> const async =
        await(client, facade::browsePathAsync(client, String("i=2253/0:ServerStatus")));
    ASSERT_TRUE(async.hasValue());
    EXPECT_EQ(async.value().data[0].nodeId, NodeId(0, UA_NS0ID_SERVER_SERVERSTATUS));

    // The text is parsed before there is a result to return, so the error is thrown by the call
    // itself and not delivered through the AsyncResult.
    EXPECT_THROW((void)facade::browsePathAsync(client, String("/0:Server#DisplayName")), StatusCodeException);
}

TEST_F(BrowsePathTest, APathTheServerCannotFollowKeepsItsStatus) {
    try {
        (void)facade::browsePath(client, node(test::kPaged), {QualifiedName(1, "Child9")});
        FAIL() << "a missing child resolved";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADNOMATCH);
        EXPECT_EQ(exception.message(), "Browse path translation failed");
        EXPECT_EQ(exception.operation(), "TranslateBrowsePath");
        // The target names the start node of the path, not the child that was missing.
        EXPECT_EQ(exception.target(), "ns=1;i=100");
    }
    Result<array<ExpandedNodeId>, Error> const async =
        await(client, facade::browsePathAsync(client, node(test::kPaged),
                                              std::vector<QualifiedName>{QualifiedName(1, "Child9")}));
    ASSERT_TRUE(async.hasError());
    EXPECT_EQ(async.error().code(), UA_STATUSCODE_BADNOMATCH);
    // The asynchronous form keeps the server's status but adds no operation.
    EXPECT_TRUE(async.error().operation().empty());

    // One path that resolves and one that does not, to show that each keeps its own status.
    BrowsePath const paths[] = {detail::parseBrowsePathText(String("/0:Server")),
                                detail::parseBrowsePathText(String("/1:Nowhere"))};
    // The list call returns a result for each path in request order and does not throw for the one
    // that fails, unlike browsePath() above.
    array<BrowsePathResult> const results = facade::translateBrowsePathToNodeIds(client, paths);
    ASSERT_EQ(results.size, 2u);
    EXPECT_EQ(results.data[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(results.data[1].statusCode, UA_STATUSCODE_BADNOMATCH);
    Result<array<BrowsePathResult>, Error> const asyncResults =
        await(client, facade::translateBrowsePathToNodeIdsAsync(client, paths));
    ASSERT_TRUE(asyncResults.hasValue());
    EXPECT_EQ(asyncResults.value().data[1].statusCode, UA_STATUSCODE_BADNOMATCH);

    // An empty list is an error rather than an empty success, so callers that collect paths must
    // handle having none.
    Result<array<BrowsePathResult>, Error> const none =
        facade::tryTranslateBrowsePathToNodeIds(client, std::span<BrowsePath const>());
    ASSERT_TRUE(none.hasError());
    EXPECT_EQ(none.error().code(), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(none.error().operation(), "TranslateBrowsePaths");
}

}  // namespace
}  // namespace xq
