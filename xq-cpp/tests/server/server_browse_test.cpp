// Browsing in process: pages, visits, browse paths in their three forms, and the asynchronous
// read and write forms.

#include "server_test_support.hpp"

#include <xq/client/browse_path.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>
#include <open62541/plugin/nodestore.h>

#include <mutex>

namespace xq {
namespace {

// Built on the first call and kept, so the returned reference stays valid.
NodeId const& numericServer() {
    static NodeId const id(NodeId::Namespace0::Server);
    return id;
}

// Gives each test a folder Plant with the id 1 and five sensors below it. SensorN has the numeric
// id 10 + N and the value N as a double, which the tests rely on: Sensor3 is node 13.
struct BrowseFixture : ::testing::Test {
    Server server;
    // Needs server to be constructed, so it has to follow it in the class.
    std::uint16_t ns = server.addNamespace("urn:xq:test:browse");
    NodeId folder;

    void SetUp() override {
        folder = server.addObject(NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
                                  QualifiedName(ns, "Plant"), ObjectAttributes(),
                                  NodeId(NodeId::Namespace0::FolderType), NodeId(ns, 1));
        for (std::uint32_t i = 0; i < 5; ++i) {
            VariableAttributes attributes;
            attributes.value = Variant(static_cast<double>(i));
            server.addVariable(folder, NodeId(NodeId::Namespace0::Organizes),
                               QualifiedName(ns, "Sensor" + std::to_string(i)), attributes,
                               NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(ns, 10 + i));
        }
    }
};

// Follows continuation points by hand. With five references and pages of two, the pages hold 2, 2
// and 1 references, and the last has no continuation point.
TEST_F(BrowseFixture, PagesYieldEveryReferenceInOrder) {
    BrowseDescription description;
    description.nodeId = folder;
    description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = NodeId(NodeId::Namespace0::Organizes);
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    std::vector<std::string> names;
    BrowseResult page = server.browsePage(description, 2);
    for (;;) {
        EXPECT_LE(page.references.size, 2u);
        for (ReferenceDescription const& reference : page.references)
            names.push_back(reference.browseName.name.toStdString());
        // An empty continuation point is the only end signal; a page that is merely short does not
        // end the loop.
        if (page.continuationPoint.length == 0) break;
        // Copied out first, because page is overwritten with the result of the very call that uses
        // the point.
        ByteString const next = page.continuationPoint;
        // False asks for the next page; true would release the continuation point instead.
        page = server.browseNextPage(false, next);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Sensor0", "Sensor1", "Sensor2", "Sensor3", "Sensor4"}));

    BrowseDescription missing = description;
    missing.nodeId = NodeId(ns, 999);
    try {
        (void)server.browsePage(missing, 0);
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
        EXPECT_EQ(e.message(), "Browse failed");
    }
    // A lower bound only, since the recursive walk may find more than the five direct children.
    EXPECT_GE(server.browseRecursive(description).size, 5u);
}

// Checks which references reach the visitor, and that a bad status from it ends the visit and
// becomes the exception's code.
TEST_F(BrowseFixture, VisitSeesLocalTargetsAndStopsOnABadAnswer) {
    // A reference to a node of another server is never handed to the visitor. The stack's
    // reference service refuses remote targets, so the node is edited in the node store.
    {
        // Holds the server's lock while the node store is used directly. The block ends before the
        // visit starts, which releases the lock again.
        std::unique_lock guard(server);
        UA_Nodestore* const store = server.config().rawNodestore();
        UA_Node* node = nullptr;
        // Nodes are changed on a copy: fetch it, add the reference, then hand it back. replaceNode
        // takes the copy over, so it is not freed here.
        ASSERT_EQ(store->getNodeCopy(store->context, reinterpret_cast<UA_NodeId const*>(&folder), &node),
                  UA_STATUSCODE_GOOD);
        UA_ExpandedNodeId remote = UA_EXPANDEDNODEID_NUMERIC(0, 5555);
        // A server index other than 0 marks the target as living on another server.
        remote.serverIndex = 3;
        ASSERT_EQ(UA_Node_addReference(node, UA_REFERENCETYPEINDEX_ORGANIZES, true, &remote, 0), UA_STATUSCODE_GOOD);
        ASSERT_EQ(store->replaceNode(store->context, node), UA_STATUSCODE_GOOD);
    }
    std::vector<NodeId> targets;
    bool sawInverse = false;
    // The visitor sees references in both directions; the flag marks inverse ones, such as the
    // link back to the Objects folder.
    server.forEachChildNode(folder, [&](NodeId target, bool inverse, NodeId) {
        targets.push_back(target);
        sawInverse = sawInverse || inverse;
        return StatusCode();
    });
    EXPECT_EQ(targets.size(), 7u);  // five sensors, the type definition, the Objects folder
    EXPECT_TRUE(sawInverse);
    // The visitor gets a plain NodeId without a server index, so a leaked remote target would show
    // up under this id.
    for (NodeId const& target : targets) EXPECT_NE(target, NodeId(0, 5555));

    int calls = 0;
    try {
        // Seven targets are available and the third call answers with a bad status, so a count of
        // exactly 3 proves that the visit stopped there.
        server.forEachChildNode(folder, [&](NodeId, bool, NodeId) {
            return ++calls == 3 ? StatusCode(UA_STATUSCODE_BADSTRUCTUREMISSING) : StatusCode();
        });
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADSTRUCTUREMISSING);
        EXPECT_EQ(e.message(), "child-node iteration aborted");
    }
    EXPECT_EQ(calls, 3);
    // An empty visitor is refused with an exception.
    EXPECT_THROW(server.forEachChildNode(folder, {}), StatusCodeException);
}

// Resolves the same kind of path from text, from a start node with names, and from prepared
// BrowsePath records, with the failures of each form.
TEST_F(BrowseFixture, BrowsePathsInTheirThreeForms) {
    array<ExpandedNodeId> const byText = server.browsePath(String("/0:Server"));
    ASSERT_EQ(byText.size, 1u);
    EXPECT_EQ(byText[0].nodeId, numericServer());

    // Each name is one step down from the start node: Objects to Plant, then Plant to Sensor3,
    // which is node 13.
    array<ExpandedNodeId> const byNames = server.browsePath(NodeId(NodeId::Namespace0::ObjectsFolder),
                                                            {QualifiedName(ns, "Plant"), QualifiedName(ns, "Sensor3")});
    ASSERT_EQ(byNames.size, 1u);
    EXPECT_EQ(byNames[0].nodeId, NodeId(ns, 13));

    // One path selects an attribute and the other an index range. Both are turned down with the
    // same message, since the result can only be nodes.
    for (char const* text : {"/0:Server#DisplayName", "/0:Server[1]"}) {
        SCOPED_TRACE(text);
        try {
            (void)server.browsePath(String(text));
            ADD_FAILURE();
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.code(), UA_STATUSCODE_BADDECODINGERROR);
            EXPECT_EQ(e.message(), "BrowsePath must not select an attribute");
        }
    }

