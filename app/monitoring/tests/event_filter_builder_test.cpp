// Building the EventFilter of an event item and the limits every filter and field is held to.
#include "monitoring/event_filter_builder.hpp"

#include "filter_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xq::torvan::eventfilter {
namespace {

using namespace test;

// Compares filters made by build and combineAnd with filters written out element by element, and
// checks which input is refused. A where clause is a flat list whose elements point at one another
// by index, so joining two clauses means moving those indexes, and the expected lists spell out
// where each one lands. Refusals go through thrownBy, which runs the call and yields the status to
// compare. The same bound returns in several tests: 64 select clauses, browse names or where
// elements pass, and 65 do not. The tests share constant input only, so their order does not
// matter.
xq::NodeId const kBaseEventType(0, UA_NS0ID_BASEEVENTTYPE);

// The left operand expected in the severity comparison. It is assembled member by member instead
// of being parsed from a path, so the expectation does not lean on the path parser. No index range
// is set.
xq::ExtensionObject severityField() {
    xq::SimpleAttributeOperand severity;
    severity.typeDefinitionId = kBaseEventType;
    severity.browsePath.push_back(xq::QualifiedName(0, "Severity"));
    severity.attributeId = UA_ATTRIBUTEID_VALUE;
    xq::ExtensionObject operand;
    operand.set(std::move(severity));
    return operand;
}

// The order matters to whoever reads the events, since event fields arrive in select clause order:
// the two paths take positions 0 and 1, and the clause of the base moves to 2. Severity 0 adds no
// comparison, so the where clause is the lone OfType element without an And around it.
TEST(BuildEventFilter, PutsFieldPathsFirstAndTheEventTypeInTheWhereClause) {
    xq::EventFilter base;
    base.selectClauses.push_back(xq::parseSimpleAttributeOperand("/EventId"));
    xq::EventFilter const filter = build(base, {"/Message", "/Severity"}, kBaseEventType, 0, "", nullptr);
    ASSERT_EQ(filter.selectClauses.size, 3u);
    EXPECT_EQ(xq::simpleAttributeOperandText(filter.selectClauses[0]), "/Message");
    EXPECT_EQ(xq::simpleAttributeOperandText(filter.selectClauses[1]), "/Severity");
    EXPECT_EQ(xq::simpleAttributeOperandText(filter.selectClauses[2]), "/EventId");
    EXPECT_TRUE(test::same(filter.whereClause,
                           filterOf({element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant(kBaseEventType))})})));
}

TEST(BuildEventFilter, CombinesSeverityAndConditionAfterTheLeadingElements) {
    xq::ExtensionObject const sourceName = field("/SourceName");
    xq::EventFilter const withSeverity =
        build({}, {"/Message"}, kBaseEventType, 500, "/SourceName EQUALS \"Boiler\"", nullptr);
    // Two joins explain the indexes. OfType and the severity comparison first become And(1, 2)
    // with three elements. Joining that with the condition puts a new And at 0, moves the earlier
    // And to 1 with references 2 and 3, and leaves the condition at 4, behind 1 + 3 elements.
    xq::ContentFilter const expected = filterOf({
        element(UA_FILTEROPERATOR_AND, {ref(1), ref(4)}),
        element(UA_FILTEROPERATOR_AND, {ref(2), ref(3)}),
        element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant(kBaseEventType))}),
        element(UA_FILTEROPERATOR_GREATERTHANOREQUAL, {severityField(), literal(xq::Variant(std::uint16_t{500}))}),
        element(UA_FILTEROPERATOR_EQUALS, {field("/SourceName"), literal(xq::Variant("Boiler"))}),
    });
    EXPECT_TRUE(test::same(withSeverity.whereClause, expected));

    // Without a severity the condition follows two elements; a given filter takes the text's place.
    xq::ContentFilter const condition =
        filterOf({element(UA_FILTEROPERATOR_NOT, {ref(1)}), element(UA_FILTEROPERATOR_ISNULL, {field("/Message")})});
    xq::EventFilter const withFilter = build({}, {"/Message"}, kBaseEventType, 0, "", &condition);
    // The condition lands behind the new And and the OfType element, so its own reference moves by
    // two: Not pointed at 1 and now points at 3, where IsNull ended up.
    xq::ContentFilter const shifted = filterOf({
        element(UA_FILTEROPERATOR_AND, {ref(1), ref(2)}),
        element(UA_FILTEROPERATOR_OFTYPE, {literal(xq::Variant(kBaseEventType))}),
        element(UA_FILTEROPERATOR_NOT, {ref(3)}),
        element(UA_FILTEROPERATOR_ISNULL, {field("/Message")}),
    });
    EXPECT_TRUE(test::same(withFilter.whereClause, shifted));
}

