/*
 * Turns query text or a tree of visual blocks into a ContentFilter, and puts the result of both
 * routes through the same validation before returning it. A tree is compiled depth first into the
 * flat element array, each element reserving its index before its operands, so that references
 * point forward as the validation demands. Alongside the elements grows a list of block ids, index
 * for index, which lets an error found in an element name the block it came from. Query text has
 * no blocks, so its errors carry no such id.
 */
#include "monitoring/where_language.hpp"

#include "monitoring/event_filter_builder.hpp"
#include "monitoring/where_query_parser.hpp"

#include <xq/types/element_operand.hpp>
#include <xq/types/literal_operand.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>

#include <set>
#include <utility>

namespace xq::torvan::eventfilter {
namespace {

// Guards the casts of data() in FilterCheck::operand: they are made only after this has matched
// the type descriptor. The descriptor is compared by address, and an operand that is not native
// never matches.
bool holds(xq::ExtensionObject const& operand, int typeIndex) {
    return operand.isNative() && operand.type() == &UA_TYPES[typeIndex];
}

// An array of NodeIds has the same type pointer as a single one, hence the separate scalar test.
// An empty variant has a null type and fails the first comparison.
bool scalarOf(xq::Variant const& value, int typeIndex) {
    auto const& raw = xq::native(value);
    return raw.type == &UA_TYPES[typeIndex] && UA_Variant_isScalar(&raw);
}

enum class Visit : unsigned char { Unvisited, InProgress, Done };

// Walks the filter from an element through its references and throws on the first broken rule. It
// keeps references to the filter and the id list, so both must outlive it.
class FilterCheck {
public:
    FilterCheck(xq::ContentFilter const& filter, std::vector<std::string> const* ids)
        : filter_(filter), ids_(ids), state_(filter.elements.size, Visit::Unvisited) {}

    void element(std::size_t index) {
        // Thrown outside this call's try block, so a reference past the end is reported under the
        // id of the element that holds the reference.
        if (index >= filter_.elements.size) throw WhereError("Invalid filter element reference", std::string());
        // A shared element is checked once; otherwise it would be walked again for every path that
        // leads to it.
        if (state_[index] == Visit::Done) return;
        try {
            state_[index] = Visit::InProgress;
            xq::ContentFilterElement const& current = filter_.elements[index];
            auto const filterOperator = static_cast<std::uint32_t>(current.filterOperator);
            // Not variadic: in the flat form And and Or are strictly binary, longer lists having
            // become chains. The detail stays empty for the handler below to fill in.
            checkOperandCount(filterOperator, current.filterOperands.size, std::string(), false);
            for (std::size_t i = 0; i < current.filterOperands.size; ++i) {
                operand(index, filterOperator, i, current.filterOperands[i]);
            }
            state_[index] = Visit::Done;
        } catch (WhereError& failure) {
            // The innermost handler runs first and outer ones leave a filled detail alone, so the
            // error names the deepest failing element. Exceptions of other types, such as those of
            // the field check, pass through unchanged.
            if (failure.detail.empty() && ids_ != nullptr && index < ids_->size()) failure.detail = (*ids_)[index];
            throw;
        }
    }

private:
    void operand(std::size_t index, std::uint32_t filterOperator, std::size_t position,
                 xq::ExtensionObject const& item) {
        if (holds(item, UA_TYPES_ELEMENTOPERAND)) {
            std::size_t const target = static_cast<xq::ElementOperand const*>(item.data())->index;
            // Element 2 may refer to 3 but not to 2 or 1. This rules out cycles and so guarantees
            // that the recursion ends.
            if (target <= index) throw WhereError("Filter references must point to later elements", std::string());
            element(target);
        } else if (holds(item, UA_TYPES_SIMPLEATTRIBUTEOPERAND)) {
            validate(*static_cast<xq::SimpleAttributeOperand const*>(item.data()));
        } else if (holds(item, UA_TYPES_LITERALOPERAND)) {
            xq::Variant const& value = static_cast<xq::LiteralOperand const*>(item.data())->value;
            if (filterOperator == UA_FILTEROPERATOR_OFTYPE && !scalarOf(value, UA_TYPES_NODEID)) {
                throw WhereError("OfType requires a scalar NodeId operand", std::string());
            }
            // Position 1 is the target type of the cast; position 0, the value to convert, may be
            // any literal.
            if (filterOperator == UA_FILTEROPERATOR_CAST && position == 1 && !scalarOf(value, UA_TYPES_NODEID) &&
                !scalarOf(value, UA_TYPES_EXPANDEDNODEID)) {
                throw WhereError("Cast requires a scalar NodeId or ExpandedNodeId type operand", std::string());
            }
        } else {
            throw WhereError("Unsupported event filter operand", std::string());
        }
    }

