// The WHERE query language: texts that parse, print and read back as the same filter; texts
// that fail with their exact message and position; the rules every where clause keeps; and
// the compilation of visual block trees.
#include "monitoring/where_language.hpp"
#include "monitoring/where_printer.hpp"

#include "filter_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xq::torvan::eventfilter {
namespace {

using namespace test;

// Each row goes from text to filter, to text, to filter, to text. The second filter must equal the
// first and the second printing must repeat the first, so the printed form is a fixed point.
TEST(WhereQuery, TextsParsePrintAndReadBackAsTheSameFilter) {
    struct Case {
        char const* text;
        // Counts operators only, as fields and literals are operands inside an element. A
        // comparison joined by AND to an OFTYPE gives the AND and its two sides, 3.
        std::size_t elements;
        char const* printed;  // the canonical text, when the row pins it
    };
    // The UaType numbers are OPC UA built-in type ids: a bare 500 reads as Int32 (6), 2.5 as
    // Double (11), quoted text as String (12) and true as Boolean (1). A JSON literal keeps the
    // type it states, so UaType 5 stays UInt16. In the $e0 row, $e2 is used twice but stored once,
    // hence 3 elements, and the printer uses names because plain nesting cannot show a shared
    // element. $f names a bare field, which is no element, so it is put in place and that row
    // counts 1.
    Case const cases[] = {
        {"/Severity GREATERTHAN 500", 1, "(/Severity GREATERTHAN {\"UaType\":6,\"Value\":500})"},
        {"(/Severity GREATERTHANOREQUAL 500) AND (OFTYPE i=2041)", 3,
         "((/Severity GREATERTHANOREQUAL {\"UaType\":6,\"Value\":500}) AND (OFTYPE "
         "{\"UaType\":17,\"Value\":\"i=2041\"}))"},
        {"NOT ISNULL /Message", 2, "(NOT (ISNULL /Message))"},
        {"/Severity BETWEEN [100, 200]", 1,
         "(/Severity BETWEEN [{\"UaType\":6,\"Value\":100}, {\"UaType\":6,\"Value\":200}])"},
        {"/SourceName INLIST [\"Boiler\"]", 1, "(/SourceName INLIST [{\"UaType\":12,\"Value\":\"Boiler\"}])"},
        {"/SourceName INLIST [\"Boiler\", \"Pump\", \"Valve\"]", 1, nullptr},
        {"/Message LIKE \"%Alarm [0-9]%\"", 1, nullptr},
        {"(/Severity BITWISEAND 3) EQUALS 1", 2, nullptr},
        {"(/Flags BITWISEOR 1) EQUALS 3", 2, nullptr},
        {"(/Value CAST i=6) EQUALS 5", 2, nullptr},
        {"ns=1;i=5000/1:Temp/Sensor[0:1] GREATERTHAN 2.5", 1,
         "(ns=1;i=5000/1:Temp/Sensor[0:1] GREATERTHAN {\"UaType\":11,\"Value\":2.5})"},
        {"ISNULL i=2782#NodeId", 1, "(ISNULL i=2782#NodeId)"},
        {"ISNULL ns=1;i=5#Value", 1, "(ISNULL ns=1;i=5#Value)"},
        {"ISNULL #Value", 1, "(ISNULL #Value)"},
        {"ISNULL i=0/Severity", 1, "(ISNULL i=0/Severity)"},
        {"/My%20Field&%2ex&%21y%25z%28%2c%29 EQUALS true", 1,
         "(/My%20Field&%2ex&%21y%25z%28%2c%29 EQUALS {\"UaType\":1,\"Value\":true})"},
        {"ns=1;s=My&.Type/F EQUALS 1", 1, "(ns=1;s=My&%2eType/F EQUALS {\"UaType\":6,\"Value\":1})"},
        {"ISNULL ns=1;s=a&]b%20%28c%29/F", 1, "(ISNULL ns=1;s=a&]b%20%28c%29/F)"},
        {"/severity greaterThan 1\n  and\n  ofType i=2041", 3, nullptr},
        {"/Severity EQUALS {\"UaType\":5,\"Value\":500}", 1, "(/Severity EQUALS {\"UaType\":5,\"Value\":500})"},
        {"/Time GREATERTHAN {\"UaType\":13,\"Value\":\"2024-01-01T00:00:00Z\"}", 1, nullptr},
        {"/Count EQUALS 3000000000 OR /Count EQUALS -5 OR /Ratio LESSTHAN 1e3", 5, nullptr},
        {"((((/a EQUALS 1))))", 1, "(/a EQUALS {\"UaType\":6,\"Value\":1})"},
        {"$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (/Message LIKE \"a\")", 3,
         "$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (/Message LIKE {\"UaType\":12,\"Value\":\"a\"})"},
        {"$top FOR $high := (/Severity GREATERTHAN 10), $top := ($high OR (NOT $high))", 3, nullptr},
        {"$c FOR $c := ($f EQUALS 1), $f := /Severity", 1, "(/Severity EQUALS {\"UaType\":6,\"Value\":1})"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        xq::ContentFilter const parsed = parseWhere(c.text);
        EXPECT_EQ(parsed.elements.size, c.elements);
        std::string const printed = printWhere(parsed);
        // A null `printed` leaves the exact wording open; the round trip below still applies.
        if (c.printed) {
            EXPECT_EQ(printed, c.printed);
        }
        xq::ContentFilter const again = parseWhere(printed);
        EXPECT_TRUE(test::same(parsed, again)) << printed;
        EXPECT_EQ(printWhere(again), printed);
    }
}

// Positions count from 1, and an error at the end of the text points one column past the last
// character: `/Severity GREATERTHAN` has 21 characters and reports column 22.
TEST(WhereQuery, SyntaxErrorsNameWhatAndWhere) {
    struct Case {
        std::string text;
        std::string message;
    };
    Case const cases[] = {
        {"/Severity GREATERTHAN", "Expected an operand, found end of text at line 1, column 22"},
        {"(/a EQUALS 1", "Expected ')', found end of text at line 1, column 13"},
        {"/a EQUALS 1 /b", "Unexpected '/b' after the condition at line 1, column 13"},
        {"Severity EQUALS 1",
         "Unknown word 'Severity'; event fields begin with '/', such as /Severity at line 1, column 1"},
        {"/a EQUALS \"abc", "The string literal has no closing '\"' at line 1, column 11"},
        {"/a EQUALS {\"UaType\":6,\"Value\":\"x\"}",
         "The JSON literal is not a valid value (BadDecodingError (0x80070000)) at line 1, column 11"},
        {"/a EQUALS {\"UaType\":6", "The JSON literal has no closing '}' at line 1, column 11"},
        {"/a EQUALS 99999999999999999999", "The number '99999999999999999999' is out of range at line 1, column 11"},
        {"/a#Colour EQUALS 1", "Invalid event field '/a#Colour': Unknown attribute 'Colour' at line 1, column 1"},
        {"OFTYPE ns=x;i=1", "Invalid node id 'ns=x;i=1' at line 1, column 8"},
        {"/a BETWEEN 1, 2", "Expected '[' after BETWEEN at line 1, column 12"},
        {"/a INLIST [1, 2", "Expected ',' or ']', found end of text at line 1, column 16"},
        {"$x FOR $x = (ISNULL /a)", "Unexpected character '=' at line 1, column 11"},
        {"$x FOR $y := (ISNULL /a)", "$x is not defined after FOR at line 1, column 1"},
        {"$x FOR $x := (NOT $x)", "The definition of $x refers to itself at line 1, column 19"},
        {"$x FOR $x := (ISNULL /a), $x := (ISNULL /b)", "The name $x is defined twice at line 1, column 27"},
        {"/a EQUALS 1 FOR", "Expected a definition such as $name := (...) at line 1, column 16"},
        {"/Severity",
         "The condition must be an operator expression such as (/Severity GREATERTHAN 500), not a single operand "
         "at line 1, column 1"},
        {"/a EQUALS 1\nAND\n  (/b EQUALS", "Expected an operand, found end of text at line 3, column 13"},
        {"/\xC3\x84 EQUALS 1 )", "Unexpected ')' after the condition at line 1, column 13"},
        {"/a EQUALS $", "Expected a name after '$' at line 1, column 11"},
        {"/a EQUALS 1 ; 2", "Unexpected character ';' at line 1, column 13"},
        {"/a EQUALS 1 \xC3\xA9", "Unexpected character '\xC3\xA9' at line 1, column 13"},
        {"/a%FF:b EQUALS 1", "Invalid event field '/a%FF:b': The relative path '/a\xEF\xBF\xBD:b' has an unescaped ':' "
                             "in a name at line 1, "
                             "column 1"},
        {"/x EQUALS /" + std::string(38, 'a') +
             "\xC3\xA9"
             "b#Colour",
         "Invalid event field '/" + std::string(38, 'a') + "...': Unknown attribute 'Colour' at line 1, column 11"},
        {std::string(300, '(') + "/a EQUALS 1" + std::string(300, ')'),
         "The condition nests too deeply at line 1, column 258"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        test::Thrown const thrown = thrownBy([&] { (void)parseWhere(c.text); });
        // ASSERT ends the whole test at the first text that parses, as there is then no error to
        // compare; the trace names the row.
        ASSERT_TRUE(thrown.thrown);
        // Syntax errors carry this status, unlike the broken rules in the next test, which carry
        // 0.
        EXPECT_EQ(thrown.status, UA_STATUSCODE_BADCONTENTFILTERINVALID);
        EXPECT_EQ(thrown.message, c.message);
    }
}

// Here the text can be read but the resulting filter, or the size of the text, breaks a rule. The
// answer is then a bare sentence without status, position or detail.
TEST(WhereQuery, RulesAndLimitsAnswerWithTheirSentences) {
    struct Case {
        std::string text;
        char const* message;
    };
    std::string orChain;  // 32 comparisons and 31 ORs: 63 elements
    for (int i = 0; i < 32; ++i) orChain += (i ? " OR " : "") + std::string("/a EQUALS ") + std::to_string(i);
    // RELATEDTO and INVIEW are words the language knows, so they get past the syntax and are
    // refused as operators. Two NOTs on the chain make 63 + 2 = 65 elements, one over the limit.
    // The blank text of 65537 bytes is refused for its length, although an empty text is accepted
    // below.
    Case const cases[] = {
        {"OFTYPE \"BaseEventType\"", "OfType requires a scalar NodeId operand"},
        {"(/a CAST 5) EQUALS 1", "Cast requires a scalar NodeId or ExpandedNodeId type operand"},
        {"/a BITWISEAND 1", "The top-level condition must return Boolean"},
        {"/a RELATEDTO /b", "Operator is not permitted in an EventFilter"},
        {"INVIEW i=85", "Operator is not permitted in an EventFilter"},
        {"i=2253/ServerStatus.State EQUALS 1", "Unsupported event filter operand"},
        {"NOT NOT (" + orChain + ")", "At most 64 filter elements are allowed"},
        {std::string(65537, ' '), "Where expression exceeds 64 KB"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        test::Thrown const thrown = thrownBy([&] { (void)parseWhere(c.text); });
        ASSERT_TRUE(thrown.thrown);
        EXPECT_EQ(thrown.status, 0u);
        EXPECT_EQ(thrown.message, c.message);
        EXPECT_EQ(thrown.detail, "");
    }
    // One NOT makes 63 + 1 = 64, the largest count accepted.
    EXPECT_EQ(parseWhere("NOT (" + orChain + ")").elements.size, 64u);
    EXPECT_EQ(parseWhere("").elements.size, 0u);

    std::string exact = "/a EQUALS 1";
    // Spaces pad the text to exactly 65536 bytes: the length limit is inclusive, and trailing
    // blanks add nothing to the filter.
    exact.resize(65536, ' ');
    EXPECT_EQ(parseWhere(exact).elements.size, 1u);

    // The field check's own status passes through.
    EXPECT_EQ(thrownBy([] { (void)parseWhere("/a#DisplayName[0:1] EQUALS 1"); }).status,
              UA_STATUSCODE_BADINDEXRANGENODATA);
}

TEST(ValidateWhere, ChecksReferencesOperandsAndTheTopLevel) {
    auto const equals = [] { return element(UA_FILTEROPERATOR_EQUALS, {field("/a"), literal(xq::Variant(1))}); };
    struct Case {
        xq::ContentFilter filter;
        char const* message;  // "" for a valid filter
    };
    std::vector<xq::ExtensionObject> list65;
    for (int i = 0; i < 65; ++i) list65.push_back(literal(xq::Variant(i)));
    // The first operand of INLIST is the value looked up, so 64 operands are that value and 63
    // candidates. One more is refused.
    std::vector<xq::ExtensionObject> list64(list65.begin(), list65.end() - 1);
    // This operand kind differs from the simple attribute operand used for event fields, and the
    // check refuses it even for a plain path.
    xq::ExtensionObject attributeOperand;
    attributeOperand.set(xq::parseAttributeOperand("/a"));
    // Demanding later elements rules out loops: ref(0) in element 0 points at itself, and in the
    // pair that goes 0 to 1 to 0 the second reference runs backwards. ref(7) among five elements,
    // 0 to 4, has no target and gets a different sentence. A bitwise operator is accepted below
    // EQUALS but not at the top, where the result must be Boolean. Cast accepts a field as its
    // type operand, whereas the literal 5 was refused in the test above. 18 is one past BitwiseOr,
    // 17, the last operator of the standard.
    Case cases[] = {
        {filterOf({element(UA_FILTEROPERATOR_NOT, {ref(0)})}), "Filter references must point to later elements"},
        {filterOf({element(UA_FILTEROPERATOR_NOT, {ref(1)}), element(UA_FILTEROPERATOR_NOT, {ref(0)})}),
         "Filter references must point to later elements"},
        {filterOf({element(UA_FILTEROPERATOR_NOT, {ref(7)}), equals(), equals(), equals(), equals()}),
         "Invalid filter element reference"},
        {filterOf({element(UA_FILTEROPERATOR_EQUALS, {ref(1), literal(xq::Variant(1))}),
                   element(UA_FILTEROPERATOR_BITWISEAND, {field("/a"), literal(xq::Variant(1))})}),
         ""},
        {filterOf({element(UA_FILTEROPERATOR_BITWISEOR, {field("/a"), literal(xq::Variant(1))})}),
         "The top-level condition must return Boolean"},
        {filterOf({element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant("x"))})}),
         "OfType requires a scalar NodeId operand"},
        {filterOf({element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant(xq::NodeId(0, 2041)))})}), ""},
        {filterOf({element(UA_FILTEROPERATOR_EQUALS, {ref(1), literal(xq::Variant(1))}),
                   element(UA_FILTEROPERATOR_CAST, {field("/a"), field("/b")})}),
         ""},
        {filterOf({element(UA_FILTEROPERATOR_INLIST, {field("/a")})}),
         "Incomplete condition: check the number of operands"},
        {filterOf({element(UA_FILTEROPERATOR_INLIST, std::move(list64))}), ""},
        {filterOf({element(UA_FILTEROPERATOR_INLIST, std::move(list65))}),
         "Incomplete condition: check the number of operands"},
        {filterOf({element(UA_FILTEROPERATOR_AND, {ref(1), ref(2), ref(3)}), equals(), equals(), equals()}),
         "Incomplete condition: check the number of operands"},
        {filterOf({element(UA_FILTEROPERATOR_EQUALS, {std::move(attributeOperand), literal(xq::Variant(1))})}),
         "Unsupported event filter operand"},
        {filterOf({element(UA_FILTEROPERATOR_ISNULL, {xq::ExtensionObject()})}), "Unsupported event filter operand"},
        {filterOf({element(static_cast<UA_FilterOperator>(18), {field("/a")})}),
         "Operator is not permitted in an EventFilter"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        test::Thrown const thrown = thrownBy([&] { validateWhere(c.filter, nullptr); });
        EXPECT_EQ(thrown.message, c.message);
    }

    std::vector<xq::ContentFilterElement> many;
    for (int i = 0; i < 65; ++i) many.push_back(equals());
    xq::ContentFilter tooMany = filterOf(std::move(many));
    EXPECT_EQ(thrownBy([&] { validateWhere(tooMany, nullptr); }).message, "At most 64 filter elements are allowed");
    // At 64 the filter passes, even though elements 1 to 63 are referred to by no other element.
    tooMany.elements.pop_back();
    EXPECT_FALSE(thrownBy([&] { validateWhere(tooMany, nullptr); }).thrown);

    // Element ids name the element where the error arose, the innermost first.
    xq::ContentFilter const nested = filterOf(
        {element(UA_FILTEROPERATOR_NOT, {ref(1)}), element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant(5))})});
    // The ids run parallel to the elements: the bad OfType is element 1, so "inner" is named
    // rather than the NOT that refers to it.
    std::vector<std::string> const ids{"outer", "inner"};
    EXPECT_EQ(thrownBy([&] { validateWhere(nested, &ids); }).detail, "inner");
    // With no id for element 1, the name falls back to the element that refers to it, "outer".
    std::vector<std::string> const shortIds{"outer"};
    EXPECT_EQ(thrownBy([&] { validateWhere(nested, &shortIds); }).detail, "outer");
}

