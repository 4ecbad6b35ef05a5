// Decoding the answers of the attribute pass into node records, and the layout of the pass's
// items node after node.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <xq/types/status_code_exception.hpp>

#include "model-export/attribute_decoding.hpp"
#include "model-export/stack_views.hpp"

namespace xq::torvan::model_export::detail {
namespace {

// Builds a successful answer whose variant owns a deep copy of the value, so callers may pass
// literals or structures that only point at borrowed text. The type is an index into UA_TYPES and
// must describe exactly T: the stack copies through an untyped pointer and goes by the type
// description alone, so the compiler can't catch a mismatch.
template <typename T>
xq::DataValue answer(T value, int type) {
    xq::DataValue dv;
    EXPECT_EQ(UA_Variant_setScalarCopy(&raw(dv).value, &value, &UA_TYPES[type]), UA_STATUSCODE_GOOD);
    // Filling the variant leaves the flag alone; without it the DataValue would still count as
    // having no value.
    raw(dv).hasValue = true;
    return dv;
}

// Builds the answer a server gives for an attribute it can't deliver: a status with its flag set,
// and an empty variant.
xq::DataValue failed(UA_StatusCode status) {
    xq::DataValue dv;
    raw(dv).status = status;
    raw(dv).hasStatus = true;
    return dv;
}

// One decoder with what it needs around it. The members are initialised in the order they are
// declared, so the warnings and the namespaces exist before the decoder that is handed them. The
// lookup captures this, so a copied Fixture would hold a decoder that still asks the original; use
// each one in place.
struct Fixture {
    std::vector<std::string> warnings;
    std::vector<NamespaceUri> serverNamespaces{NamespaceUri(kOpcUaNamespaceUri), NamespaceUri("urn:plant")};
    // The decoder gets a sink for its warnings and two lookups. The first turns a namespace index
    // into a URI, here for 0 and 1 only, and throws beyond that. The second turns ids into model
    // ids and marks them all with "urn:client", which the node's own id never uses, so a test can
    // tell that an id really went through it.
    AttributeDecoder decoder{warnings,
                             [this](std::uint16_t index) -> NamespaceUri const& {
                                 if (index >= serverNamespaces.size())
                                     throw xq::StatusCodeException(UA_STATUSCODE_BADNOTFOUND, "no such namespace");
                                 return serverNamespaces[index];
                             },
                             [](UA_NodeId const& id) { return ModelNodeId("urn:client", copyId(id)); }};
    ModelNode node;

