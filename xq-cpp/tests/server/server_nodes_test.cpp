// Node management in process: failures, node contexts, the raw add and node-type lifecycles.

#include "server_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace xq {
namespace {

using test::objects;
using test::organizes;
NodeId baseObjectType() { return NodeId(NodeId::Namespace0::BaseObjectType); }
NodeId baseVariableType() { return NodeId(NodeId::Namespace0::BaseDataVariableType); }

// Runs the same doomed add through tryAddVariable, which returns the failure, and addVariable,
// which throws it, and compares the two, so code, operation and target must agree whichever form a
// caller uses. The later parts check a duplicate id and two calls that are refused outright.
TEST(ServerNodes, FailedAddsCarryTheStacksStatusAndTheirTexts) {
    Server server;
    std::uint16_t const ns = server.addNamespace("urn:xq:test:nodes");
    // No node 9999 is added in this namespace, so the parent lookup has to fail before a variable
    // can exist.
    NodeId const missingParent(ns, 9999);
    Result<NodeId> const refused = server.tryAddVariable(missingParent, organizes(), QualifiedName(ns, "Orphan"),
                                                         VariableAttributes(), baseVariableType(), NodeId());
    // Fatal on purpose: the lines below call error(), which needs a failed result.
    ASSERT_TRUE(refused.hasError());
    EXPECT_TRUE(refused.error().code().isBad());
    EXPECT_EQ(refused.error().message(), "Variable creation failed");
    EXPECT_EQ(refused.error().operation(), "AddVariable");
    // The target is the parent that could not be found, in the stack's text form, and not the new
    // node, whose requested id is null here. With namespace index 2 the text would be ns=2;i=9999.
    EXPECT_EQ(refused.error().target(), "ns=" + std::to_string(ns) + ";i=9999");
    try {
        server.addVariable(missingParent, organizes(), QualifiedName(ns, "Orphan"), VariableAttributes(),
                           baseVariableType(), NodeId());
        // Reached when the call above did not throw. ADD_FAILURE is not fatal, so the rest of the
        // test still runs.
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), refused.error().code());
        EXPECT_EQ(e.operation(), "AddVariable");
        EXPECT_EQ(e.target(), refused.error().target());
    }

    // This add succeeds and takes numeric id 1. The next one uses another browse name, Tank2, so
    // that the repeated id is the one thing the two nodes have in conflict.
    server.addObject(objects(), organizes(), QualifiedName(ns, "Tank"), ObjectAttributes(), baseObjectType(),
                     NodeId(ns, 1));
    try {
        server.addObject(objects(), organizes(), QualifiedName(ns, "Tank2"), ObjectAttributes(), baseObjectType(),
                         NodeId(ns, 1));
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNODEIDEXISTS);
        EXPECT_EQ(e.message(), "AddObjectNode failed");
    }

    // An empty element is enough, since the refusal is BadNotSupported and not a complaint about
    // the content. The operation text here is the plain function name, without the try prefix of
    // the call.
    Result<void> const loaded = server.tryLoadNodeset(XmlElement());
    ASSERT_TRUE(loaded.hasError());
    EXPECT_EQ(loaded.error().code(), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(loaded.error().operation(), "loadNodeset");
    EXPECT_THROW(server.addDataTypeFromDescription(ExtensionObject()), StatusCodeException);
}