    xq::ContentFilter const& filter_;
    std::vector<std::string> const* ids_;
    std::vector<Visit> state_;
};

class Compiler {
public:
    explicit Compiler(std::vector<std::string>& ids) : ids_(ids) {}

    // Compiles one block and returns the index of its first element. The id check also stops a
    // node that hangs in two places or below itself. Checking the count here guarantees emit at
    // least two operands for And and Or.
    std::uint32_t block(WhereNode const& node, std::size_t level) {
        if (level > kMaxVisualLevels) throw WhereError("Visual conditions are limited to eight levels", node.id);
        if (node.id.empty() || !used_.insert(node.id).second) throw WhereError("Duplicate block identity", node.id);
        checkOperandCount(node.filterOperator, node.operands.size(), node.id, true);
        return emit(node, 0, level);
    }

    xq::ContentFilter filter;

private:
    // Emits the operands from `start` on. And(a, b, c, d) with plain operands becomes 0: And(a,
    // ->1), 1: And(b, ->2), 2: And(c, d). The rest of a chain goes through emit and not block,
    // because it belongs to the same block: its id would count as a duplicate there, and its level
    // must not rise.
    std::uint32_t emit(WhereNode const& node, std::size_t start, std::size_t level) {
        if (filter.elements.size >= kMaxFilterElements) {
            throw WhereError("At most 64 filter elements are allowed", node.id);
        }
        // Reserved before the operands compile, so nested elements get higher indices.
        auto const index = static_cast<std::uint32_t>(filter.elements.size);
        filter.elements.push_back(xq::ContentFilterElement{});
        // Pushed once for each element, so a three-operand And block appears twice in the list and
        // the indices stay aligned.
        ids_.push_back(node.id);

        std::vector<xq::ExtensionObject> operands;
        bool const chained =
            node.filterOperator == UA_FILTEROPERATOR_AND || node.filterOperator == UA_FILTEROPERATOR_OR;
        if (chained && node.operands.size() - start > 2) {
            operands.push_back(operand(node, node.operands[start], level));
            xq::ExtensionObject rest;
            rest.set(xq::ElementOperand{emit(node, start + 1, level)});
            operands.push_back(std::move(rest));
        } else {
            for (std::size_t i = start; i < node.operands.size(); ++i) {
                operands.push_back(operand(node, node.operands[i], level));
            }
        }
        // Looked up only now, since compiling the operands appends elements and may move the
        // array; a reference taken earlier could dangle.
        xq::ContentFilterElement& reserved = filter.elements[index];
        reserved.filterOperator = static_cast<UA_FilterOperator>(node.filterOperator);
        for (xq::ExtensionObject& item : operands) reserved.filterOperands.push_back(std::move(item));
        return index;
    }

    xq::ExtensionObject operand(WhereNode const& node, WhereOperand const& item, std::size_t level) {
        xq::ExtensionObject result;
        switch (item.kind) {
            case WhereOperand::Kind::Expression:
                if (!item.node) throw WhereError("Missing nested condition", node.id);
                result.set(xq::ElementOperand{block(*item.node, level + 1)});
                return result;
            case WhereOperand::Kind::Literal: return literalOperand(item.value);
            case WhereOperand::Kind::Field: try { validate(item.field);
                } catch (xq::StatusCodeException const&) {
                    // The status exception knows nothing of blocks, so it is replaced by an error
                    // that carries the block id.
                    throw WhereError("Invalid event field", node.id);
                }
                // The operand belongs to the caller's tree, which is const here, so the field is
                // copied and not moved.
                result.setCopy(&item.field, &UA_TYPES[UA_TYPES_SIMPLEATTRIBUTEOPERAND]);
                return result;
        }
        // Reached only when `kind` holds a number outside the enumeration.
        throw WhereError("Select an operand", node.id);
    }

