/*
 * Converts a ContentFilter, whose elements refer to each other by index, into query text or into a
 * tree of visual blocks. Both entry points call validateWhere before anything else, because the
 * walkers below index arrays and cast operands without checks of their own. printWhere counts
 * references, lets Printer write the text from element 0 or as a list of definitions, then parses
 * that text and has Comparison walk both filters in step. projectWhere hands the same element
 * graph to Projection, which needs it to be a tree. The walkers keep a reference to the filter, so
 * it must outlive them.
 */
#include "monitoring/where_printer.hpp"

#include "monitoring/event_filter_builder.hpp"
#include "monitoring/where_error.hpp"
#include "monitoring/where_language.hpp"

#include "datatype/value_json.hpp"

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/attribute_operand.hpp>
#include <xq/types/element_operand.hpp>
#include <xq/types/literal_operand.hpp>

#include <open62541/types.h>

#include <array>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace xq::torvan::eventfilter {
namespace {

// Indexed directly by the numeric filter operator, so the order is fixed. The two empty entries
// hold places 13 and 15; without them BITWISEAND would no longer sit at 16, where its operator
// value looks it up.
constexpr std::array<std::string_view, 18> kKeywords = {
    "EQUALS",
    "ISNULL",
    "GREATERTHAN",
    "LESSTHAN",
    "GREATERTHANOREQUAL",
    "LESSTHANOREQUAL",
    "LIKE",
    "NOT",
    "BETWEEN",
    "INLIST",
    "AND",
    "OR",
    "CAST",
    "",
    "OFTYPE",
    "",
    "BITWISEAND",
    "BITWISEOR",
};

// Compares the address of the type descriptor, not its contents. A true result is what makes the
// static_cast of operand.data() to that type valid, so ask this before casting.
bool holds(xq::ExtensionObject const& operand, int typeIndex) {
    return operand.isNative() && operand.type() == &UA_TYPES[typeIndex];
}

// Precondition: holds(operand, UA_TYPES_ELEMENTOPERAND) is true, as the cast is unchecked. The
// result is an index into the elements of the same filter.
std::uint32_t referenced(xq::ExtensionObject const& operand) {
    return static_cast<xq::ElementOperand const*>(operand.data())->index;
}

[[noreturn]] void tooLong() { throw WhereError("Generated query exceeds 64 KB", std::string()); }

class Printer {
public:
    Printer(xq::ContentFilter const& filter, bool shared) : filter_(filter), shared_(shared) {}

    // Writes one element in parentheses, so the text does not depend on operator precedence.
    // Without sharing, a referenced element is written in place by recursion; with sharing, it
    // becomes a name such as "$e3" and the recursion stops there. Nothing here counts depth, so
    // the references must not form a cycle.
    std::string element(std::size_t index) {
        xq::ContentFilterElement const& current = filter_.elements[index];
        std::vector<std::string> operands;
        for (xq::ExtensionObject const& operand : current.filterOperands) {
            if (holds(operand, UA_TYPES_ELEMENTOPERAND)) {
                std::uint32_t const target = referenced(operand);
                operands.push_back(shared_ ? "$e" + std::to_string(target) : element(target));
            } else if (holds(operand, UA_TYPES_SIMPLEATTRIBUTEOPERAND)) {
                operands.push_back(printWhereField(*static_cast<xq::SimpleAttributeOperand const*>(operand.data())));
            } else {
                // Reached for whatever the two tests above did not match, so it relies on the
                // operand being a literal. Encoding the whole Variant keeps the data type: a
                // UInt16 500 written as a bare 500 would be read back as an Int32.
                auto const* literal = static_cast<xq::LiteralOperand const*>(operand.data());
                operands.push_back(datatype::encodeJsonText(&literal->value, &UA_TYPES[UA_TYPES_VARIANT]));
            }
            // Checked per operand as well as per element, so that an oversized piece stops the
            // work before it is copied into the enclosing text.
            if (operands.back().size() > kMaxTextBytes) tooLong();
        }
        std::string_view const keyword = kKeywords[current.filterOperator];
        std::string text = "(";
        switch (current.filterOperator) {
            case UA_FILTEROPERATOR_ISNULL:
            case UA_FILTEROPERATOR_NOT:
            case UA_FILTEROPERATOR_OFTYPE: text.append(keyword).append(" ").append(operands[0]); break;
            case UA_FILTEROPERATOR_BETWEEN:
            case UA_FILTEROPERATOR_INLIST:
                // The first operand is the tested value and the rest go into the list: operands a,
                // 1, 5 give "(a BETWEEN [1, 5])".
                text.append(operands[0]).append(" ").append(keyword).append(" [");
                for (std::size_t i = 1; i < operands.size(); ++i) {
                    if (i > 1) text.append(", ");
                    text.append(operands[i]);
                }
                text.append("]");
                break;
            default: text.append(operands[0]).append(" ").append(keyword).append(" ").append(operands[1]); break;
        }
        text.append(")");
        if (text.size() > kMaxTextBytes) tooLong();
        return text;
    }

private:
    xq::ContentFilter const& filter_;
    bool shared_;
};

class Comparison {
public:
    Comparison(xq::ContentFilter const& left, xq::ContentFilter const& right) : left_(left), right_(right) {}

