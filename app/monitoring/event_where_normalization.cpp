/*
 * Converts a WHERE condition between query text, block tree and ContentFilter, with the filter as
 * the meeting point. A query is parsed into a filter and then projected to a tree; a model is
 * decoded into a tree and then compiled to a filter. From there both paths share the steps that
 * encode the filter and print the query. A filter that cannot be shown as blocks or printed still
 * gives a Good answer with the reason in it, while other refusals are thrown and turned into a
 * status by the public function.
 */
#include "monitoring/event_where_normalization.hpp"

#include "monitoring/event_filter_builder.hpp"
#include "monitoring/where_error.hpp"
#include "monitoring/where_language.hpp"
#include "monitoring/where_printer.hpp"

#include "datatype/display_text.hpp"
#include "datatype/json_quote.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

#include <xq/types/status_code_exception.hpp>

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace xq::torvan::eventfilter {
namespace {

using requests::Json;

// Counts blocks over the whole tree, not per level.
constexpr std::size_t kMaxBlocks = 64;

// Gives null both for a value that is no object and for an absent key, so callers need one check.
// A member holding JSON null still gives a pointer. The result points into the given value and
// must not outlive it.
Json const* findMember(Json const& value, char const* key) {
    if (!value.is_object()) return nullptr;
    auto const found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

// An empty string is accepted; a missing member, another type or too many bytes is not. The error
// carries no block id, even when the field belongs to an operand inside a known block.
std::string requireFilterField(Json const& object, char const* key) {
    Json const* member = findMember(object, key);
    if (member == nullptr || !member->is_string() || member->get_ref<std::string const&>().size() > kMaxTextBytes) {
        throw WhereError("Missing or oversized filter field", std::string());
    }
    return member->get<std::string>();
}

// Accepts any JSON number form with a whole value in range: 3 and 3.0 both give 3, while 3.5 and
// -1 are refused. The output is written only on success.
bool readOperator(Json const* value, std::uint32_t& filterOperator) {
    if (value == nullptr) return false;
    std::uint64_t number = 0;
    if (value->is_number_unsigned()) {
        number = value->get<std::uint64_t>();
    } else if (value->is_number_integer()) {
        std::int64_t const signedNumber = value->get<std::int64_t>();
        if (signedNumber < 0) return false;
        number = static_cast<std::uint64_t>(signedNumber);
    } else if (value->is_number_float()) {
        double const real = value->get<double>();
        // The bound is 2^64, the first double too large for the 64-bit integer. These checks must
        // precede the cast, which is undefined for NaN, infinity and values out of range.
        if (!std::isfinite(real) || real < 0 || real >= 18446744073709551616.0 || std::floor(real) != real)
            return false;
        number = static_cast<std::uint64_t>(real);
    } else {
        return false;
    }
    // Compared at 64 bits before narrowing; otherwise 4294967296 would wrap to 0 and pass as a
    // valid operator.
    if (number > UA_FILTEROPERATOR_BITWISEOR) return false;
    filterOperator = static_cast<std::uint32_t>(number);
    return true;
}

// Decodes one model depth first into nodes. The block count lives in the object and is never
// reset, so a new decoder is needed for each tree.
class TreeDecoder {
public:
    explicit TreeDecoder(UA_DataTypeArray const* customTypes) : customTypes_(customTypes) {}

    std::shared_ptr<WhereNode> block(Json const* object, std::size_t level) {
        // The root enters at level 1, and the depth test comes before any recursion, which bounds
        // the stack for deeply nested input. The 64th block is still accepted and the 65th
        // refused. An expression whose node is missing or null ends here too, with the same
        // message.
        if (object == nullptr || !object->is_object() || level == kMaxVisualLevels + 1 || ++blocks_ > kMaxBlocks) {
            throw WhereError("Visual filter exceeds eight levels or 64 blocks", std::string());
        }
        auto node = std::make_shared<WhereNode>();
        // Read before the operator and operands so that the errors below can name this block.
        node->id = requireFilterField(*object, "id");
        Json const* operands = findMember(*object, "operands");
        if (!readOperator(findMember(*object, "operator"), node->filterOperator) || operands == nullptr ||
            !operands->is_array()) {
            throw WhereError("Invalid operator block", node->id);
        }
        // Checked before the loop, so an oversized list is refused without decoding any of its
        // operands.
        if (operands->size() > kMaxListOperands) throw WhereError("Too many operands", node->id);
        for (Json const& item : *operands) {
            std::string const kind = requireFilterField(item, "kind");
            if (kind == "expression") {
                node->operands.push_back(WhereOperand::expression(block(findMember(item, "node"), level + 1)));
            } else if (kind == "field") {
                std::string const json = requireFilterField(item, "operandJson");
                xq::SimpleAttributeOperand field;
                try {
                    datatype::decodeJsonText(json, &field, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND], nullptr);
                } catch (OperationError const& refused) {
                    // Rethrown as a WhereError so that the answer can point at the block; the
                    // decoder's own error knows nothing of it.
                    throw WhereError("Invalid operand: " + support::statusText(refused.code()), node->id);
                }
                node->operands.push_back(WhereOperand::fieldOperand(std::move(field)));
            } else if (kind == "literal") {
                std::string const json = requireFilterField(item, "valueJson");
                try {
                    node->operands.push_back(WhereOperand::literal(datatype::decodeValue(json, customTypes_)));
                } catch (OperationError const& refused) {
                    throw WhereError("Invalid operand: " + support::statusText(refused.code()), node->id);
                }
            } else {
                throw WhereError("Select an operand", node->id);
            }
        }
        return node;
    }

private:
    UA_DataTypeArray const* customTypes_;
    std::size_t blocks_ = 0;
};

// Writes the shape TreeDecoder reads. Operands and values are JSON text quoted again as a string,
// whereas a nested block is written in place as an object by recursion.
void appendTree(std::string& out, WhereNode const& node) {
    out +=
        "{\"id\":" + json::quote(node.id) + ",\"operator\":" + std::to_string(node.filterOperator) + ",\"operands\":[";
    bool first = true;
    for (WhereOperand const& operand : node.operands) {
        if (!first) out += ",";
        first = false;
        switch (operand.kind) {
            case WhereOperand::Kind::Field:
                out +=
                    "{\"kind\":\"field\",\"operandJson\":" +
                    json::quote(datatype::encodeJsonText(&operand.field, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND])) +
                    "}";
                break;
            case WhereOperand::Kind::Literal:
                out += "{\"kind\":\"literal\",\"valueJson\":" +
                       json::quote(datatype::encodeJsonText(&operand.value, &UA_TYPES[UA_TYPES_VARIANT])) + "}";
                break;
            case WhereOperand::Kind::Expression:
                out += "{\"kind\":\"expression\",\"node\":";
                if (operand.node) {
                    appendTree(out, *operand.node);
                } else {
                    // Keeps the output valid JSON when an expression has no node yet.
                    out += "null";
                }
                out += "}";
                break;
        }
    }
    out += "]}";
}

Json errorResult(std::string message) {
    Json result = Json::object();
    result["message"] = std::move(message);
    return result;
}

// Throws for what makes the whole request unusable and records the rest in visualError or
// queryError.
OperationResult normalize(requests::NormalizeEventWhere const& request, UA_DataTypeArray const* customTypes) {
    bool const hasQuery = request.query.value.has_value();
    bool const hasModel = request.model.value.has_value();
    if (hasQuery == hasModel) throw WhereError("Supply query or visual model, not both", std::string());

    xq::ContentFilter filter;
    std::shared_ptr<WhereNode> tree;
    std::vector<std::string> elementIds;
    std::string visualError;
    if (hasQuery) {
        std::string const& query = *request.query.value;
        if (query.size() > kMaxTextBytes) throw WhereError("Oversized filter field", std::string());
        filter = parseWhere(query);
        // A valid filter may have no block form. The tree then stays null, the model is answered
        // as JSON null, and the filter and query are still returned.
        try {
            tree = projectWhere(filter);
        } catch (WhereError const& error) {
            visualError = error.what();
        }
        // Ids follow the element index, so three elements give "q0", "q1" and "q2". On the model
        // path compileWhere is handed the same list instead.
        for (std::size_t i = 0; i < filter.elements.size; ++i) elementIds.push_back("q" + std::to_string(i));
    } else if (!request.model.value->is_null()) {
        // A model of JSON null skips this branch: the tree stays null and the filter empty, which
        // gives the empty element list below.
        tree = TreeDecoder(customTypes).block(&*request.model.value, 1);
        filter = compileWhere(tree, elementIds);
    }

    // An empty filter is written with an empty element list, as the editor writes its own.
    std::string const filterJson = filter.elements.empty()
                                       ? std::string("{\"Elements\":[]}")
                                       : datatype::encodeJsonText(&filter, &UA_TYPES[UA_TYPES_CONTENTFILTER]);
    // The input limit does not bound the compiled form, since a short query can encode to much
    // longer JSON.
    if (filterJson.size() > kMaxTextBytes) throw WhereError("Compiled Where-Clause exceeds 64 KB", std::string());

    std::string query;
    std::string queryError;
    // A failed print must not lose the filter, so the error becomes text in the result instead of
    // leaving the function.
    try {
        query = printWhere(filter);
    } catch (OperationError const& refused) {
        // A refusal without a sentence names its status; the parser's own, should the printed
        // text not parse again, is told in the stack's one-line form.
        queryError = refused.message().empty()
                         ? "Cannot format query: " + support::statusText(refused.code())
                         : std::string(xq::StatusCodeException(refused.code(), refused.message()).what());
    } catch (std::exception const& error) {
        queryError = error.what();
    }
    if (!queryError.empty()) query.clear();

    Json result = Json::object();
    result["filterJson"] = filterJson;
    result["query"] = query;
    // Parsed back so that the model is nested as an object, unlike filterJson, which stays a
    // string. A null tree serializes to "null" and becomes JSON null.
    result["model"] = Json::parse(serializeWhereTree(tree));
    result["elementIds"] = elementIds;
    result["visualError"] = visualError;
    result["queryError"] = queryError;
    return {UA_STATUSCODE_GOOD, std::move(result)};
}

}  // namespace

std::string serializeWhereTree(std::shared_ptr<WhereNode> const& root) {
    if (!root) return "null";
    std::string out;
    appendTree(out, *root);
    return out;
}

OperationResult normalizeEventWhere(requests::NormalizeEventWhere const& request, UA_DataTypeArray const* customTypes) {
    try {
        return normalize(request, customTypes);
    } catch (WhereError const& error) {
        Json result = errorResult(error.what());
        // The detail is the block id given where the error was thrown, and is empty when no single
        // block is at fault, as when both inputs are supplied.
        result["blockId"] = error.detail;
        return {UA_STATUSCODE_BADFILTEROPERANDINVALID, std::move(result)};
    } catch (xq::StatusCodeException const& error) {
        // A check's refusal carries its status alone; the parser's says what and where.
        std::string message = "Invalid Where-Clause: " + support::statusText(error.code());
        if (!error.message().empty()) message += ": " + error.message();
        return {error.code(), errorResult(std::move(message))};
    } catch (...) {
        // Also takes errors from encoding the filter or the tree, which the handlers inside
        // normalize do not cover.
        return {UA_STATUSCODE_BADDECODINGERROR, Json::object()};
    }
}

}  // namespace xq::torvan::eventfilter
