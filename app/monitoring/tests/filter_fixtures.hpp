// Small builders for hand-made ContentFilters and readers of the errors the WHERE functions
// throw, shared by the event-filter tests.
#pragma once

#include "monitoring/event_filter_builder.hpp"
#include "monitoring/where_error.hpp"

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/attribute_operand.hpp>
#include <xq/types/element_operand.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>
#include <open62541/types.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace xq::torvan::eventfilter::test {

// Builds content filters bottom up: the operand makers feed element(), whose results filterOf()
// gathers in the order given. same() then compares two filters by content, while thrownBy() turns
// an exception into a plain record that a test can check field by field.
inline xq::ExtensionObject field(char const* text) {
    xq::ExtensionObject operand;
    operand.set(xq::parseSimpleAttributeOperand(text));
    return operand;
}

inline xq::ExtensionObject literal(xq::Variant value) { return literalOperand(value); }

// The index is a zero-based position in the finished filter's element list, so it depends on the
// order passed to filterOf(): in {And(ref(1), ref(2)), A, B}, ref(1) means A.
inline xq::ExtensionObject ref(std::uint32_t index) {
    xq::ExtensionObject operand;
    operand.set(xq::ElementOperand{index});
    return operand;
}

inline xq::ContentFilterElement element(UA_FilterOperator op, std::vector<xq::ExtensionObject> operands) {
    xq::ContentFilterElement result;
    result.filterOperator = op;
    for (xq::ExtensionObject& operand : operands) result.filterOperands.push_back(std::move(operand));
    return result;
}

inline xq::ContentFilter filterOf(std::vector<xq::ContentFilterElement> elements) {
    xq::ContentFilter result;
    for (xq::ContentFilterElement& item : elements) result.elements.push_back(std::move(item));
    return result;
}

inline bool same(xq::ContentFilter const& a, xq::ContentFilter const& b) {
    // UA_order walks both values by the type description, nested arrays included, so separately
    // allocated filters can be equal. The untyped pointers require xq::ContentFilter to have the
    // memory layout of UA_ContentFilter.
    return UA_order(&a, &b, &UA_TYPES[UA_TYPES_CONTENTFILTER]) == UA_ORDER_EQ;
}

struct Thrown {
    std::string message;       // WhereError what(), or StatusCodeException message()
    std::string detail;        // WhereError detail
    std::uint32_t status = 0;  // StatusCodeException code, 0 for a WhereError
    // Status 0 cannot show that nothing was thrown, since a WhereError leaves it 0 too.
    bool thrown = false;
};

// Other exception types pass through to the caller; a normal return yields the defaults.
inline Thrown thrownBy(std::function<void()> const& call) {
    Thrown result;
    try {
        call();
    } catch (WhereError const& error) {
        result = {error.what(), error.detail, 0, true};
    } catch (xq::StatusCodeException const& error) {
        result = {error.message(), std::string(), error.code(), true};
    }
    return result;
}

}  // namespace xq::torvan::eventfilter::test
