/*
 * Assembles an OPC UA event filter and refuses one outside the application's limits. The work runs
 * through build, which parses the select fields, makes the where clause from small filters joined
 * by combineAnd, then hands the result to validate. Elements refer to each other by index, so each
 * join goes through appendElements, which shifts those indexes. Failed checks leave through
 * require as exceptions. No state is kept between calls.
 */
#include "monitoring/event_filter_builder.hpp"

#include "monitoring/where_language.hpp"
#include "support/operation_error.hpp"

#include <xq/subscriptions/operand_text.hpp>
#include <xq/types/element_operand.hpp>
#include <xq/types/literal_operand.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types.h>
#include <open62541/util.h>

#include <utility>

namespace xq::torvan::eventfilter {
namespace {

// Gives null for an operand that is still encoded or holds another type, so callers pass over it.
// The pointer leads into the operand itself, which lets appendElements change the index in place.
xq::ElementOperand* elementOperand(xq::ExtensionObject& operand) {
    if (!operand.isNative() || operand.type() != &UA_TYPES[UA_TYPES_ELEMENTOPERAND]) return nullptr;
    return static_cast<xq::ElementOperand*>(operand.data());
}

xq::ExtensionObject elementReference(std::uint32_t index) {
    xq::ExtensionObject operand;
    operand.set(xq::ElementOperand{index});
    return operand;
}

xq::ContentFilterElement element(UA_FilterOperator filterOperator, std::vector<xq::ExtensionObject> operands) {
    xq::ContentFilterElement result;
    result.filterOperator = filterOperator;
    for (xq::ExtensionObject& operand : operands) result.filterOperands.push_back(std::move(operand));
    return result;
}

}  // namespace

void require(bool condition, std::uint32_t status) {
    if (!condition) throw OperationError(static_cast<UA_StatusCode>(status), std::string());
}

// An empty browse path leaves the operand at the node itself. The node takes the place of the
// field's typeDefinitionId, which is not read here.
xq::AttributeOperand attributeOperand(xq::SimpleAttributeOperand const& field, xq::NodeId node) {
    xq::AttributeOperand operand;
    operand.nodeId = std::move(node);
    for (xq::QualifiedName const& name : field.browsePath) {
        xq::RelativePathElement step;
        step.referenceTypeId = xq::NodeId(xq::NodeId::Namespace0::HierarchicalReferences);
        step.isInverse = false;
        step.includeSubtypes = true;
        step.targetName = name;
        operand.browsePath.elements.push_back(std::move(step));
    }
    operand.attributeId = field.attributeId;
    operand.indexRange = field.indexRange;
    return operand;
}

xq::ExtensionObject literalOperand(xq::Variant const& value) {
    xq::LiteralOperand literal;
    literal.value = value;
    xq::ExtensionObject operand;
    operand.set(std::move(literal));
    return operand;
}

void appendElements(xq::ContentFilter& target, xq::ContentFilter&& source) {
    // Taken before the second loop, because target.elements grows with each push_back and a size
    // read there would shift later elements too far.
    std::size_t const shift = target.elements.size;
    std::size_t const count = source.elements.size;
    // All references are checked before the second loop changes anything, so a refusal leaves both
    // filters as they were.
    for (xq::ContentFilterElement& sourceElement : source.elements) {
        for (xq::ExtensionObject& operand : sourceElement.filterOperands) {
            if (xq::ElementOperand const* reference = elementOperand(operand)) {
                require(reference->index < count, UA_STATUSCODE_BADFILTEROPERANDINVALID);
            }
        }
    }
    // Indexes count from the start of the whole element array. Behind a target of 4 elements, a
    // source reference to its own element 1 becomes 5.
    for (xq::ContentFilterElement& sourceElement : source.elements) {
        for (xq::ExtensionObject& operand : sourceElement.filterOperands) {
            if (xq::ElementOperand* reference = elementOperand(operand)) {
                reference->index += static_cast<std::uint32_t>(shift);
            }
        }
        target.elements.push_back(std::move(sourceElement));
    }
    // The elements have been moved from, so the array is emptied rather than left with hollow
    // entries.
    source.elements = {};
}

// With 3 elements in first and 2 in second, the new element is And(1, 4) and the result has 6.
// First is shifted by 1, so an And(1, 2) inside it becomes And(2, 3), and second is shifted by 4.
xq::ContentFilter combineAnd(xq::ContentFilter first, xq::ContentFilter second) {
    if (first.elements.empty()) return second;
    if (second.elements.empty()) return first;
    std::size_t const firstCount = first.elements.size;
    // The extra 1 is the And element that joins the two filters.
    require(firstCount + second.elements.size + 1 <= kMaxFilterElements, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    xq::ContentFilter result;
    std::vector<xq::ExtensionObject> operands;
    operands.push_back(elementReference(1));
    operands.push_back(elementReference(static_cast<std::uint32_t>(firstCount + 1)));
    // The And has to be element 0, since evaluation of an OPC UA content filter starts at its
    // first element.
    result.elements.push_back(element(UA_FILTEROPERATOR_AND, std::move(operands)));
    appendElements(result, std::move(first));
    appendElements(result, std::move(second));
    return result;
}

void validate(xq::SimpleAttributeOperand const& field) {
    require(field.attributeId >= 1 && field.attributeId <= 27, UA_STATUSCODE_BADATTRIBUTEIDINVALID);
    require(field.browsePath.size <= kMaxBrowsePathNames, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    if (field.indexRange.length == 0) return;
    require(field.attributeId == UA_ATTRIBUTEID_VALUE, UA_STATUSCODE_BADINDEXRANGENODATA);
    UA_NumericRange range{};
    UA_StatusCode const status = UA_NumericRange_parse(&range, xq::native(field.indexRange));
    // Freed before the check because require throws on a failed parse. The range starts zeroed, so
    // a parse that stores nothing leaves a null pointer, which may be freed.
    UA_free(range.dimensions);
    require(status == UA_STATUSCODE_GOOD, status);
}

void validate(xq::EventFilter const& filter) {
    require(filter.selectClauses.size >= 1 && filter.selectClauses.size <= kMaxSelectClauses,
            UA_STATUSCODE_BADFILTEROPERANDINVALID);
    // The element count is bounded before validateWhere gets the clause.
    require(filter.whereClause.elements.size <= kMaxFilterElements, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    validateWhere(filter.whereClause, nullptr);
    for (xq::SimpleAttributeOperand const& field : filter.selectClauses) validate(field);
}

xq::EventFilter build(xq::EventFilter base, std::vector<std::string> const& fieldPaths, xq::NodeId const& eventType,
                      std::uint16_t minimumSeverity, std::string const& whereText,
                      xq::ContentFilter const* whereFilter) {
    // Only the select clauses of base are taken over below, so a where clause in it is refused
    // instead of being dropped silently.
    require(base.whereClause.elements.empty(), UA_STATUSCODE_BADFILTEROPERANDINVALID);
    require(minimumSeverity <= kMaxSeverity, UA_STATUSCODE_BADOUTOFRANGE);
    // Counts both sources together and comes before any path is parsed.
    require(fieldPaths.size() + base.selectClauses.size <= kMaxSelectClauses, UA_STATUSCODE_BADFILTEROPERANDINVALID);
    require(whereText.size() <= kMaxTextBytes, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);

    xq::EventFilter filter;
    for (std::string const& path : fieldPaths) {
        require(!path.empty() && path.size() <= kMaxTextBytes, UA_STATUSCODE_BADFILTEROPERANDINVALID);
        filter.selectClauses.push_back(xq::parseSimpleAttributeOperand(path));
    }
    for (xq::SimpleAttributeOperand& clause : base.selectClauses) filter.selectClauses.push_back(std::move(clause));

    xq::ContentFilter where;
    {
        std::vector<xq::ExtensionObject> operands;
        operands.push_back(literalOperand(xq::Variant(eventType)));
        where.elements.push_back(element(UA_FILTEROPERATOR_OFTYPE, std::move(operands)));
    }
    // A minimum of 0 adds no comparison, and OfType stays the single element of this part.
    if (minimumSeverity > 0) {
        xq::SimpleAttributeOperand severity;
        severity.typeDefinitionId = xq::NodeId(xq::NodeId::Namespace0::BaseEventType);
        severity.browsePath.push_back(xq::QualifiedName(0, "Severity"));
        severity.attributeId = UA_ATTRIBUTEID_VALUE;
        xq::ExtensionObject field;
        field.set(std::move(severity));
        std::vector<xq::ExtensionObject> operands;
        operands.push_back(std::move(field));
        operands.push_back(literalOperand(xq::Variant(minimumSeverity)));
        xq::ContentFilter severityFilter;
        severityFilter.elements.push_back(element(UA_FILTEROPERATOR_GREATERTHANOREQUAL, std::move(operands)));
        where = combineAnd(std::move(where), std::move(severityFilter));
    }

    xq::ContentFilter condition;
    if (whereFilter != nullptr) {
        require(whereText.empty(), UA_STATUSCODE_BADFILTEROPERANDINVALID);
        // Copied, because the caller keeps the filter behind the const pointer while combineAnd
        // consumes its arguments.
        condition = *whereFilter;
    } else {
        condition = parseWhere(whereText);
    }
    // Checked while its indexes still count from its own first element, before combineAnd shifts
    // them.
    validateWhere(condition, nullptr);
    // The element limit leaves a condition at most 62 elements, or 60 with a minimum severity: 3 +
    // 60 + 1 is 64. A condition without elements adds no outer And.
    filter.whereClause = combineAnd(std::move(where), std::move(condition));

    // Covers what was not checked above: that there is at least one select clause, and the
    // attribute, path and index range of every clause, parsed or from base.
    validate(filter);
    return filter;
}

}  // namespace xq::torvan::eventfilter
