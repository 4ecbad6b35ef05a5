// The answers to NormalizeEventOperand and NormalizeEventWhere, JSON in and out.
#include "monitoring/event_operand_normalization.hpp"
#include "monitoring/event_where_normalization.hpp"

#include "monitoring/where_language.hpp"

#include "datatype/value_json.hpp"

#include <xq/types/content_filter.hpp>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <string>

namespace xq::torvan::eventfilter {
namespace {

using requests::Json;

// Feeds operand texts, operand JSON, queries and visual block trees to normalizeEventOperand and
// normalizeEventWhere and compares the answers, in many places down to the dumped JSON. The
// helpers fill one of the two alternative request fields, because a request with both or neither
// is refused. A good answer holds the canonical forms of its input side by side, so a query can be
// checked through its model and a model through its filter JSON. Failures come back as a status
// with a result object, not as exceptions, so the failure tables can hold finished answers.
OperationResult operandFromText(char const* text) {
    requests::NormalizeEventOperand request;
    request.text.value = text;
    return normalizeEventOperand(request);
}

OperationResult operandFromJson(std::string json) {
    requests::NormalizeEventOperand request;
    request.operandJson.value = std::move(json);
    return normalizeEventOperand(request);
}

// Answers are compared as dumped text where key order and left out keys count, and key by key
// elsewhere.
TEST(NormalizeEventOperand, AnswersCanonicalTextSuffixAndJson) {
    OperationResult const severity = operandFromText("/Severity");
    EXPECT_EQ(severity.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(
        severity.result.dump(),
        R"({"text":"/Severity","suffix":"/Severity","operand":{"TypeDefinitionId":"i=2041","BrowsePath":["Severity"],"AttributeId":13}})");

    // The canonical text drops what is the default: #Value disappears because Value is the
    // attribute assumed without a suffix, while the type id stays because it is not BaseEventType.
    // The suffix is the same text without the type id.
    OperationResult const typed = operandFromText("ns=1;i=5000/1:Temp#Value[0:3]");
    EXPECT_EQ(typed.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(typed.result["text"], "ns=1;i=5000/1:Temp[0:3]");
    EXPECT_EQ(typed.result["suffix"], "/1:Temp[0:3]");

    // The same field as text and as JSON with an empty index range answers alike.
    OperationResult const fromJson =
        operandFromJson(R"({"TypeDefinitionId":"i=2041","BrowsePath":["Severity"],"AttributeId":13,"IndexRange":""})");
    EXPECT_EQ(fromJson.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(fromJson.result, severity.result);

    // Without a browse path the operand JSON has no BrowsePath key at all. The attribute stays in
    // the text here, since NodeId is not the default.
    OperationResult const conditionId = operandFromText("i=2782#NodeId");
    EXPECT_EQ(conditionId.result.dump(),
              R"({"text":"i=2782#NodeId","suffix":"#NodeId","operand":{"TypeDefinitionId":"i=2782","AttributeId":1}})");
}

TEST(NormalizeEventOperand, AnswersEveryFailureWithAnEmptyObject) {
    // One name more than the 64 an operand may have.
    std::string longPath;
    for (int i = 0; i < 65; ++i) longPath += "/x";
    requests::NormalizeEventOperand both;
    both.text.value = "/Severity";
    // An operand that is just {} still counts as supplied, so the request is refused for having
    // both fields.
    both.operandJson.value = "{}";
    struct Case {
        char const* name;
        OperationResult answer;
        std::uint32_t status;
    };
    // The answers are computed while the table is built, before any trace is set. An exception
    // from the normalization would therefore end the test here and not be tied to a row.
    Case const cases[] = {
        {"both", normalizeEventOperand(both), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"neither", normalizeEventOperand({}), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"oversized", operandFromText(std::string(65537, '/').c_str()), UA_STATUSCODE_BADINVALIDARGUMENT},
        {"unreadable text", operandFromText("/a#Colour"), UA_STATUSCODE_BADDECODINGERROR},
        {"undecodable JSON", operandFromJson("{\"AttributeId\":"), UA_STATUSCODE_BADDECODINGERROR},
        {"range on NodeId", operandFromText("/a#NodeId[0:3]"), UA_STATUSCODE_BADINDEXRANGENODATA},
        {"attribute 0", operandFromJson(R"({"BrowsePath":["a"],"AttributeId":0})"),
         UA_STATUSCODE_BADATTRIBUTEIDINVALID},
        {"65 names", operandFromText(longPath.c_str()), UA_STATUSCODE_BADFILTEROPERANDINVALID},
        // A type definition of the Objects folder prints like BaseEventType and reads back as it.
        {"no canonical text", operandFromText("i=85/a"), UA_STATUSCODE_BADENCODINGERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.statusCode, c.status);
        // The result is an empty object and not null, so a caller can look up keys in it after a
        // failure too.
        EXPECT_EQ(c.answer.result, Json::object());
    }
}

OperationResult whereFromQuery(std::string query) {
    requests::NormalizeEventWhere request;
    request.query.value = std::move(query);
    return normalizeEventWhere(request, nullptr);
}

// A null model is still a supplied model: it is assigned to the request and answered with the
// empty filter, whereas a request with neither field is refused.
OperationResult whereFromModel(Json model) {
    requests::NormalizeEventWhere request;
    request.model.value = std::move(model);
    return normalizeEventWhere(request, nullptr);
}

// The operand travels as a string that contains JSON, not as a nested object, so it is decoded
// separately from the block around it.
Json fieldOperand(char const* operandJson) { return {{"kind", "field"}, {"operandJson", operandJson}}; }
Json literalOperand(char const* valueJson) { return {{"kind", "literal"}, {"valueJson", valueJson}}; }
// A complete Equals block with a field and an Int32 literal. Only the id varies, so trees built
// from it differ in nothing but their identities.
Json comparisonBlock(std::string id) {
    return {{"id", std::move(id)},
            {"operator", 0},
            {"operands",
             Json::array({fieldOperand(R"({"TypeDefinitionId":"i=2041","BrowsePath":["Severity"],"AttributeId":13})"),
                          literalOperand(R"({"UaType":6,"Value":1})")})}};
}

TEST(NormalizeEventWhere, AnswersBothFormsOfAQuery) {
    OperationResult const answer = whereFromQuery("/Severity GREATERTHAN 500 AND OFTYPE i=2041");
    ASSERT_EQ(answer.statusCode, UA_STATUSCODE_GOOD);
    // The canonical query puts every expression in parentheses and writes literals with their
    // type: 500 becomes Int32, type 6, and the node id becomes type 17.
    EXPECT_EQ(answer.result["query"],
              R"(((/Severity GREATERTHAN {"UaType":6,"Value":500}) AND (OFTYPE {"UaType":17,"Value":"i=2041"})))");
    // A query brings no block ids, so they are made from the element index: q0 is the And, q1 the
    // comparison and q2 the OfType. The model uses the same ids, which ties a block to its
    // element.
    EXPECT_EQ(answer.result["elementIds"], Json::array({"q0", "q1", "q2"}));
    EXPECT_EQ(answer.result["model"]["id"], "q0");
    EXPECT_EQ(answer.result["model"]["operator"], 10);
    EXPECT_EQ(answer.result["model"]["operands"][1]["node"]["operands"][0],
              literalOperand(R"({"UaType":17,"Value":"i=2041"})"));
    EXPECT_EQ(answer.result["visualError"], "");
    EXPECT_EQ(answer.result["queryError"], "");
    // Collects the keys in iteration order, so the comparison pins their order as well as their
    // presence.
    std::string keys;
    for (auto const& item : answer.result.items()) keys += item.key() + " ";
    EXPECT_EQ(keys, "filterJson query model elementIds visualError queryError ");

    // Here $e2 is used by both $e0 and $e1. A tree gives each block one parent and cannot express
    // that, so the model is null and visualError says why. The request still succeeds, and the
    // query keeps its aliases because writing $e2 out twice would lose the sharing.
    OperationResult const shared =
        whereFromQuery("$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /Message)");
    ASSERT_EQ(shared.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(shared.result["model"], nullptr);
    EXPECT_EQ(shared.result["visualError"],
              "This query shares subexpressions; keep it in Query mode to preserve those references");
    EXPECT_EQ(shared.result["query"], "$e0 FOR $e0 := ($e1 AND $e2), $e1 := (NOT $e2), $e2 := (ISNULL /Message)");
}

TEST(NormalizeEventWhere, AnEmptyQueryAndANullModelAnswerTheEmptyFilter) {
    OperationResult const empty = whereFromQuery("");
    OperationResult const none = whereFromModel(nullptr);
    EXPECT_EQ(empty.statusCode, UA_STATUSCODE_GOOD);
    EXPECT_EQ(none.result, empty.result);
    // filterJson is a string holding JSON, hence the escaped quotes. Even the empty filter has its
    // Elements array, while the query is empty and the model null.
    EXPECT_EQ(
        none.result.dump(),
        R"({"filterJson":"{\"Elements\":[]}","query":"","model":null,"elementIds":[],"visualError":"","queryError":""})");
}

TEST(NormalizeEventWhere, RoundTripsAVisualTreeWithCanonicalOperands) {
    // The operator is given as 10.0 to show that a number with a whole value is accepted and comes
    // back as the integer 10. The unknown key "ignored" does not make the request fail.
    Json const tree = {{"id", "root"},
                       {"operator", 10.0},
                       {"operands", Json::array({{{"kind", "expression"}, {"node", comparisonBlock("a")}},
                                                 {{"kind", "expression"}, {"node", comparisonBlock("b")}},
                                                 {{"kind", "expression"}, {"node", comparisonBlock("c")}}})},
                       {"ignored", true}};
    OperationResult const answer = whereFromModel(tree);
    ASSERT_EQ(answer.statusCode, UA_STATUSCODE_GOOD) << answer.result.dump();
    // And takes two operands in a filter, so three become a chain: And(a, And(b, c)). That makes
    // five elements in the order And, a, And, b, c, and both Ands carry the id of the one block
    // they came from. Entry i names the block of element i.
    EXPECT_EQ(answer.result["elementIds"], Json::array({"root", "a", "root", "b", "c"}));
    Json const model = answer.result["model"];
    EXPECT_EQ(model["id"], "root");
    EXPECT_EQ(model["operator"], 10);
    // The way back folds the chain into one block again, so the model has three operands and not a
    // nested And.
    ASSERT_EQ(model["operands"].size(), 3u);
    EXPECT_EQ(model["operands"][2]["node"]["id"], "c");
    // The filter JSON the create request carries reads back as the compiled filter.
    xq::ContentFilter decoded;
    datatype::decodeJsonText(answer.result["filterJson"].get<std::string>(), &decoded,
                             &UA_TYPES[UA_TYPES_CONTENTFILTER], nullptr);
    // Five elements, one for each entry of elementIds: three comparisons and two Ands.
    EXPECT_EQ(decoded.elements.size, 5u);
    EXPECT_NO_THROW(validateWhere(decoded, nullptr));
    // The operand JSON is written anew and not echoed: the input had no IndexRange, the answer has
    // it as null.
    EXPECT_EQ(model["operands"][0]["node"]["operands"][0]["operandJson"],
              R"({"TypeDefinitionId":"i=2041","BrowsePath":["Severity"],"AttributeId":13,"IndexRange":null})");
}

TEST(NormalizeEventWhere, AnswersFailuresWithMessageAndBlock) {
    // The innermost block is level 9. The loop wraps it in eight Not blocks from level 8 out to
    // level 1, one level more than the eight allowed.
    Json tooDeep = comparisonBlock("level9");
    for (int level = 8; level >= 1; --level) {
        tooDeep = {{"id", "level" + std::to_string(level)},
                   {"operator", 7},
                   {"operands", Json::array({{{"kind", "expression"}, {"node", tooDeep}}})}};
    }
    // The Or block counts as well: 1 + 64 comparisons make 65 blocks, although the tree is only
    // two levels deep.
    Json tooMany = {{"id", "or"}, {"operator", 11}, {"operands", Json::array()}};
    for (int i = 0; i < 64; ++i) {
        tooMany["operands"].push_back({{"kind", "expression"}, {"node", comparisonBlock("c" + std::to_string(i))}});
    }
    // A single InList block with 65 operands. Literals are not blocks, so this meets the operand
    // limit and not the block limit.
    Json sixtyFive = {{"id", "l"}, {"operator", 9}, {"operands", Json::array()}};
    for (int i = 0; i < 65; ++i) sixtyFive["operands"].push_back(literalOperand(R"({"UaType":6,"Value":1})"));
    // The child repeats the id of its parent. Ids must be unique in the whole tree, not just among
    // siblings, since errors and elementIds refer to blocks by them.
    Json duplicate = {{"id", "x"},
                      {"operator", 10},
                      {"operands", Json::array({{{"kind", "expression"}, {"node", comparisonBlock("x")}},
                                                {{"kind", "expression"}, {"node", comparisonBlock("y")}}})}};
    // Leaves the operands empty, and the expected message is still the one about the operator,
    // which shows that a bad operator is reported ahead of missing operands.
    auto withOperator = [](Json op) {
        return Json{{"id", "op"}, {"operator", std::move(op)}, {"operands", Json::array()}};
    };
    requests::NormalizeEventWhere both;
    both.query.value = "ISNULL /a";
    // Assigning null still supplies the model, so together with the query this request has both.
    both.model.value = nullptr;
    struct Case {
        char const* name;
        OperationResult answer;
        std::uint32_t status;
        // Compared with the dumped result, so key order counts and so does a missing blockId. The
        // raw strings use the delimiter j because some messages contain a closing parenthesis
        // followed by a quote, which would end a plain raw string early.
        char const* result;
    };
    // Errors in reading or checking a query carry a message only; the other rows add blockId,
    // empty when no block can be named. The syntax error is at column 10 because "/a EQUALS" has
    // nine characters and the operand is missed right behind them. Operators run from 0 to 17, so
    // 18 is the first one outside, and the text "0" is refused although the number 0 is valid. The
    // last row fails when the tree is compiled, where the type of the literal matters, and still
    // names its block.
    Case const cases[] = {
        {"both", normalizeEventWhere(both, nullptr), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Supply query or visual model, not both","blockId":""})j"},
        {"neither", normalizeEventWhere({}, nullptr), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Supply query or visual model, not both","blockId":""})j"},
        {"oversized query", whereFromQuery(std::string(65537, ' ')), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Oversized filter field","blockId":""})j"},
        {"syntax error", whereFromQuery("/a EQUALS"), UA_STATUSCODE_BADCONTENTFILTERINVALID,
         R"j({"message":"Invalid Where-Clause: BadContentFilterInvalid (0x80480000): Expected an operand, found end of text at line 1, column 10"})j"},
        {"field check", whereFromQuery("/a#DisplayName[1] EQUALS 1"), UA_STATUSCODE_BADINDEXRANGENODATA,
         R"j({"message":"Invalid Where-Clause: BadIndexRangeNoData (0x80370000)"})j"},
        {"nine levels", whereFromModel(tooDeep), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Visual filter exceeds eight levels or 64 blocks","blockId":""})j"},
        {"65 blocks", whereFromModel(tooMany), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Visual filter exceeds eight levels or 64 blocks","blockId":""})j"},
        {"operator 18", whereFromModel(withOperator(18)), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Invalid operator block","blockId":"op"})j"},
        {"operator 2.5", whereFromModel(withOperator(2.5)), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Invalid operator block","blockId":"op"})j"},
        {"operator -1", whereFromModel(withOperator(-1)), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Invalid operator block","blockId":"op"})j"},
        {"operator text", whereFromModel(withOperator("0")), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Invalid operator block","blockId":"op"})j"},
        {"operands not an array", whereFromModel({{"id", "o"}, {"operator", 0}, {"operands", Json::object()}}),
         UA_STATUSCODE_BADFILTEROPERANDINVALID, R"j({"message":"Invalid operator block","blockId":"o"})j"},
        {"65 operands", whereFromModel(sixtyFive), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Too many operands","blockId":"l"})j"},
        {"empty operandJson",
         whereFromModel({{"id", "f"}, {"operator", 1}, {"operands", Json::array({fieldOperand("")})}}),
         UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Invalid operand: BadDecodingError (0x80070000)","blockId":"f"})j"},
        {"wrong kind case",
         whereFromModel(
             {{"id", "k"}, {"operator", 1}, {"operands", Json::array({{{"kind", "Field"}, {"operandJson", "{}"}}})}}),
         UA_STATUSCODE_BADFILTEROPERANDINVALID, R"j({"message":"Select an operand","blockId":"k"})j"},
        {"missing id", whereFromModel({{"operator", 1}, {"operands", Json::array()}}),
         UA_STATUSCODE_BADFILTEROPERANDINVALID, R"j({"message":"Missing or oversized filter field","blockId":""})j"},
        {"duplicate id", whereFromModel(duplicate), UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"Duplicate block identity","blockId":"x"})j"},
        {"compile error names its block",
         whereFromModel({{"id", "t"},
                         {"operator", 14},
                         {"operands", Json::array({literalOperand(R"({"UaType":12,"Value":"x"})")})}}),
         UA_STATUSCODE_BADFILTEROPERANDINVALID,
         R"j({"message":"OfType requires a scalar NodeId operand","blockId":"t"})j"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.answer.statusCode, c.status);
        EXPECT_EQ(c.answer.result.dump(), c.result);
    }
}

}  // namespace
}  // namespace xq::torvan::eventfilter