TEST(BuildEventFilter, RefusesWhatBreaksALimit) {
    xq::EventFilter withWhere;
    withWhere.whereClause = filterOf({element(UA_FILTEROPERATOR_ISNULL, {field("/a")})});
    xq::EventFilter oneClause;
    oneClause.selectClauses.push_back(xq::parseSimpleAttributeOperand("/EventId"));
    // Together with the single clause of the base, 63 paths give exactly 64 select clauses and 64
    // paths give 65, which puts the two calls on either side of the limit.
    std::vector<std::string> const paths63(63, "/Message");
    std::vector<std::string> const paths64(64, "/Message");
    xq::ContentFilter const condition = filterOf({element(UA_FILTEROPERATOR_ISNULL, {field("/a")})});
    // The call is stored and not run here, so that it throws inside thrownBy in the loop below,
    // under the trace that names its row.
    struct Case {
        char const* name;
        std::function<void()> call;
        std::uint32_t status;
    };
    // Each row breaks one rule and keeps the rest of its input acceptable, so the status can be
    // traced to that rule. The text row uses 65537 blanks, one more than 64 * 1024, and is refused
    // for its size although it holds no condition at all.
    Case const cases[] = {
        {"no select clause", [] { (void)build({}, {}, kBaseEventType, 0, "", nullptr); },
         UA_STATUSCODE_BADFILTEROPERANDINVALID},
        {"base with where clause", [&] { (void)build(withWhere, {"/a"}, kBaseEventType, 0, "", nullptr); },
         UA_STATUSCODE_BADFILTEROPERANDINVALID},
        {"severity 1001", [] { (void)build({}, {"/a"}, kBaseEventType, 1001, "", nullptr); },
         UA_STATUSCODE_BADOUTOFRANGE},
        {"64 paths and a base clause", [&] { (void)build(oneClause, paths64, kBaseEventType, 0, "", nullptr); },
         UA_STATUSCODE_BADFILTEROPERANDINVALID},
        {"WHERE text over 64 KiB", [] { (void)build({}, {"/a"}, kBaseEventType, 0, std::string(65537, ' '), nullptr); },
         UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
        {"empty field path", [] { (void)build({}, {""}, kBaseEventType, 0, "", nullptr); },
         UA_STATUSCODE_BADFILTEROPERANDINVALID},
        {"unreadable field path", [] { (void)build({}, {"/a#Colour"}, kBaseEventType, 0, "", nullptr); },
         UA_STATUSCODE_BADDECODINGERROR},
        {"text and filter", [&] { (void)build({}, {"/a"}, kBaseEventType, 0, "ISNULL /b", &condition); },
         UA_STATUSCODE_BADFILTEROPERANDINVALID},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(thrownBy(c.call).status, c.status);
    }
    // The counterpart to the refused row with 64 paths: 63 + 1 clauses are still accepted.
    EXPECT_EQ(build(oneClause, paths63, kBaseEventType, 0, "", nullptr).selectClauses.size, 64u);
}

TEST(FieldCheck, HoldsAttributePathAndIndexRange) {
    struct Case {
        char const* text;
        std::uint32_t attribute;
        // The total number of browse names the operand is to have, including those parsed from the
        // text.
        std::size_t names;
        std::uint32_t status;
    };
    // An index range is accepted on the Value attribute only when its bounds ascend, and is
    // refused on NodeId. Attribute ids run from 1 to 27, so 0 and 28 are the nearest values
    // outside; the row with 27 also carries the full 64 names.
    Case const cases[] = {
        {"/Values[1:2]", UA_ATTRIBUTEID_VALUE, 1, UA_STATUSCODE_GOOD},
        {"/Values[1:2]", UA_ATTRIBUTEID_NODEID, 1, UA_STATUSCODE_BADINDEXRANGENODATA},
        {"/Values[2:1]", UA_ATTRIBUTEID_VALUE, 1, UA_STATUSCODE_BADINDEXRANGEINVALID},
        {"/Severity", 0, 1, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"/Severity", 28, 1, UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"/Severity", 27, 64, UA_STATUSCODE_GOOD},
        {"/Severity", UA_ATTRIBUTEID_VALUE, 65, UA_STATUSCODE_BADFILTEROPERANDINVALID},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing stays outside thrownBy, so an exception here would fail the test. The reversed
        // range 2:1 therefore has to get through the parser and be refused by validate.
        xq::SimpleAttributeOperand operand = xq::parseSimpleAttributeOperand(c.text);
        // Replaces the attribute the parser chose, which allows ids that have no name in the text
        // form.
        operand.attributeId = c.attribute;
        while (operand.browsePath.size < c.names) operand.browsePath.push_back(xq::QualifiedName(0, "x"));
        EXPECT_EQ(thrownBy([&] { validate(operand); }).status, c.status);
    }
}

TEST(CombineAnd, ShiftsReferencesAndHoldsTheElementLimit) {
    // Builds a clause of count elements in which each Not points at its successor and the last is
    // an IsNull. For count 3 that is Not(1), Not(2), IsNull. Every element but the last holds a
    // reference, so a wrong shift shows anywhere in the list.
    auto chain = [](std::size_t count) {
        std::vector<xq::ContentFilterElement> elements;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            elements.push_back(element(UA_FILTEROPERATOR_NOT, {ref(static_cast<std::uint32_t>(i + 1))}));
        }
        elements.push_back(element(UA_FILTEROPERATOR_ISNULL, {field("/a")}));
        return filterOf(std::move(elements));
    };
    // The joining And counts towards the limit: 40 + 24 + 1 is 65 and refused, while 40 + 23 + 1
    // below is exactly 64.
    EXPECT_EQ(thrownBy([&] { (void)combineAnd(chain(40), chain(24)); }).status, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    xq::ContentFilter const combined = combineAnd(chain(40), chain(23));
    ASSERT_EQ(combined.elements.size, 64u);
    // A clause at the limit must also pass the check of a whole filter, so it is wrapped in one
    // with a select clause.
    EXPECT_NO_THROW(validate([&] {
        xq::EventFilter filter;
        filter.selectClauses.push_back(xq::parseSimpleAttributeOperand("/a"));
        filter.whereClause = combined;
        return filter;
    }()));
    // An empty side adds nothing, not even an And: the other side comes back with its two elements
    // and unshifted references.
    EXPECT_TRUE(test::same(combineAnd({}, chain(2)), chain(2)));
    EXPECT_TRUE(test::same(combineAnd(chain(2), {}), chain(2)));

    xq::ContentFilter target = chain(2);
    // The only element has index 0, so its reference to 1 points past the end of its own clause.
    // Appending has to refuse it and leave the target at its two elements, not half extended.
    xq::ContentFilter broken = filterOf({element(UA_FILTEROPERATOR_NOT, {ref(1)})});
    EXPECT_EQ(thrownBy([&] { appendElements(target, std::move(broken)); }).status,
              UA_STATUSCODE_BADFILTEROPERANDINVALID);
    EXPECT_EQ(target.elements.size, 2u);
}

}  // namespace
}  // namespace xq::torvan::eventfilter