    // Compares by structure, starting from a pair of elements, because the parser numbers elements
    // in its own order and equal filters may differ in their indices. Operand order does count.
    bool same(std::size_t i, std::size_t j) {
        if (i >= left_.elements.size || j >= right_.elements.size) return false;
        // A pair met before is taken as equal. That is sound because a difference found on the
        // first visit already makes the whole comparison false, and it keeps shared elements from
        // being compared again and again.
        if (!compared_.insert({i, j}).second) return true;
        xq::ContentFilterElement const& a = left_.elements[i];
        xq::ContentFilterElement const& b = right_.elements[j];
        if (a.filterOperator != b.filterOperator || a.filterOperands.size != b.filterOperands.size) return false;
        for (std::size_t k = 0; k < a.filterOperands.size; ++k) {
            xq::ExtensionObject const& x = a.filterOperands[k];
            xq::ExtensionObject const& y = b.filterOperands[k];
            if (holds(x, UA_TYPES_ELEMENTOPERAND)) {
                if (!holds(y, UA_TYPES_ELEMENTOPERAND) || !same(referenced(x), referenced(y))) return false;
            } else if (UA_order(&x, &y, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) != UA_ORDER_EQ) {
                return false;
            }
        }
        return true;
    }

private:
    xq::ContentFilter const& left_;
    xq::ContentFilter const& right_;
    std::set<std::pair<std::size_t, std::size_t>> compared_;
};

// Builds the block tree for one filter. Use a fresh object per conversion, since visited_ keeps
// the elements already placed.
class Projection {
public:
    explicit Projection(xq::ContentFilter const& filter) : filter_(filter) {}

    std::shared_ptr<WhereNode> element(std::uint32_t index, std::size_t level) {
        auto node = std::make_shared<WhereNode>();
        node->id = "q" + std::to_string(index);
        node->filterOperator = filter_.elements[index].filterOperator;
        append(*node, index, level);
        return node;
    }

private:
    // Adds the operands of one element to a block that may belong to another element. The level is
    // that of the block, starting at 1, and the visited set also covers elements merged into a
    // chain, which get no block or id of their own.
    void append(WhereNode& node, std::uint32_t index, std::size_t level) {
        if (level > kMaxVisualLevels) {
            throw WhereError("This query exceeds the visual editor's eight-level limit", std::string());
        }
        if (!visited_.insert(index).second) {
            throw WhereError("This query shares subexpressions; keep it in Query mode to preserve those references",
                             std::string());
        }
        xq::ContentFilterElement const& current = filter_.elements[index];
        bool const chain =
            current.filterOperator == UA_FILTEROPERATOR_AND || current.filterOperator == UA_FILTEROPERATOR_OR;
        for (xq::ExtensionObject const& operand : current.filterOperands) {
            if (holds(operand, UA_TYPES_ELEMENTOPERAND)) {
                std::uint32_t const target = referenced(operand);
                // A child with the same And or Or operator is merged at the same level: (a AND b)
                // AND c, with the inner And as element 1, becomes a single block "q0" holding a,
                // b, c. Operand order is kept.
                if (chain && filter_.elements[target].filterOperator == current.filterOperator) {
                    append(node, target, level);
                } else {
                    node.operands.push_back(WhereOperand::expression(element(target, level + 1)));
                }
            } else if (holds(operand, UA_TYPES_SIMPLEATTRIBUTEOPERAND)) {
                node.operands.push_back(
                    WhereOperand::fieldOperand(*static_cast<xq::SimpleAttributeOperand const*>(operand.data())));
            } else {
                node.operands.push_back(
                    WhereOperand::literal(static_cast<xq::LiteralOperand const*>(operand.data())->value));
            }
        }
    }