    // This id is what the expected warnings spell out as nsu=urn:plant;s=Pump.
    Fixture() { node.id = ModelNodeId("urn:plant", xq::NodeId(1, "Pump")); }
};

// Runs one table of answers through decode() and checks its three outcomes: taken without a
// warning, refused with one warning, and refused silently. The refused rows with a type error also
// check that the node keeps its default.
TEST(AttributeDecoder, TakesEachAttributeOfItsTypeAndWarnsInWordsOtherwise) {
    struct Row {
        char const* name;
        UA_AttributeId attribute;
        // A function rather than a finished value, because decode() may empty the answer it is
        // given; each row builds its own just before use.
        std::function<xq::DataValue()> value;
        bool taken;
        std::function<bool(ModelNode const&)> holds;
        char const* warning;  // empty: none
    };
    // The stack's helpers want a char* but only point at the text, hence the casts on literals.
    // Neither structure owns memory, so nothing is cleared here, and answer() makes the copies.
    UA_LocalizedText const pumpText = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("Feed pump"));
    UA_String const plainText = UA_STRING(const_cast<char*>("Feed pump"));
    // For the rows where only the return value and the warning matter.
    auto const none = [](ModelNode const&) { return true; };
    // Two rows are less obvious. The null DataType must end up with an empty namespace, not
    // "urn:client", so a null id does not take the ordinary way through the id lookup.
    // ArrayDimensions without a value is taken as an empty list, while a scalar UInt32 is refused
    // although its element type is right.
    Row const rows[] = {
        {"DisplayName", UA_ATTRIBUTEID_DISPLAYNAME, [&] { return answer(pumpText, UA_TYPES_LOCALIZEDTEXT); }, true,
         [](ModelNode const& n) {
             return n.displayName == xq::String("Feed pump") && n.displayNameLocale == xq::String("en");
         },
         ""},
        {"DisplayName as a String", UA_ATTRIBUTEID_DISPLAYNAME, [&] { return answer(plainText, UA_TYPES_STRING); },
         false, [](ModelNode const& n) { return n.displayName.length == 0; },
         "DisplayName of nsu=urn:plant;s=Pump has an unexpected type"},
        {"Description", UA_ATTRIBUTEID_DESCRIPTION, [&] { return answer(pumpText, UA_TYPES_LOCALIZEDTEXT); }, true,
         [](ModelNode const& n) { return n.description == xq::String("Feed pump"); }, ""},
        {"InverseName", UA_ATTRIBUTEID_INVERSENAME, [&] { return answer(pumpText, UA_TYPES_LOCALIZEDTEXT); }, true,
         [](ModelNode const& n) { return n.rare().inverseName == xq::String("Feed pump"); }, ""},
        {"WriteMask", UA_ATTRIBUTEID_WRITEMASK, [] { return answer(UA_UInt32{5}, UA_TYPES_UINT32); }, true,
         [](ModelNode const& n) { return n.writeMask == 5; }, ""},
        {"WriteMask as a Byte", UA_ATTRIBUTEID_WRITEMASK, [] { return answer(UA_Byte{5}, UA_TYPES_BYTE); }, false,
         [](ModelNode const& n) { return n.writeMask == 0; },
         "WriteMask of nsu=urn:plant;s=Pump has an unexpected type"},
        {"IsAbstract", UA_ATTRIBUTEID_ISABSTRACT, [] { return answer(UA_Boolean{true}, UA_TYPES_BOOLEAN); }, true,
         [](ModelNode const& n) { return n.isAbstract; }, ""},
        {"Executable false", UA_ATTRIBUTEID_EXECUTABLE, [] { return answer(UA_Boolean{false}, UA_TYPES_BOOLEAN); },
         true, [](ModelNode const& n) { return !n.executable; }, ""},
        {"EventNotifier", UA_ATTRIBUTEID_EVENTNOTIFIER, [] { return answer(UA_Byte{1}, UA_TYPES_BYTE); }, true,
         [](ModelNode const& n) { return n.eventNotifier == 1; }, ""},
        {"ValueRank", UA_ATTRIBUTEID_VALUERANK, [] { return answer(UA_Int32{2}, UA_TYPES_INT32); }, true,
         [](ModelNode const& n) { return n.valueRank == 2; }, ""},
        {"MinimumSamplingInterval", UA_ATTRIBUTEID_MINIMUMSAMPLINGINTERVAL,
         [] { return answer(UA_Double{250}, UA_TYPES_DOUBLE); }, true,
         [](ModelNode const& n) { return n.minimumSamplingInterval == 250; }, ""},
        {"AccessRestrictions", UA_ATTRIBUTEID_ACCESSRESTRICTIONS, [] { return answer(UA_UInt16{3}, UA_TYPES_UINT16); },
         true, [](ModelNode const& n) { return n.accessRestrictions == 3; }, ""},
        {"DataType", UA_ATTRIBUTEID_DATATYPE, [] { return answer(UA_NODEID_NUMERIC(2, 3001), UA_TYPES_NODEID); }, true,
         [](ModelNode const& n) { return n.dataType == ModelNodeId("urn:client", xq::NodeId(2, 3001)); }, ""},
        {"DataType null", UA_ATTRIBUTEID_DATATYPE, [] { return answer(UA_NODEID_NULL, UA_TYPES_NODEID); }, true,
         [](ModelNode const& n) { return n.dataType.namespaceUri.empty(); }, ""},
        {"ArrayDimensions empty", UA_ATTRIBUTEID_ARRAYDIMENSIONS, [] { return xq::DataValue(); }, true,
         [](ModelNode const& n) { return n.arrayDimensions.empty(); }, ""},
        {"ArrayDimensions as a scalar", UA_ATTRIBUTEID_ARRAYDIMENSIONS,
         [] { return answer(UA_UInt32{3}, UA_TYPES_UINT32); }, false, none,
         "ArrayDimensions of nsu=urn:plant;s=Pump has an unexpected type"},
        {"unreadable", UA_ATTRIBUTEID_DESCRIPTION, [] { return failed(UA_STATUSCODE_BADNOTREADABLE); }, false, none,
         "Description of nsu=urn:plant;s=Pump is not readable: BadNotReadable (0x803A0000)"},
        // Attributes a node does not have, and a server still collecting, are no fault.
        {"no such attribute", UA_ATTRIBUTEID_EVENTNOTIFIER, [] { return failed(UA_STATUSCODE_BADATTRIBUTEIDINVALID); },
         false, none, ""},
        {"waiting for data", UA_ATTRIBUTEID_VALUE, [] { return failed(UA_STATUSCODE_BADWAITINGFORINITIALDATA); }, false,
         none, ""},
    };
    for (auto const& row : rows) {
        // A new decoder and node for each row, so that neither warnings nor anything the decoder
        // remembers of a node reaches the next row.
        Fixture f;
        xq::DataValue value = row.value();
        EXPECT_EQ(f.decoder.decode(f.node, row.attribute, value), row.taken) << row.name;
        EXPECT_TRUE(row.holds(f.node)) << row.name;
        // An expected warning is compared as the whole list, so a second, unexpected one fails the
        // row as well.
        if (*row.warning == '\0')
            EXPECT_TRUE(f.warnings.empty()) << row.name << ": " << (f.warnings.empty() ? "" : f.warnings[0]);
        else
            EXPECT_EQ(f.warnings, std::vector<std::string>{row.warning}) << row.name;
    }
}

// The counterpart of the scalar row in the table above: the same element type, but as an array.
TEST(AttributeDecoder, ArrayDimensionsAreTakenFromAnArrayOfUInt32) {
    Fixture f;
    // The 0 in the middle must survive as an entry of its own and not end or shorten the list.
    UA_UInt32 dims[] = {3, 0, 7};
    xq::DataValue value;
    ASSERT_EQ(UA_Variant_setArrayCopy(&raw(value).value, dims, 3, &UA_TYPES[UA_TYPES_UINT32]), UA_STATUSCODE_GOOD);
    EXPECT_TRUE(f.decoder.decode(f.node, UA_ATTRIBUTEID_ARRAYDIMENSIONS, value));
    EXPECT_EQ(f.node.arrayDimensions, (std::vector<std::uint32_t>{3, 0, 7}));
}

// AccessLevel is a Byte, AccessLevelEx a UInt32 that can carry more bits, and both land in
// accessLevel. With 0x01 and 0x103 the result must be 0x103 in both orders; if the last answer
// simply won, the order with AccessLevelEx first would end at 0x01.
TEST(AttributeDecoder, AccessLevelExWinsOverAccessLevelInEitherOrder) {
    for (bool exFirst : {false, true}) {
        Fixture f;
        xq::DataValue level = answer(UA_Byte{0x01}, UA_TYPES_BYTE);
        xq::DataValue ex = answer(UA_UInt32{0x103}, UA_TYPES_UINT32);
        if (exFirst) {
            f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVELEX, ex);
            f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVEL, level);
        } else {
            f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVEL, level);
            f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVELEX, ex);
        }
        EXPECT_EQ(f.node.accessLevel, 0x103u) << (exFirst ? "AccessLevelEx first" : "AccessLevel first");
    }
    // Shares nothing with the fixtures of the loop, so this decoder has not seen an AccessLevelEx
    // yet and the Byte 0x03 is taken as it is.
    Fixture f;
    xq::DataValue level = answer(UA_Byte{0x03}, UA_TYPES_BYTE);
    f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVEL, level);
    EXPECT_EQ(f.node.accessLevel, 0x03u) << "without AccessLevelEx";

    // A node's AccessLevelEx says nothing of the next node's AccessLevel.
    xq::DataValue ex = answer(UA_UInt32{0x103}, UA_TYPES_UINT32);
    // From here the decoder has seen an AccessLevelEx for this node. The next node goes through
    // the same decoder, so what it remembers has to be tied to one node: otherwise the Byte 0x05
    // below would be ignored.
    f.decoder.decode(f.node, UA_ATTRIBUTEID_ACCESSLEVELEX, ex);
    ModelNode next;
    next.id = ModelNodeId("urn:plant", xq::NodeId(1, "Valve"));
    xq::DataValue nextLevel = answer(UA_Byte{0x05}, UA_TYPES_BYTE);
    f.decoder.decode(next, UA_ATTRIBUTEID_ACCESSLEVEL, nextLevel);
    EXPECT_EQ(next.accessLevel, 0x05u) << "the node after one with AccessLevelEx";
    EXPECT_EQ(f.node.accessLevel, 0x103u);
}