    std::vector<std::string>& ids_;
    std::set<std::string> used_;
};

}  // namespace

WhereOperand WhereOperand::fieldOperand(xq::SimpleAttributeOperand field) {
    WhereOperand operand;
    operand.kind = Kind::Field;
    operand.field = std::move(field);
    return operand;
}

WhereOperand WhereOperand::literal(xq::Variant value) {
    WhereOperand operand;
    operand.kind = Kind::Literal;
    operand.value = std::move(value);
    return operand;
}

// A null node is accepted here and refused when the tree is compiled.
WhereOperand WhereOperand::expression(std::shared_ptr<WhereNode> node) {
    WhereOperand operand;
    operand.kind = Kind::Expression;
    operand.node = std::move(node);
    return operand;
}

void checkOperandCount(std::uint32_t filterOperator, std::size_t count, std::string const& detail, bool variadic) {
    // The upper bound also catches negative operator values, which become very large once cast to
    // unsigned.
    if (filterOperator == UA_FILTEROPERATOR_INVIEW || filterOperator == UA_FILTEROPERATOR_RELATEDTO ||
        filterOperator > UA_FILTEROPERATOR_BITWISEOR) {
        throw WhereError("Operator is not permitted in an EventFilter", detail);
    }
    std::size_t minimum = 2;
    std::size_t maximum = 2;
    switch (filterOperator) {
        case UA_FILTEROPERATOR_ISNULL:
        case UA_FILTEROPERATOR_NOT:
        case UA_FILTEROPERATOR_OFTYPE: minimum = maximum = 1; break;
        case UA_FILTEROPERATOR_BETWEEN: minimum = maximum = 3; break;
        case UA_FILTEROPERATOR_INLIST: maximum = kMaxListOperands; break;
        case UA_FILTEROPERATOR_AND:
        case UA_FILTEROPERATOR_OR:
            if (variadic) maximum = kMaxListOperands;
            break;
        default: break;
    }
    if (count < minimum || count > maximum) {
        throw WhereError("Incomplete condition: check the number of operands", detail);
    }
}

void validateWhere(xq::ContentFilter const& filter, std::vector<std::string> const* elementIds) {
    if (filter.elements.size > kMaxFilterElements) {
        throw WhereError("At most 64 filter elements are allowed", std::string());
    }
    if (filter.elements.empty()) return;
    FilterCheck check(filter, elementIds);
    // Starts from every element and not just the root, so elements that nothing refers to must
    // keep the rules too.
    for (std::size_t i = 0; i < filter.elements.size; ++i) check.element(i);
    // Element 0 is the root of the condition. Bitwise operators yield integers, so they are
    // refused here but allowed deeper down, for example as an operand of Equals.
    UA_FilterOperator const top = filter.elements[0].filterOperator;
    if (top == UA_FILTEROPERATOR_BITWISEAND || top == UA_FILTEROPERATOR_BITWISEOR) {
        std::string detail;
        if (elementIds != nullptr && !elementIds->empty()) detail = elementIds->front();
        throw WhereError("The top-level condition must return Boolean", detail);
    }
}

xq::ContentFilter compileWhere(std::shared_ptr<WhereNode> const& root, std::vector<std::string>& elementIds) {
    // Cleared before the null check, so that ids from an earlier call never stay beside an empty
    // filter.
    elementIds.clear();
    if (!root) return {};
    Compiler compiler(elementIds);
    compiler.block(*root, 1);
    validateWhere(compiler.filter, &elementIds);
    // The filter is a member of a local object, not a local itself, so without std::move the
    // return would copy it.
    return std::move(compiler.filter);
}

xq::ContentFilter parseWhere(std::string const& text) {
    if (text.empty()) return {};
    // The size is checked before parsing, so an oversized text never reaches the parser.
    if (text.size() > kMaxTextBytes) throw WhereError("Where expression exceeds 64 KB", std::string());
    xq::ContentFilter filter = parseWhereQuery(text);
    validateWhere(filter, nullptr);
    return filter;
}

}  // namespace xq::torvan::eventfilter