// Follows a node's context pointer through both ways of adding a node: set afterwards with
// setNodeContext, or handed in with addNodeRawBegin.
TEST(ServerNodes, ContextsDynamicFlagAndRawAdd) {
    Server server;
    std::uint16_t const ns = server.addNamespace("urn:xq:test:nodes");
    // Just the address of this variable matters; it stands in for application data and its value
    // is not looked at.
    int marker = 0;
    VariableAttributes attributes;
    attributes.value = Variant(1.5);
    NodeId const id = server.addVariable(objects(), organizes(), QualifiedName(ns, "Flow"), attributes,
                                         baseVariableType(), NodeId(ns, 10));
    // A node that exists without a context gives null, while a node that does not exist throws, as
    // checked below. Callers can therefore tell the two cases apart.
    EXPECT_EQ(server.nodeContext(id), nullptr);
    server.setNodeContext(id, &marker);
    EXPECT_EQ(server.nodeContext(id), &marker);
    // There is no read-back for this flag here; the check is that clearing it on an existing
    // variable does not throw.
    server.setVariableNodeDynamic(id, false);
    EXPECT_THROW((void)server.nodeContext(NodeId(ns, 4711)), StatusCodeException);

    UA_ObjectAttributes raw = UA_ObjectAttributes_default;
    // UA_LOCALIZEDTEXT points at the literals without copying them, so raw owns no memory and must
    // not be cleared. The casts are there because the function takes non-const text.
    raw.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("Raw"));
    // The raw path takes the native attribute struct together with its type description, and the
    // two must match because the struct arrives as an untyped pointer. The context goes in at this
    // step, so no setNodeContext call is needed.
    NodeId const rawId =
        server.addNodeRawBegin(NodeClass::Object, objects(), organizes(), QualifiedName(ns, "RawNode"),
                               baseObjectType(), &raw, UA_TYPES[UA_TYPES_OBJECTATTRIBUTES], &marker, NodeId(ns, 11));
    // Adding in two steps leaves room to work on the node in between; construction is completed by
    // this second call.
    server.addNodeRawFinish(rawId);
    EXPECT_EQ(server.nodeContext(rawId), &marker);
    EXPECT_EQ(server.readDisplayName(rawId).locale, "en");  // passed through, not completed
}

// Adds one forward HasComponent reference from plant to pump and then walks the references of both
// nodes, expecting the inverse entry at the pump without a second addReference call.
TEST(ServerNodes, AReferenceAddedBetweenTwoNodesIsSeenFromBothEnds) {
    Server server;
    std::uint16_t const ns = server.addNamespace("urn:xq:test:nodes");
    NodeId const plant = server.addObject(objects(), organizes(), QualifiedName(ns, "Plant"), ObjectAttributes(),
                                          baseObjectType(), NodeId(ns, 20));
    NodeId const pump = server.addObject(objects(), organizes(), QualifiedName(ns, "Pump"), ObjectAttributes(),
                                         baseObjectType(), NodeId(ns, 21));
    // Both objects already hang under Objects by Organizes, so a different reference type keeps
    // the added reference apart from those.
    NodeId const hasComponent(NodeId::Namespace0::HasComponent);
    ExpandedNodeId target;
    // Only the node id is filled in; with no namespace URI and server index 0 the target is a node
    // of this same server.
    target.nodeId = pump;
    server.addReference(plant, hasComponent, target, true);

    // Collects the HasComponent neighbours of a node as pairs of the other node and the inverse
    // flag. The type filter is needed because the walk also meets the Organizes reference to
    // Objects and the type definition.
    auto const references = [&](NodeId const& node) {
        std::vector<std::pair<NodeId, bool>> found;
        server.forEachChildNode(node, [&](NodeId other, bool inverse, NodeId type) {
            if (type == hasComponent) found.emplace_back(other, inverse);
            // A default status is Good, which lets the walk go on to the next reference.
            return StatusCode();
        });
        return found;
    };
    // The flag is seen from the node being walked: false at the plant, where the reference starts,
    // and true at the pump, where it ends.
    EXPECT_EQ(references(plant), (std::vector<std::pair<NodeId, bool>>{{pump, false}}));
    EXPECT_EQ(references(pump), (std::vector<std::pair<NodeId, bool>>{{plant, true}}));

    try {
        // The target is the existing pump, so the missing source node is what makes this fail.
        server.addReference(NodeId(ns, 4711), hasComponent, target, true);
        ADD_FAILURE() << "a reference from a missing node was added";
    } catch (StatusCodeException const& e) {
        EXPECT_TRUE(e.code().isBad());
        EXPECT_EQ(e.message(), "addReference failed");
    }
}

