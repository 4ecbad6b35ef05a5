// Printing a ContentFilter as query text and projecting it into visual blocks.
#include "monitoring/where_language.hpp"
#include "monitoring/where_printer.hpp"

#include "filter_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xq::torvan::eventfilter {
namespace {

using namespace test;

// Builds a nesting exactly `count` levels deep: count - 1 Nots, element i pointing at element i +
// 1, closed by one IsNull. notChain(3) is Not -> 1, Not -> 2, IsNull /a. The loop tests i + 1 <
// count because count - 1 would wrap around for zero.
xq::ContentFilter notChain(std::size_t count) {
    std::vector<xq::ContentFilterElement> elements;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        elements.push_back(element(UA_FILTEROPERATOR_NOT, {ref(static_cast<std::uint32_t>(i + 1))}));
    }
    elements.push_back(element(UA_FILTEROPERATOR_ISNULL, {field("/a")}));
    return filterOf(std::move(elements));
}

TEST(PrintWhere, WritesEveryOperatorFormAndField) {
    // An empty filter maps to the empty text and the null tree, the same two inputs that
    // parseWhere and compileWhere turn into an empty filter.
    EXPECT_EQ(printWhere({}), "");
    EXPECT_EQ(projectWhere({}), nullptr);

    xq::SimpleAttributeOperand otherType = xq::parseSimpleAttributeOperand("ns=2;i=7/2:Tank/Level");
    xq::ExtensionObject typed;
    typed.set(std::move(otherType));
    struct Case {
        xq::ContentFilter filter;
        char const* text;
    };
    // Texts are compared exactly, spacing included. In the last case elements 0 and 1 both refer
    // to element 2, so the text switches from nested parentheses to FOR names; each name carries
    // its element index, and the operand order ($e2 before $e1) is kept.
    Case const cases[] = {
        {filterOf({element(UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal(xq::Variant(5))})}),
         "(/Severity EQUALS {\"UaType\":6,\"Value\":5})"},
        {filterOf({element(UA_FILTEROPERATOR_ISNULL, {std::move(typed)})}), "(ISNULL ns=2;i=7/2:Tank/Level)"},
        {filterOf({element(UA_FILTEROPERATOR_ISNULL, {field("/a&.b&!c")})}), "(ISNULL /a&%2eb&%21c)"},
        {filterOf(
             {element(UA_FILTEROPERATOR_BETWEEN, {field("/a"), literal(xq::Variant(1)), literal(xq::Variant(2))})}),
         "(/a BETWEEN [{\"UaType\":6,\"Value\":1}, {\"UaType\":6,\"Value\":2}])"},
        {filterOf({element(UA_FILTEROPERATOR_INLIST, {field("/a"), literal(xq::Variant(1))})}),
         "(/a INLIST [{\"UaType\":6,\"Value\":1}])"},
        // Element 2 is reached from nowhere and left out.
        {filterOf({element(UA_FILTEROPERATOR_NOT, {ref(1)}), element(UA_FILTEROPERATOR_ISNULL, {field("/a")}),
                   element(UA_FILTEROPERATOR_ISNULL, {field("/b")})}),
         "(NOT (ISNULL /a))"},
        {filterOf({element(UA_FILTEROPERATOR_AND, {ref(2), ref(1)}), element(UA_FILTEROPERATOR_NOT, {ref(2)}),
                   element(UA_FILTEROPERATOR_ISNULL, {field("/a")})}),
         "$e0 FOR $e0 := ($e2 AND $e1), $e1 := (NOT $e2), $e2 := (ISNULL /a)"},
    };
    // All cases share one EXPECT line, so the trace with the expected text is what tells a failing
    // case from the others.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(printWhere(c.filter), c.text);
    }
}

TEST(PrintWhere, RefusesTextThatWouldReadBackAsAnotherFilter) {
    // Invalid UTF-8 is written as U+FFFD, which reads back as another string.
    xq::ContentFilter const filter =
        filterOf({element(UA_FILTEROPERATOR_EQUALS, {field("/Message"), literal(xq::Variant(std::string("a\xFF")))})});
    EXPECT_EQ(thrownBy([&] { (void)printWhere(filter); }).message, "Query conversion would change the filter");
    // An Objects-folder type definition prints like BaseEventType and reads back as it.
    xq::ContentFilter const objects = filterOf({element(UA_FILTEROPERATOR_ISNULL, {field("i=85/a")})});
    EXPECT_EQ(thrownBy([&] { (void)printWhere(objects); }).message, "Query conversion would change the filter");
}

