// The text forms of SimpleAttributeOperand (the keys of an event's field map, event-filter fields)
// and AttributeOperand, printed and read back.
#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <open62541/types.h>

#include <initializer_list>
#include <string>

namespace xq {
namespace {

// Builds one operand for the tables below. The path elements are copied one by one because an
// initializer_list gives only const access to them, while push_back gets a temporary it can take
// over. Attribute and range default to Value and no range, so a row names them only when it
// departs from that.
SimpleAttributeOperand operand(NodeId type, std::initializer_list<QualifiedName> path,
                               std::uint32_t attribute = UA_ATTRIBUTEID_VALUE, char const* range = "") {
    SimpleAttributeOperand result;
    result.typeDefinitionId = std::move(type);
    for (QualifiedName const& element : path) result.browsePath.push_back(QualifiedName(element));
    result.attributeId = attribute;
    // An empty argument leaves indexRange default-constructed. same() compares this member through
    // UA_order, which can tell a null string from an empty one.
    if (*range != 0) result.indexRange = String(range);
    return result;
}

TEST(SimpleAttributeOperandText, PrintsTheFormsEventKeysUse) {
    NodeId const baseEvent(0, UA_NS0ID_BASEEVENTTYPE);
    struct Case {
        SimpleAttributeOperand operand;
        char const* text;
    };
    // The rows show what the text leaves out: a BaseEventType or null type, namespace 0 and the
    // Value attribute. Inside a name each reserved character gets a leading '&', so a/b.c#d&e
    // becomes a&/b&.c&#d&&e. With an empty path the attribute follows the type directly, as in
    // i=2782#NodeId.
    Case const cases[] = {
        {operand(baseEvent, {QualifiedName(0, "Severity")}), "/Severity"},
        {operand(NodeId(), {QualifiedName(0, "Message")}), "/Message"},
        {operand(baseEvent, {QualifiedName(2, "Tank"), QualifiedName(0, "Level")}), "/2:Tank/Level"},
        {operand(NodeId(1, 5000), {QualifiedName(1, "Temp")}, UA_ATTRIBUTEID_DISPLAYNAME),
         "ns=1;i=5000/1:Temp#DisplayName"},
        {operand(baseEvent, {QualifiedName(0, "Values")}, UA_ATTRIBUTEID_VALUE, "0:2"), "/Values[0:2]"},
        {operand(baseEvent, {QualifiedName(0, "a/b.c#d&e")}), "/a&/b&.c&#d&&e"},
        {operand(NodeId(0, UA_NS0ID_CONDITIONTYPE), {}, UA_ATTRIBUTEID_NODEID), "i=2782#NodeId"},
    };
    for (Case const& c : cases) EXPECT_EQ(simpleAttributeOperandText(c.operand), c.text);
}

// Compares every member by the stack's type description. Comparing texts would be weaker: a null
// type and BaseEventType print alike.
bool same(SimpleAttributeOperand const& a, SimpleAttributeOperand const& b) {
    return UA_order(&a, &b, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]) == UA_ORDER_EQ;
}

// Checks the round trip twice, as text and as structure. An operand with a null type has no place
// here, because its text reads back with BaseEventType as the type.
TEST(SimpleAttributeOperandText, ReadsBackWhatItPrints) {
    NodeId const baseEvent(0, UA_NS0ID_BASEEVENTTYPE);
    // The later rows are the hard ones: reserved characters in a name and in a string node id, the
    // highest namespace index 65535, a path with no elements, and attribute 99, which has no
    // standard name.
    SimpleAttributeOperand const operands[] = {
        operand(baseEvent, {QualifiedName(0, "Severity")}),
        operand(baseEvent, {QualifiedName(2, "Tank"), QualifiedName(0, "Level")}),
        operand(NodeId(1, 5000), {QualifiedName(1, "Temp")}, UA_ATTRIBUTEID_DISPLAYNAME),
        operand(baseEvent, {QualifiedName(0, "Values")}, UA_ATTRIBUTEID_VALUE, "0:2"),
        operand(baseEvent, {QualifiedName(0, "a/b.c#d&e<f>g!h[i]j:k"), QualifiedName(65535, "x y")}),
        operand(NodeId(1, String("My.Type/#[")), {QualifiedName(0, "F")}),
        operand(NodeId(0, UA_NS0ID_CONDITIONTYPE), {}, UA_ATTRIBUTEID_NODEID),
        operand(baseEvent, {QualifiedName(0, "x")}, 99),
    };
    for (SimpleAttributeOperand const& original : operands) {
        std::string const text = simpleAttributeOperandText(original);
        SCOPED_TRACE(text);
        SimpleAttributeOperand const parsed = parseSimpleAttributeOperand(text);
        EXPECT_EQ(simpleAttributeOperandText(parsed), text);
        EXPECT_TRUE(same(parsed, original));
    }
}

TEST(AttributeOperandText, PrintsAndReadsRelativePaths) {
    struct Case {
        char const* text;
        char const* printed;  // null: the text itself
    };
    // Rows with their own printed form show the normalisation: the start node i=85 and the Value
    // attribute are dropped, a needless escape as in "a& b" disappears, and 0: before a reference
    // type is removed. Inside the angle brackets '!' marks an inverse reference and '#' excludes
    // subtypes.
    Case const cases[] = {
        {"", nullptr},
        {"#Value", ""},
        {"i=85/Server", "/Server"},
        {"i=2253/ServerStatus.State#DisplayName", nullptr},
        {"<!HasComponent>Pump", nullptr},
        {"<#Aggregates>1:Pump[0:1]", nullptr},
        {"ns=2;s=Plant&/Area/2:Boiler", nullptr},
        {"/a& b", "/a b"},
        {"/a&[b.c", nullptr},
        {"<ns=1;i=5>x/<#!0:HierarchicalReferences>y", "<ns=1;i=5>x/<#!HierarchicalReferences>y"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        AttributeOperand const parsed = parseAttributeOperand(c.text);
        std::string const printed = attributeOperandText(parsed);
        EXPECT_EQ(printed, c.printed ? c.printed : c.text);
        // Reading the shortened text again must give the same structure, which proves that
        // normalising lost nothing.
        AttributeOperand const again = parseAttributeOperand(printed);
        EXPECT_EQ(UA_order(&parsed, &again, &UA_TYPES[UA_TYPES_ATTRIBUTEOPERAND]), UA_ORDER_EQ);
    }
}

// Ids 1 and 27 are the ends of the named range; 0 and 28 lie just outside and give an empty name,
// not an exception.
TEST(OperandText, NamesTheStandardAttributesOnly) {
    EXPECT_EQ(attributeIdName(1), "NodeId");
    EXPECT_EQ(attributeIdName(13), "Value");
    EXPECT_EQ(attributeIdName(27), "AccessLevelEx");
    EXPECT_EQ(attributeIdName(0), "");
    EXPECT_EQ(attributeIdName(28), "");
}

TEST(OperandText, RefusesUnreadableTextWithASentence) {
    struct Case {
        char const* text;
        char const* message;
    };
    // Each row breaks one rule, and the message quotes the offending part: for [[1]] the outer
    // brackets are taken off and [1] is reported. The last row is a readable relative path, but an
    // event field's browse path has no place for the '.' step.
    Case const cases[] = {
        {"/Severity#Colour", "Unknown attribute 'Colour'"},
        {"nonsense/Severity", "The node id 'nonsense' is not readable"},
        {"/70000:Name", "The namespace index in '/70000:Name' is above 65535"},
        {"/Values[0:1]x", "Unexpected text '[0:1]x' after the attribute"},
        {"/Values[[1]]", "The index range '[1]' is not readable"},
        {"/a&", "The relative path '/a&' ends with an escape character"},
        {"<NoSuchType>x", "The relative path '<NoSuchType>x' names an unknown reference type"},
        {"/Server.State", "The event field '/Server.State' may only use '/' steps in its path"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)parseSimpleAttributeOperand(c.text);
            // ADD_FAILURE records the miss without leaving the loop, so the remaining rows still
            // run.
            ADD_FAILURE() << "parsed";
        } catch (StatusCodeException const& failure) {
            EXPECT_EQ(failure.code(), UA_STATUSCODE_BADDECODINGERROR);
            EXPECT_EQ(failure.message(), c.message);
        }
    }
    // A name of digits alone is a name, not a namespace index.
    EXPECT_EQ(parseSimpleAttributeOperand("/70000").browsePath[0].name.toStdString(), "70000");
}

}  // namespace
}  // namespace xq