// A value source answers every read afresh with what it was asked; it never stores a value,
// refuses writes, keeps the node context, and a throwing one is a Bad read, not a crash.
TEST(ServerNodes, AValueSourceAnswersEachReadAndNothingIsStored) {
    Server server;
    std::uint16_t const ns = server.addNamespace("urn:xq:test:nodes");
    VariableAttributes attributes;
    attributes.value = Variant(0.0);
    // Write access is granted so that the refused write further down is due to the value source
    // and not to the access level.
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    NodeId const level = server.addVariable(objects(), organizes(), QualifiedName(ns, "Level"), attributes,
                                            baseVariableType(), NodeId(ns, 30));
    int marker = 0;
    // The context is set before the source is installed, because the point is that installing a
    // source keeps an existing context.
    server.setNodeContext(level, &marker);

    struct Call {
        bool sourceTimestamp;
        bool ranged;
    };
    // Doubles as the read counter: the source returns the number of calls recorded so far, so the
    // value of a read tells which read it was.
    std::vector<Call> calls;
    bool fail = false;
    server.setVariableNodeValueSource(
        level, [&](Server&, NodeId const& node, bool includeSourceTimestamp, NumericRange const* range) {
            EXPECT_EQ(node, level);
            // Throws before the call is recorded, so a failed read does not advance the counter.
            // The final check of 6.0 depends on this order.
            if (fail) throw std::runtime_error("sensor gone");
            calls.push_back({includeSourceTimestamp, range != nullptr});
            DataValue value;
            // The call was pushed just above, so the first read gives 1.0 and not 0.0.
            value.value = Variant(static_cast<double>(calls.size()));
            // The flag marks the value as present; without it the answer would count as having no
            // value.
            value.hasValue = true;
            return value;
        });
    EXPECT_EQ(server.nodeContext(level), &marker);

    // The stored 0.0 is not what comes back. Two reads in a row give 1.0 and 2.0, which shows that
    // the first answer was not kept.
    EXPECT_EQ(*server.readValue(level).scalarData<double>(), 1.0);
    EXPECT_EQ(*server.readValue(level).scalarData<double>(), 2.0);
    ReadValueId item;
    item.nodeId = level;
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    (void)server.tryRead(item, TimestampsToReturn::Both);
    (void)server.tryRead(item, TimestampsToReturn::Server);
    // Asks for element 0 of a scalar. The outcome of that read is ignored; what counts is that the
    // source was handed a range.
    item.indexRange = String("0");
    (void)server.tryRead(item, TimestampsToReturn::Neither);
    // Two readValue calls and three tryRead calls make five. The assertion is fatal because the
    // lines below index up to calls[4].
    ASSERT_EQ(calls.size(), 5u);
    // Index 2 is the read with Both, index 3 the one with Server, index 4 the one with a range.
    // Server timestamps alone do not ask the source for its own timestamp.
    EXPECT_TRUE(calls[2].sourceTimestamp);
    EXPECT_FALSE(calls[3].sourceTimestamp);
    EXPECT_FALSE(calls[3].ranged);
    EXPECT_TRUE(calls[4].ranged);

    EXPECT_TRUE(server.tryWriteValue(level, Variant(42.0)).hasError());
    EXPECT_EQ(calls.size(), 5u) << "a refused write reads nothing";

    fail = true;
    // The range is dropped again so that the failure can come from nothing but the exception.
    item.indexRange = String();
    Result<DataValue> const failed = server.tryRead(item, TimestampsToReturn::Neither);
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(failed.error().code(), UA_STATUSCODE_BADINTERNALERROR);

    try {
        server.setVariableNodeValueSource(
            NodeId(ns, 4711), [](Server&, NodeId const&, bool, NumericRange const*) { return DataValue(); });
        ADD_FAILURE() << "a value source was set on a missing node";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.message(), "setVariableNodeValueSource failed");
    }
    fail = false;
    // Five recorded calls plus this one give 6.0. Neither the refused write, the read that threw
    // nor the refused registration added to the count.
    EXPECT_EQ(*server.readValue(level).scalarData<double>(), 6.0) << "a refused source left the others alone";
}

struct LifecycleLog {
    std::vector<std::string> entries;
};