TEST(ProjectWhere, FlattensChainsAndRefusesSharingAndDepth) {
    // And(c20, e1), e1 = And(c21, e2), ..., e19 = And(c39, c40): a chain of 20 binary Ands.
    std::vector<xq::ContentFilterElement> ands;
    // Elements 0 to 18 pair leaf 20 + i with the next And; element 19 closes the chain with leaves
    // 39 and 40. The 21 IsNull leaves therefore have to occupy indices 20 to 40.
    for (std::uint32_t i = 0; i < 19; ++i) ands.push_back(element(UA_FILTEROPERATOR_AND, {ref(20 + i), ref(i + 1)}));
    ands.push_back(element(UA_FILTEROPERATOR_AND, {ref(39), ref(40)}));
    for (std::uint32_t i = 0; i < 21; ++i) ands.push_back(element(UA_FILTEROPERATOR_ISNULL, {field("/a")}));
    xq::ContentFilter const chain = filterOf(std::move(ands));
    std::shared_ptr<WhereNode> const flat = projectWhere(chain);
    // The fatal ASSERT forms stop the test here and at the size check, before a null pointer or a
    // missing operand would be dereferenced below.
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->id, "q0");
    EXPECT_EQ(flat->filterOperator, UA_FILTEROPERATOR_AND);
    // Twenty binary Ands have 40 operand slots, 19 of which link to the next And, which leaves 21
    // real operands in one block.
    ASSERT_EQ(flat->operands.size(), 21u);
    EXPECT_EQ(flat->operands[0].node->id, "q20");
    EXPECT_EQ(flat->operands[20].node->id, "q40");

    // Nine levels, eight Nots and the IsNull, still print; the depth limit concerns only the
    // visual form. The next two checks pin its boundary: nine levels are refused, eight pass.
    EXPECT_EQ(printWhere(notChain(9)).substr(0, 10), "(NOT (NOT ");
    EXPECT_EQ(thrownBy([] { (void)projectWhere(notChain(9)); }).message,
              "This query exceeds the visual editor's eight-level limit");
    EXPECT_NE(projectWhere(notChain(8)), nullptr);

    // Element 2 is an operand of both element 0 and element 1, which a tree with one parent for
    // each block cannot express.
    xq::ContentFilter const shared =
        filterOf({element(UA_FILTEROPERATOR_AND, {ref(1), ref(2)}), element(UA_FILTEROPERATOR_NOT, {ref(2)}),
                  element(UA_FILTEROPERATOR_ISNULL, {field("/a")})});
    EXPECT_EQ(thrownBy([&] { (void)projectWhere(shared); }).message,
              "This query shares subexpressions; keep it in Query mode to preserve those references");

    // Blocks keep the element index as their id; a projected tree compiles to the same filter.
    xq::ContentFilter const mixed =
        filterOf({element(UA_FILTEROPERATOR_OR, {ref(1), ref(3)}), element(UA_FILTEROPERATOR_NOT, {ref(2)}),
                  element(UA_FILTEROPERATOR_ISNULL, {field("/a")}),
                  element(UA_FILTEROPERATOR_EQUALS, {field("/b"), literal(xq::Variant(2))})});
    // The elements of `mixed` are numbered depth first (Or 0, Not 1, IsNull 2, Equals 3), the
    // order in which compileWhere hands out indices. With another numbering the compiled filter
    // would have its elements in different places and the comparison below would fail.
    std::shared_ptr<WhereNode> const tree = projectWhere(mixed);
    EXPECT_EQ(tree->operands[1].node->id, "q3");
    EXPECT_EQ(tree->operands[0].node->operands[0].node->id, "q2");
    std::vector<std::string> ids;
    EXPECT_TRUE(test::same(compileWhere(tree, ids), mixed));
    EXPECT_EQ(ids, (std::vector<std::string>{"q0", "q1", "q2", "q3"}));
}

}  // namespace
}  // namespace xq::torvan::eventfilter
