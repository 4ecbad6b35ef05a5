// The text form of select clauses, used as the keys of an event's field map.
#include <xq/subscriptions/simple_attribute_operand_text.hpp>

#include <gtest/gtest.h>

#include <open62541/types.h>

#include <initializer_list>

namespace xq {
namespace {

// Fills an operand from its parts. The elements are copied because an initializer_list exposes
// them as const.
SimpleAttributeOperand operand(NodeId type, std::initializer_list<QualifiedName> path,
                               std::uint32_t attribute = UA_ATTRIBUTEID_VALUE, char const* range = "") {
    SimpleAttributeOperand result;
    result.typeDefinitionId = std::move(type);
    for (QualifiedName const& element : path) result.browsePath.push_back(QualifiedName(element));
    result.attributeId = attribute;
    // The range is assigned even when the argument is empty; the test below compares printed text
    // only, and no brackets are expected for such a range.
    result.indexRange = String(range);
    return result;
}

TEST(SimpleAttributeOperandText, PrintsTheFormsEventKeysUse) {
    NodeId const baseEvent(0, UA_NS0ID_BASEEVENTTYPE);
    struct Case {
        SimpleAttributeOperand operand;
        char const* text;
    };
    // BaseEventType and a null type both print without a prefix, while ns=1;i=5000 is written out.
    // Namespace 0 and the Value attribute are omitted too, so 2:Tank then 0:Level gives
    // /2:Tank/Level.
    Case const cases[] = {
        {operand(baseEvent, {QualifiedName(0, "Severity")}), "/Severity"},
        {operand(NodeId(), {QualifiedName(0, "Message")}), "/Message"},
        {operand(baseEvent, {QualifiedName(2, "Tank"), QualifiedName(0, "Level")}), "/2:Tank/Level"},
        {operand(NodeId(1, 5000), {QualifiedName(1, "Temp")}, UA_ATTRIBUTEID_DISPLAYNAME), "ns=1;i=5000/1:Temp#DisplayName"},
        {operand(baseEvent, {QualifiedName(0, "Values")}, UA_ATTRIBUTEID_VALUE, "0:2"), "/Values[0:2]"},
        {operand(baseEvent, {QualifiedName(0, "a/b.c#d&e")}), "/a&/b&.c&#d&&e"},
        {operand(NodeId(0, UA_NS0ID_CONDITIONTYPE), {}, UA_ATTRIBUTEID_NODEID), "i=2782#NodeId"},
    };
    for (Case const& c : cases) EXPECT_EQ(simpleAttributeOperandText(c.operand), c.text);
}

}  // namespace
}  // namespace xq