// Registers lifecycle functions per object type, then adds and deletes instances to trigger them.
// It covers ids passed to a destructor, exceptions thrown by a constructor and a destructor, and
// registrations that are refused.
TEST(ServerNodes, LifecycleFunctionsRunWithTheirIdsAndNeverThrowIntoTheStack) {
    Server server;
    std::uint16_t const ns = server.addNamespace("urn:xq:test:nodes");
    NodeId const pumpType = server.addObjectType(baseObjectType(), NodeId(NodeId::Namespace0::HasSubtype),
                                                 QualifiedName(ns, "PumpType"), ObjectTypeAttributes(), NodeId(ns, 20));
    NodeId const valveType =
        server.addObjectType(baseObjectType(), NodeId(NodeId::Namespace0::HasSubtype), QualifiedName(ns, "ValveType"),
                             ObjectTypeAttributes(), NodeId(ns, 21));

    // Only a destructor: construction needs no call; deletion reports both ids.
    std::vector<std::pair<NodeId, NodeId>> destroyed;
    // Designated initialisation leaves the other functions empty, so adding a pump has to work
    // without a constructor. The destructor stores the type id first and the instance id second,
    // the order in which the checks below read them.
    server.setNodeTypeLifecycle(pumpType, {.destructor = [&](Server& s, NodeId const&, void*, NodeId const& type, void*,
                                                             NodeId const& node, void**) {
                                    EXPECT_EQ(&s, &server);
                                    destroyed.emplace_back(type, node);
                                }});
    NodeId const pump = server.addObject(objects(), NodeId(NodeId::Namespace0::Organizes), QualifiedName(ns, "P1"),
                                         ObjectAttributes(), pumpType, NodeId(ns, 30));
    // Deletes through the native call so that the stack itself starts the destructor. The cast
    // relies on NodeId having the same layout as UA_NodeId; the last argument asks for the
    // references to be removed as well.
    EXPECT_EQ(UA_Server_deleteNode(server.nativeHandle(), *reinterpret_cast<UA_NodeId const*>(&pump), true),
              UA_STATUSCODE_GOOD);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].first, pumpType);
    EXPECT_EQ(destroyed[0].second, pump);

    // Functions that throw: the constructor's exception becomes BadInternalError for the add,
    // the destructor's is dropped; neither reaches the stack.
    server.setNodeTypeLifecycle(valveType,
                                {.constructor = [](Server&, NodeId const&, void*, NodeId const&, void*, NodeId const&,
                                                   void**) -> StatusCode { throw std::runtime_error("no valve"); }});
    try {
        server.addObject(objects(), organizes(), QualifiedName(ns, "V1"), ObjectAttributes(), valveType,
                         NodeId(ns, 31));
        ADD_FAILURE() << "the throwing constructor let the node in";
    } catch (StatusCodeException const& e) {
        // Reporting the exception as a status makes the add fail, and the wrapper turns that
        // status into its own exception on the caller's side.
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADINTERNALERROR);
    }
    // Registering again replaces the whole set for the type, so the throwing constructor is gone.
    // If it stayed, adding V2 below would fail as V1 did.
    server.setNodeTypeLifecycle(valveType, {.destructor = [](Server&, NodeId const&, void*, NodeId const&, void*,
                                                             NodeId const&, void**) { throw std::bad_alloc(); }});
    NodeId const valve = server.addObject(objects(), organizes(), QualifiedName(ns, "V2"), ObjectAttributes(),
                                          valveType, NodeId(ns, 32));
    // The destructor throws bad_alloc during this call, yet the deletion still has to report Good.
    EXPECT_EQ(UA_Server_deleteNode(server.nativeHandle(), *reinterpret_cast<UA_NodeId const*>(&valve), true),
              UA_STATUSCODE_GOOD);

    // A refused registration keeps the previous functions.
    EXPECT_THROW(server.setNodeTypeLifecycle(
                     NodeId(ns, 999),
                     {.destructor = [](Server&, NodeId const&, void*, NodeId const&, void*, NodeId const&, void**) {}}),
                 StatusCodeException);
    // The type exists this time, so the refusal is about the early constructor. The pump's
    // destructor from the start of the test must stay registered.
    EXPECT_THROW(server.setNodeTypeLifecycle(
                     pumpType, {.earlyConstructor = [](Server&, NodeId const&, void*, NodeId const&, void*,
                                                       NodeId const&, void**) -> StatusCode { return {}; }}),
                 StatusCodeException);
    NodeId const pump2 =
        server.addObject(objects(), organizes(), QualifiedName(ns, "P2"), ObjectAttributes(), pumpType, NodeId(ns, 33));
    UA_Server_deleteNode(server.nativeHandle(), *reinterpret_cast<UA_NodeId const*>(&pump2), true);
    // P1 gave the first entry and P2 gives the second, which is possible only if the original
    // destructor survived the refused registration.
    EXPECT_EQ(destroyed.size(), 2u);
}

}  // namespace
}  // namespace xq
