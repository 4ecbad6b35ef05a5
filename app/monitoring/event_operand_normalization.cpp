/*
 * Brings one event field, given as text or as JSON, into a single operand object and derives every
 * returned form from that object. The operand is validated first, then its empty members are
 * levelled, then it is printed and parsed back, so text that would not reproduce the operand is
 * never returned. Refusals leave as a status with an empty object, and no state is kept between
 * calls.
 */
#include "monitoring/event_operand_normalization.hpp"

#include "monitoring/event_filter_builder.hpp"

#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/attribute_operand.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <utility>

namespace xq::torvan::eventfilter {
namespace {

OperationResult failure(std::uint32_t status) { return {status, requests::Json::object()}; }

// Replaces whatever status the JSON decoder gave with BadDecodingError, so the caller answers a
// malformed operand the same way for any cause.
xq::SimpleAttributeOperand decodeOperand(std::string const& json) {
    xq::SimpleAttributeOperand operand;
    try {
        datatype::decodeJsonText(json, &operand, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND], nullptr);
    } catch (OperationError const&) {
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    }
    return operand;
}

}  // namespace

OperationResult normalizeEventOperand(requests::NormalizeEventOperand const& request) {
    bool const hasText = request.text.value.has_value();
    bool const hasJson = request.operandJson.value.has_value();
    // Equal flags mean both inputs or neither; past this line exactly one is set, which makes the
    // dereference below valid.
    if (hasText == hasJson) return failure(UA_STATUSCODE_BADINVALIDARGUMENT);
    std::string const& input = hasText ? *request.text.value : *request.operandJson.value;
    if (input.size() > kMaxTextBytes) return failure(UA_STATUSCODE_BADINVALIDARGUMENT);
    try {
        xq::SimpleAttributeOperand operand = hasText ? xq::parseSimpleAttributeOperand(input) : decodeOperand(input);
        validate(operand);

        // Equal fields compare equal whichever way they arrived.
        if (operand.indexRange.length == 0) operand.indexRange = xq::String();
        if (operand.browsePath.empty()) operand.browsePath = {};

        std::string const full = xq::attributeOperandText(attributeOperand(operand, operand.typeDefinitionId));
        // Printing with ObjectsFolder in place of the type yields the text without a leading node,
        // which leaves path, attribute and range.
        std::string const suffix =
            xq::attributeOperandText(attributeOperand(operand, xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder)));
        // For a BaseEventType field both results are the short form, such as "/Severity". For
        // another type the text keeps the type, since the suffix alone would lose it.
        std::string const& text =
            operand.typeDefinitionId == xq::NodeId(xq::NodeId::Namespace0::BaseEventType) ? suffix : full;

        xq::SimpleAttributeOperand const reread = xq::parseSimpleAttributeOperand(text);
        // Compares the whole structure, so a lost type, path, attribute or range is caught here.
        if (UA_order(&reread, &operand, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]) != UA_ORDER_EQ) {
            return failure(UA_STATUSCODE_BADENCODINGERROR);
        }

        requests::Json encoded;
        try {
            encoded =
                requests::Json::parse(datatype::encodeJsonText(&operand, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]));
        } catch (OperationError const&) {
            return failure(UA_STATUSCODE_BADDECODINGERROR);
        }
        // The normalised operand leaves its empty members out.
        for (auto it = encoded.begin(); it != encoded.end();) {
            // Erasing invalidates the iterator, so the loop goes on from the one erase returns and
            // advances by itself only when the member stays.
            it = it->is_null() ? encoded.erase(it) : std::next(it);
        }
        requests::Json result = requests::Json::object();
        result["text"] = text;
        result["suffix"] = suffix;
        result["operand"] = std::move(encoded);
        return {UA_STATUSCODE_GOOD, std::move(result)};
    } catch (xq::StatusCodeException const& error) {
        return failure(error.code());
    } catch (...) {
        // Anything else the operand's text or JSON raised is an operand that does not decode.
        return failure(UA_STATUSCODE_BADDECODINGERROR);
    }
}

}  // namespace xq::torvan::eventfilter
