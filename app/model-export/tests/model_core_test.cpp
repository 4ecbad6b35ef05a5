// The model core: identities, their order and hash, node defaults, the type hierarchy,
// exported namespaces and the renumbering of values.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include <xq/types/status_code_exception.hpp>

#include "model-export/information_model.hpp"
#include "model-export/type_hierarchy.hpp"
#include "model-export/value_renumbering.hpp"

namespace xq::torvan::model_export {
namespace {

// The text has no "ns=" part, so the parsed index is 0; the comparison uses the URI instead.
ModelNodeId id(std::string uri, char const* text) { return ModelNodeId(std::move(uri), xq::NodeId(text)); }

TEST(ModelNodeId, IgnoresTheServersNamespaceIndex) {
    // Servers may list the same URI at different positions, so indexes 3 and 7 must not matter.
    // The hashes have to agree as well, or unordered containers would treat equal ids as
    // different.
    ModelNodeId const a("urn:a", xq::NodeId("ns=3;i=5"));
    ModelNodeId const b("urn:a", xq::NodeId("ns=7;i=5"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(a.toString(), "nsu=urn:a;i=5");
    EXPECT_EQ(ModelNodeId::ns0(2253).toString(), "nsu=http://opcfoundation.org/UA/;i=2253");
    EXPECT_TRUE(ModelNodeId::ns0(2253).isNs0());
    // The URI lacks its final slash. Index 0 in the node id does not help: the URI text decides
    // whether an id belongs to namespace 0.
    EXPECT_FALSE(ModelNodeId("http://opcfoundation.org/UA", xq::NodeId(0, 2253)).isNs0());
    // An empty URI marks "no node"; the lookups on ModelNode give back such an id when they find
    // nothing.
    EXPECT_TRUE(ModelNodeId().namespaceUri.empty());
}

TEST(ModelNodeId, OrdersByUriThenKindThenValue) {
    // Each row sorts strictly before the next.
    std::vector<ModelNodeId> const ordered{
        id("urn:a", "i=1"),
        id("urn:a", "i=4294967295"),
        id("urn:a", "g=00000001-0000-0000-0000-000000000000"),
        id("urn:a", "g=00000002-0000-0000-0000-000000000000"),
        id("urn:a", "b=AAE="),
        id("urn:a", "s=ab"),
        id("urn:a", "s=abc"),
        id("urn:a", "s=b"),
        id("urn:a:b", "i=0"),
        id("urn:b", "i=0"),
    };
    // Compares neighbours in both directions, and each row with itself. The rows separate the
    // criteria: 4294967295 stays before any GUID because kind comes before value, "ab" comes
    // before "abc" as its prefix, and "urn:a:b" with id 0 follows all of "urn:a" because the URI
    // comes first.
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        EXPECT_TRUE(ordered[i] < ordered[i + 1]) << ordered[i].toString() << " < " << ordered[i + 1].toString();
        EXPECT_FALSE(ordered[i + 1] < ordered[i]);
        EXPECT_FALSE(ordered[i] < ordered[i]);
    }
}

TEST(ModelNode, DefaultsAreTheSchemaDefaultsAndLookupsTakeTheRightDirection) {
    ModelNode node;
    EXPECT_EQ(node.valueRank, -1);
    EXPECT_EQ(node.accessLevel, 1u);
    EXPECT_TRUE(node.executable);
    EXPECT_EQ(node.minimumSamplingInterval, 0.0);
    EXPECT_TRUE(node.typeDefinition().namespaceUri.empty());
    // The last field tells whether the reference is forward. Both references here point the wrong
    // way for their lookup, so neither may be found.
    node.references.push_back({detail::hasTypeDefinition, id("urn:a", "i=9"), false});
    node.references.push_back({detail::hasSubtype, id("urn:a", "i=8"), true});
    EXPECT_TRUE(node.typeDefinition().namespaceUri.empty());
    EXPECT_TRUE(node.supertype().namespaceUri.empty());
    node.references.push_back({detail::hasTypeDefinition, id("urn:a", "i=7"), true});
    // HasSubtype runs from the supertype to the subtype, so a type sees its supertype through the
    // inverse reference, hence false. The type definition is a forward one.
    node.references.push_back({detail::hasSubtype, id("urn:a", "i=6"), false});
    EXPECT_EQ(node.typeDefinition(), id("urn:a", "i=7"));
    EXPECT_EQ(node.supertype(), id("urn:a", "i=6"));
}

TEST(ModelCore, EmptyValues) {
    EXPECT_TRUE(detail::isEmptyValue(xq::Variant()));
    // An array of length 0 counts as empty, but a scalar 0 and an empty text below are real values
    // that must not be dropped.
    EXPECT_TRUE(detail::isEmptyValue(xq::Variant(&UA_TYPES[UA_TYPES_INT32], 0)));
    EXPECT_FALSE(detail::isEmptyValue(xq::Variant(std::int32_t{0})));
    EXPECT_FALSE(detail::isEmptyValue(xq::Variant("")));
}

TEST(TypeHierarchy, SubtypesAndCycles) {
    std::vector<ModelType> types(3);
    types[0].id = id("urn:a", "i=1");
    types[0].supertype = id("urn:a", "i=2");
    types[1].id = id("urn:a", "i=2");
    types[1].supertype = id("urn:a", "i=1");  // a cycle
    types[2].id = id("urn:a", "i=3");
    types[2].supertype = id("urn:a", "i=1");
    detail::TypeHierarchy const hierarchy(types);
    // A type counts as its own subtype even when the hierarchy does not know it.
    EXPECT_TRUE(hierarchy.isSubtypeOf(id("urn:x", "i=9"), id("urn:x", "i=9")));
    EXPECT_FALSE(hierarchy.isSubtypeOf(id("urn:x", "i=9"), id("urn:a", "i=1")));
    // Reached in two steps, from 3 to 1 and from 1 to 2.
    EXPECT_TRUE(hierarchy.isSubtypeOf(id("urn:a", "i=3"), id("urn:a", "i=2")));
    // Going up from 1 leads to 2 and back to 1 without meeting 3, so the search has to notice the
    // cycle; otherwise this call would not return.
    EXPECT_FALSE(hierarchy.isSubtypeOf(id("urn:a", "i=1"), id("urn:a", "i=3")));
}

TEST(InformationModel, ExportedNamespacesFollowTheNamespaceArrayThenSortTheRest) {
    InformationModel model;
    model.namespaces = {
        {kOpcUaNamespaceUri, "", xq::DateTime(0)}, {"urn:a", "", xq::DateTime(0)}, {"urn:b", "", xq::DateTime(0)}};
    // "urn:b" is in the namespace array and comes first, once despite its two nodes. "urn:z" and
    // "urn:y" are not in it and follow in sorted order. "urn:a" has no node and is left out.
    for (auto uri : {"urn:z", "urn:b", "urn:y", "urn:b"}) {
        ModelNode node;
        node.id = id(uri, "i=1");
        model.nodes.push_back(std::move(node));
    }
    EXPECT_EQ(model.exportedNamespaces(), (std::vector<std::string>{"urn:b", "urn:y", "urn:z"}));
    EXPECT_TRUE(InformationModel().exportedNamespaces().empty());
}

// Builds a renumbering in which the new index of a URI is its position in targets, so by default
// "urn:x" becomes 1 and "urn:y" becomes 2. The same table serves for both table arguments. The
// lambda copies targets because it outlives this call, and false reports a URI without a target.
detail::ValueRenumbering renumbering(std::vector<std::string> table, bool forXml,
                                     std::vector<std::string> targets = {"urn:ns0", "urn:x", "urn:y"}) {
    return detail::ValueRenumbering(
        table, table,
        [targets](std::string const& uri, unsigned short& index) {
            auto const it = std::find(targets.begin(), targets.end(), uri);
            if (it == targets.end()) return false;
            index = static_cast<unsigned short>(it - targets.begin());
            return true;
        },
        forXml);
}

// Gives the message of the exception, or an empty string if the call succeeds. Other exception
// types pass through and fail the test.
std::string failureOf(auto&& call) {
    try {
        call();
    } catch (xq::StatusCodeException const& e) {
        return e.message();
    }
    return "";
}

TEST(ValueRenumbering, IndexesAndTheirFailures) {
    auto const r = renumbering({"u0", "urn:y", "urn:x", "urn:gone"}, false);
    // Index 0 stays 0 even with an empty table, so namespace 0 needs no lookup.
    EXPECT_EQ(r.renumber({}, 0), 0);
    // Old index 1 is "urn:y" in the table, which is at position 2 of the targets.
    EXPECT_EQ(r.renumber(r.nodeIdNamespaces, 1), 2);
    // Two different failures: index 2 lies past the end of a table of two, while index 3 below is
    // in its table but "urn:gone" has no target.
    EXPECT_EQ(failureOf([&] { (void)r.renumber({"u0", "u1"}, 2); }), "namespace index 2 in a value is unknown");
    EXPECT_EQ(failureOf([&] { (void)r.renumber(r.nodeIdNamespaces, 3); }), "namespace urn:gone in a value is unknown");

    UA_ExpandedNodeId remote = UA_EXPANDEDNODEID_NUMERIC(7, 1);
    // A server index other than 0 means the node lives on another server, whose namespace table is
    // not known here. Index 7 is therefore kept, though it would fail as a local one.
    remote.serverIndex = 1;
    r.expandedNodeId(remote);
    EXPECT_EQ(remote.nodeId.namespaceIndex, 7);
    // The URI takes precedence over the index 0 and is resolved to 1, then removed, since the
    // index now says the same. It is allocated because the structure is cleared at the end.
    UA_ExpandedNodeId withUri = UA_EXPANDEDNODEID_NUMERIC(0, 1);
    withUri.namespaceUri = UA_String_fromChars("urn:x");
    r.expandedNodeId(withUri);
    EXPECT_EQ(withUri.nodeId.namespaceIndex, 1);
    EXPECT_EQ(withUri.namespaceUri.length, 0u);
    UA_ExpandedNodeId_clear(&withUri);
}

TEST(ValueRenumbering, WalksVariantsStructuresAndArrays) {
    // This table swaps the two indexes: 1 is "urn:y" and becomes 2, 2 is "urn:x" and becomes 1.
    // Renumbering an element twice would restore its old index, so the checks notice that too.
    auto const r = renumbering({"u0", "urn:y", "urn:x"}, false);
    // An array of QualifiedNames, and an Argument structure holding a NodeId.
    UA_QualifiedName names[2] = {UA_QUALIFIEDNAME(1, const_cast<char*>("a")),
                                 UA_QUALIFIEDNAME(2, const_cast<char*>("b"))};
    xq::Variant list(&UA_TYPES[UA_TYPES_QUALIFIEDNAME], 2);
    // Deep copies, so that the elements have their own strings instead of pointing at the
    // literals.
    for (int i = 0; i < 2; ++i) UA_QualifiedName_copy(&names[i], static_cast<UA_QualifiedName*>(list.data()) + i);
    r.apply(list);
    auto const* out = static_cast<UA_QualifiedName const*>(list.data());
    EXPECT_EQ(out[0].namespaceIndex, 2);
    EXPECT_EQ(out[1].namespaceIndex, 1);

    xq::Variant argument(&UA_TYPES[UA_TYPES_ARGUMENT]);
    static_cast<UA_Argument*>(argument.data())->dataType = UA_NODEID_NUMERIC(2, 5);
    r.apply(argument);
    EXPECT_EQ(static_cast<UA_Argument const*>(argument.data())->dataType.namespaceIndex, 1);
    // Namespace-0 structures keep their type outside XML writing, and get the XML encoding
    // id as their type id for it.
    EXPECT_EQ(argument.type(), &UA_TYPES[UA_TYPES_ARGUMENT]);
    auto const xml = renumbering({"u0"}, true);
    xq::Variant argument2(&UA_TYPES[UA_TYPES_ARGUMENT]);
    xml.apply(argument2);
    ASSERT_NE(argument2.type(), &UA_TYPES[UA_TYPES_ARGUMENT]);
    EXPECT_EQ(argument2.type()->typeId.identifier.numeric, 297u);
    // One replacement type was recorded for the one structure seen. The renumbering is declared
    // before argument2 and so is destroyed after it.
    EXPECT_EQ(xml.renumberedTypes->size(), 1u);
}

TEST(ValueRenumbering, UndecodedStructuresCannotBeWrittenAsXml) {
    xq::Variant value(&UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    auto* eo = static_cast<UA_ExtensionObject*>(value.data());
    eo->encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    eo->content.encoded.typeId = UA_NODEID_NUMERIC(1, 5);
    // XML needs the members of the structure, which are not available from an undecoded body. The
    // call fails although "urn:x" has a target.
    EXPECT_EQ(failureOf([&] {
                  renumbering({"u0", "urn:x"}, true).apply(value);
              }),
              "a structure of an unknown DataType cannot be written");
    // Outside XML the encoded body can stay as it is and just its type id is renumbered, from 1
    // through "urn:y" to 2.
    renumbering({"u0", "urn:y"}, false).apply(value);
    EXPECT_EQ(eo->content.encoded.typeId.namespaceIndex, 2);
}

TEST(ValueRenumbering, AUnionWithoutASelectedMemberIsLeftAlone) {
    // A union of an Int32 and a NodeId; the switch is out of range.
    struct U {
        UA_UInt32 selected;
        UA_NodeId id;
    } value{3, UA_NODEID_NUMERIC(9, 1)};
    UA_DataTypeMember members[2]{};
    members[0].memberType = &UA_TYPES[UA_TYPES_INT32];
    // In a union the padding counts from the start of the structure, so both members share the
    // offset behind the switch, 8 on a 64-bit platform.
    members[0].padding = offsetof(U, id);
    members[1].memberType = &UA_TYPES[UA_TYPES_NODEID];
    members[1].padding = offsetof(U, id);
    UA_DataType type{};
    type.typeKind = UA_DATATYPEKIND_UNION;
    type.membersSize = 2;
    type.members = members;
    type.memSize = sizeof(U);
    auto const r = renumbering({"u0", "urn:x"}, false);
    // The switch counts from 1, with 0 for no member, so 3 is past the two members. The NodeId
    // keeps its index 9, which would fail if it were looked up.
    r.unionMember(&value, &type);
    EXPECT_EQ(value.id.namespaceIndex, 9);
    // Now the switch selects the second member, the NodeId. Index 9 is not in the table of two,
    // and the failure proves that the member was visited.
    value.selected = 2;
    EXPECT_EQ(failureOf([&] { r.unionMember(&value, &type); }), "namespace index 9 in a value is unknown");
}

}  // namespace
}  // namespace xq::torvan::model_export