std::shared_ptr<WhereNode> block(std::string id, UA_FilterOperator op, std::vector<WhereOperand> operands) {
    auto node = std::make_shared<WhereNode>();
    node->id = std::move(id);
    node->filterOperator = op;
    node->operands = std::move(operands);
    return node;
}

std::shared_ptr<WhereNode> comparison(std::string id) {
    return block(std::move(id), UA_FILTEROPERATOR_EQUALS,
                 {WhereOperand::fieldOperand(xq::parseSimpleAttributeOperand("/Severity")),
                  WhereOperand::literal(xq::Variant(1))});
}

TEST(CompileWhere, ChainsAndOrAndNamesTheBlockOfEveryElement) {
    // The leftover entry shows that compileWhere replaces the list instead of adding to it, even
    // for a null root.
    std::vector<std::string> ids{"stale"};
    EXPECT_EQ(compileWhere(nullptr, ids).elements.size, 0u);
    EXPECT_TRUE(ids.empty());

    auto const root = block("R", UA_FILTEROPERATOR_AND,
                            {WhereOperand::expression(comparison("a")), WhereOperand::expression(comparison("b")),
                             WhereOperand::expression(comparison("c")), WhereOperand::expression(comparison("d"))});
    xq::ContentFilter const compiled = compileWhere(root, ids);
    // A filter's AND takes two operands, so four conditions need 4 - 1 = 3 AND elements, which
    // share the id "R" because they come from one block. Each AND is followed by its left operand
    // and then its right one, giving 7 elements.
    EXPECT_EQ(ids, (std::vector<std::string>{"R", "a", "R", "b", "R", "c", "d"}));
    xq::ContentFilter const expected = filterOf({
        element(UA_FILTEROPERATOR_AND, {ref(1), ref(2)}),
        element(UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal(xq::Variant(1))}),
        element(UA_FILTEROPERATOR_AND, {ref(3), ref(4)}),
        element(UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal(xq::Variant(1))}),
        element(UA_FILTEROPERATOR_AND, {ref(5), ref(6)}),
        element(UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal(xq::Variant(1))}),
        element(UA_FILTEROPERATOR_EQUALS, {field("/Severity"), literal(xq::Variant(1))}),
    });
    EXPECT_TRUE(test::same(compiled, expected));
}