    xq::ContentFilter const& filter_;
    std::set<std::uint32_t> visited_;
};

}  // namespace

std::string printWhereField(xq::SimpleAttributeOperand const& field) {
    // BaseEventType is replaced by the Objects folder, which the query parser turns back into
    // BaseEventType; this is how a plain "/Severity" stands for an event field. A field that
    // really names the Objects folder would therefore come back changed.
    xq::AttributeOperand const operand =
        attributeOperand(field, field.typeDefinitionId == xq::NodeId(xq::NodeId::Namespace0::BaseEventType)
                                    ? xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder)
                                    : field.typeDefinitionId);
    std::string text = xq::attributeOperandText(operand);
    // Without path, attribute and range the text would read as a bare node id literal (or be
    // empty): name the Value attribute.
    if (field.browsePath.empty() && field.attributeId == UA_ATTRIBUTEID_VALUE && field.indexRange.length == 0) {
        text += "#Value";
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (char const c : text) {
        auto const byte = static_cast<unsigned char>(c);
        // The tokenizer looks for the end of a field before it decodes "%XX", so bytes that could
        // end it are hidden here: "/Tank 1" becomes "/Tank%201". The unsigned byte matters, since
        // a negative char would pass the <= 0x20 test and UTF-8 text would be escaped too.
        if (c == '%' || c == '.' || c == '!' || c == '(' || c == ')' || c == ',' || c == '"' || byte <= 0x20 ||
            byte == 0x7F) {
            escaped.push_back('%');
            escaped.push_back(kHex[byte >> 4]);
            escaped.push_back(kHex[byte & 0x0F]);
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

std::string printWhere(xq::ContentFilter const& filter) {
    validateWhere(filter, nullptr);
    if (filter.elements.empty()) return std::string();

    std::vector<unsigned> references(filter.elements.size, 0);
    bool shared = false;
    for (xq::ContentFilterElement const& element : filter.elements) {
        for (xq::ExtensionObject const& operand : element.filterOperands) {
            // The increment stands first so that it runs even when shared is already true. A
            // single element referenced twice switches the whole text to the named form.
            if (holds(operand, UA_TYPES_ELEMENTOPERAND)) shared = ++references[referenced(operand)] > 1 || shared;
        }
    }

    Printer printer(filter, shared);
    std::string text;
    if (!shared) {
        text = printer.element(0);
    } else {
        text = "$e0 FOR ";
        for (std::size_t i = 0; i < filter.elements.size; ++i) {
            if (i > 0) text += ", ";
            text += "$e" + std::to_string(i) + " := " + printer.element(i);
            if (text.size() > kMaxTextBytes) tooLong();
        }
    }

    xq::ContentFilter const reparsed = parseWhere(text);
    // Starting at the two roots is enough to reach whatever the condition refers to. The emptiness
    // test guards the case where the text was read as no filter at all.
    if (reparsed.elements.empty() || !Comparison(filter, reparsed).same(0, 0)) {
        throw WhereError("Query conversion would change the filter", std::string());
    }
    return text;
}

std::shared_ptr<WhereNode> projectWhere(xq::ContentFilter const& filter) {
    validateWhere(filter, nullptr);
    // An empty filter has no root element, so it is given as a null pointer and callers must
    // expect one.
    if (filter.elements.empty()) return nullptr;
    return Projection(filter).element(0, 1);
}

}  // namespace xq::torvan::eventfilter