// The fixture knows two namespaces. Index 1 resolves to "urn:plant"; index 5 makes the lookup
// throw, and decode() must let that exception out instead of turning it into a warning.
TEST(AttributeDecoder, BrowseNameTakesTheServersNamespaceAndRefusesAnIndexBeyondIt) {
    Fixture f;
    xq::DataValue name = answer(UA_QUALIFIEDNAME(1, const_cast<char*>("FeedPump")), UA_TYPES_QUALIFIEDNAME);
    EXPECT_TRUE(f.decoder.decode(f.node, UA_ATTRIBUTEID_BROWSENAME, name));
    EXPECT_EQ(f.node.browseName, "FeedPump");
    EXPECT_EQ(f.node.browseNameNamespaceUri, NamespaceUri("urn:plant"));

    xq::DataValue beyond = answer(UA_QUALIFIEDNAME(5, const_cast<char*>("FeedPump")), UA_TYPES_QUALIFIEDNAME);
    // Caught by hand rather than with EXPECT_THROW, because the status code inside the exception
    // is checked too.
    try {
        f.decoder.decode(f.node, UA_ATTRIBUTEID_BROWSENAME, beyond);
        ADD_FAILURE() << "an index beyond the NamespaceArray was taken";
    } catch (xq::StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNOTFOUND);
    }
}