TEST(CompileWhere, RefusesWhatTheTreeCannotHoldNamingTheBlock) {
    // Built from the inside out: eight NOT blocks, level8 to level1, go around this leaf, which
    // puts it on the ninth level, one too deep.
    std::shared_ptr<WhereNode> deep = comparison("level9");
    for (int level = 8; level >= 1; --level) {
        deep = block("level" + std::to_string(level), UA_FILTEROPERATOR_NOT, {WhereOperand::expression(deep)});
    }
    auto badField = xq::parseSimpleAttributeOperand("/a");
    // Attribute ids start at 1, so 0 names no attribute.
    badField.attributeId = 0;
    std::vector<WhereOperand> sixtyFive;
    for (int i = 0; i < 65; ++i) sixtyFive.push_back(WhereOperand::literal(xq::Variant(i)));
    std::vector<WhereOperand> chain;
    // An OR of 33 comparisons needs 32 OR elements, 65 in total. Left operands are laid out first,
    // so c32 is the 65th element and the block that is named.
    for (int i = 0; i < 33; ++i) chain.push_back(WhereOperand::expression(comparison("c" + std::to_string(i))));
    struct Case {
        std::shared_ptr<WhereNode> root;
        char const* message;
        char const* detail;
    };
    // A missing child has no id of its own, so its parent "n" is named. Ids must be unique between
    // parent and child too, and an empty id is refused with the same sentence. Row "o" expects no
    // error: its BitwiseAnd sits under a NOT, while row "b" has the same operator at the top and
    // is refused.
    Case const cases[] = {
        {deep, "Visual conditions are limited to eight levels", "level9"},
        {block("x", UA_FILTEROPERATOR_AND,
               {WhereOperand::expression(comparison("x")), WhereOperand::expression(comparison("y"))}),
         "Duplicate block identity", "x"},
        {comparison(""), "Duplicate block identity", ""},
        {block("n", UA_FILTEROPERATOR_NOT, {WhereOperand::expression(nullptr)}), "Missing nested condition", "n"},
        {block("f", UA_FILTEROPERATOR_ISNULL, {WhereOperand::fieldOperand(badField)}), "Invalid event field", "f"},
        {block("t", UA_FILTEROPERATOR_OFTYPE, {WhereOperand::literal(xq::Variant("x"))}),
         "OfType requires a scalar NodeId operand", "t"},
        {block("o", UA_FILTEROPERATOR_NOT,
               {WhereOperand::expression(
                   block("top", UA_FILTEROPERATOR_BITWISEAND,
                         {WhereOperand::literal(xq::Variant(1)), WhereOperand::literal(xq::Variant(1))}))}),
         "", ""},
        {block("b", UA_FILTEROPERATOR_BITWISEAND,
               {WhereOperand::literal(xq::Variant(1)), WhereOperand::literal(xq::Variant(1))}),
         "The top-level condition must return Boolean", "b"},
        {block("l", UA_FILTEROPERATOR_INLIST, std::move(sixtyFive)),
         "Incomplete condition: check the number of operands", "l"},
        {block("v", UA_FILTEROPERATOR_INVIEW, {WhereOperand::literal(xq::Variant(1))}),
         "Operator is not permitted in an EventFilter", "v"},
        {block("or", UA_FILTEROPERATOR_OR, std::move(chain)), "At most 64 filter elements are allowed", "c32"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> ids;
        test::Thrown const thrown = thrownBy([&] { (void)compileWhere(c.root, ids); });
        EXPECT_EQ(thrown.message, c.message);
        EXPECT_EQ(thrown.detail, c.detail);
    }
}

}  // namespace
}  // namespace xq::torvan::eventfilter
