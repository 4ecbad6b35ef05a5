// libFuzzer entry for the operand texts: AttributeOperand text must print back to text that
// reads as the same operand; SimpleAttributeOperand text must reach a fixed point after one
// print. Refusals (xq::StatusCodeException) are expected; a broken round trip aborts.
#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    try {
        xq::AttributeOperand const operand = xq::parseAttributeOperand(text);
        xq::AttributeOperand const again = xq::parseAttributeOperand(xq::attributeOperandText(operand));
        if (UA_order(&operand, &again, &UA_TYPES[UA_TYPES_ATTRIBUTEOPERAND]) != UA_ORDER_EQ) std::abort();
    } catch (xq::StatusCodeException const&) {}
    try {
        std::string const printed = xq::simpleAttributeOperandText(xq::parseSimpleAttributeOperand(text));
        if (xq::simpleAttributeOperandText(xq::parseSimpleAttributeOperand(printed)) != printed) std::abort();
    } catch (xq::StatusCodeException const&) {}
    return 0;
}