// decode() takes the answer by reference and may empty it, so a caller can't read a value from the
// answer afterwards.
TEST(AttributeDecoder, ValuesAndDefinitionsAreMovedOutOfTheAnswer) {
    Fixture f;
    xq::DataValue value = answer(UA_Double{42.5}, UA_TYPES_DOUBLE);
    EXPECT_TRUE(f.decoder.decode(f.node, UA_ATTRIBUTEID_VALUE, value));
    EXPECT_EQ(rawVariant(f.node.value).type, &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_EQ(*static_cast<UA_Double const*>(rawVariant(f.node.value).data), 42.5);
    // A variant without a type is empty. This is what tells a move from a copy, which would pass
    // the checks on the node as well.
    EXPECT_EQ(raw(value).value.type, nullptr) << "the answer keeps no second copy";
}

// Checks the mapping from a flat item number back to a node and an attribute. The expected list is
// built the long way here: node 0 has items 0 to 6, node 1 none, node 2 items 7 to 19 and node 3
// items 20 to 26, so first becomes 0, 7, 7, 20, 27.
TEST(AttributeItems, LayNodesOutCommonThenClassThenAccessAttributesWhereverTheLookupStarts) {
    // An Object, a node of namespace 0 (no items), a Variable and a Method, with access attributes.
    std::vector<UA_NodeClass> const classes{UA_NODECLASS_OBJECT, UA_NODECLASS_OBJECT, UA_NODECLASS_VARIABLE,
                                            UA_NODECLASS_METHOD};
    std::vector<bool> const ns0{false, true, false, false};
    std::vector<std::uint32_t> first;
    std::vector<std::pair<std::uint32_t, UA_AttributeId>> expected;
    std::uint32_t total = 0;
    for (std::uint32_t p = 0; p < classes.size(); ++p) {
        // Entered before the skip, so that a node without items still has its place: its start
        // equals that of the next node, and positions in first and classes stay in step.
        first.push_back(total);
        if (ns0[p]) continue;
        for (auto a : kCommonAttributes) expected.emplace_back(p, a);
        for (auto a : classAttributes(classes[p])) expected.emplace_back(p, a);
        for (auto a : kAccessAttributes) expected.emplace_back(p, a);
        total = static_cast<std::uint32_t>(expected.size());
    }
    // The closing entry gives the last node's range an end.
    first.push_back(total);
    // Three nodes with 4 common attributes, then 1, 7 and 1 of their class, then 2 access
    // attributes each: 27.
    ASSERT_EQ(total, 4u * 3 + 1 + 7 + 1 + 3 * 2);
    // Items 0 to 3 are the common ones, so item 4 is the first that depends on the class.
    EXPECT_EQ(expected[4].second, UA_ATTRIBUTEID_EVENTNOTIFIER);
    EXPECT_EQ(expected[7].first, 2u) << "the node of namespace 0 is skipped";

    auto const classOf = [&](std::uint32_t p) { return classes[p]; };
    // Passed in as the node to start looking from and set to the node that was found. One variable
    // runs through the whole loop, as in a pass that asks for its items in order.
    std::uint32_t hint = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(attributeItem(first, i, hint, classOf), expected[i]) << "in order, item " << i;
    // Now the start is mostly wrong. From node 3, item 0 needs a way back to node 0; from node 0,
    // item 26 needs a way forward across the empty node 1.
    for (std::uint32_t start : {0u, 2u, 3u}) {
        for (std::size_t i = expected.size(); i-- > 0;) {
            // Set anew for each item, because the lookup overwrites it.
            std::uint32_t from = start;
            EXPECT_EQ(attributeItem(first, i, from, classOf), expected[i]) << "from " << start << ", item " << i;
            EXPECT_EQ(from, expected[i].first);
        }
    }
}

// The sizes here feed the layout test above, which counts on 7 for a Variable.
TEST(AttributeItems, EveryClassAsksForItsOwnAttributes) {
    EXPECT_EQ(classAttributes(UA_NODECLASS_VARIABLE).size(), 7u);
    EXPECT_EQ(classAttributes(UA_NODECLASS_VARIABLETYPE).size(), 4u);
    EXPECT_EQ(
        classAttributes(UA_NODECLASS_REFERENCETYPE),
        (std::vector<UA_AttributeId>{UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_SYMMETRIC, UA_ATTRIBUTEID_INVERSENAME}));
    EXPECT_EQ(classAttributes(UA_NODECLASS_DATATYPE),
              (std::vector<UA_AttributeId>{UA_ATTRIBUTEID_ISABSTRACT, UA_ATTRIBUTEID_DATATYPEDEFINITION}));
    // A node of unknown class adds nothing of its own and is left with the common and access
    // attributes.
    EXPECT_TRUE(classAttributes(UA_NODECLASS_UNSPECIFIED).empty());
    EXPECT_EQ(attributeName(UA_ATTRIBUTEID_DISPLAYNAME), "DisplayName");
    // An id outside the known names gives a fallback text, so a warning can still be worded.
    EXPECT_EQ(attributeName(static_cast<UA_AttributeId>(99)), "Unknown");
}

}  // namespace
}  // namespace xq::torvan::model_export::detail