    try {
        (void)server.browsePath(folder, {QualifiedName(ns, "Nowhere")});
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_TRUE(e.code().isBad());
        EXPECT_EQ(e.message(), "TranslateBrowsePath failed");
    }
    // The asynchronous form delivers its failure in the Result, so get() is followed by a check
    // instead of a catch.
    Result<array<ExpandedNodeId>> const none = server.browsePathAsync(folder, std::span<QualifiedName const>()).get();
    ASSERT_TRUE(none.hasError());
    EXPECT_EQ(none.error().code(), UA_STATUSCODE_BADNOTHINGTODO);
    EXPECT_EQ(none.error().message(), "TranslateBrowsePath failed");
    EXPECT_EQ(server.browsePathAsync(String("/0:Server")).get().value().size, 1u);

    // Two paths in one call, the second leading nowhere: the call succeeds, and each path has its
    // own status at its own index.
    std::vector<BrowsePath> paths(2);
    paths[0] = detail::hierarchicalBrowsePath(folder, std::vector<QualifiedName>{QualifiedName(ns, "Sensor1")});
    paths[1] = detail::hierarchicalBrowsePath(folder, std::vector<QualifiedName>{QualifiedName(ns, "Nowhere")});
    array<BrowsePathResult> const results = server.translateBrowsePathToNodeIds(paths);
    ASSERT_EQ(results.size, 2u);
    EXPECT_EQ(results[0].statusCode, UA_STATUSCODE_GOOD);
    EXPECT_TRUE(results[1].statusCode.isBad());

    std::vector<QualifiedName> const simple{QualifiedName(ns, "Plant"), QualifiedName(ns, "Sensor2")};
    BrowsePathResult const simplified =
        server.browseSimplifiedBrowsePath(NodeId(NodeId::Namespace0::ObjectsFolder), simple);
    ASSERT_EQ(simplified.targets.size, 1u);
    EXPECT_EQ(simplified.targets[0].targetId.nodeId, NodeId(ns, 12));
}

// The operations are already finished when the call returns. The server is not running here, so
// nothing else could complete them later.
TEST_F(BrowseFixture, AsynchronousReadAndWriteCompleteAtOnce) {
    ReadValueId item;
    item.nodeId = NodeId(ns, 12);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    // Readiness is asserted before get(), so an operation left pending fails the test instead of
    // blocking it.
    AsyncResult<DataValue> read = server.readAsync(item, TimestampsToReturn::Neither, 0);
    ASSERT_TRUE(read.isReady());
    EXPECT_EQ(*read.get().value().value.scalarData<double>(), 2.0);

    // A read of an unknown node still yields a DataValue, with the failure in its status. The
    // write below has no such place, so its failure arrives as an error, with only a code and an
    // empty message.
    item.nodeId = NodeId(ns, 404);
    DataValue const missing = server.readAsync(item, TimestampsToReturn::Neither, 0).get().value();
    EXPECT_EQ(missing.status, UA_STATUSCODE_BADNODEIDUNKNOWN);  // a value, not an error

    WriteValue write;
    write.nodeId = NodeId(ns, 12);
    write.attributeId = UA_ATTRIBUTEID_VALUE;
    write.value.value = Variant(8.5);
    write.value.hasValue = true;
    EXPECT_FALSE(server.writeAsync(write, 0).get().hasError());
    write.nodeId = NodeId(ns, 404);
    Result<void> const refused = server.writeAsync(write, 0).get();
    ASSERT_TRUE(refused.hasError());
    EXPECT_EQ(refused.error().code(), UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_TRUE(refused.error().message().empty());
}

}  // namespace
}  // namespace xq
