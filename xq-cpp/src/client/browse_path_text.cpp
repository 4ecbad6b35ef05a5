// The text form of a browse path: the AttributeOperand notation (operand_text.hpp), restricted
// to paths (no attribute other than Value, no index range).

#include "xq/client/browse_path.hpp"

#include "xq/subscriptions/operand_text.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include <string>

namespace xq::detail {

namespace {

[[noreturn]] void unreadable() {
    throw StatusCodeException(StatusCode::Code::BadDecodingError, "BrowsePath parsing failed");
}

}  // namespace

BrowsePath parseBrowsePathText(String const& source) {
    std::string const text = source.toStdString();
    if (text.empty()) unreadable();

    AttributeOperand operand;
    try {
        operand = parseAttributeOperand(text);
    } catch (StatusCodeException const&) {
        // Whatever status the operand parser threw is replaced, so callers see one code and
        // message for all unreadable text.
        unreadable();
    }
    bool const hasRange = operand.indexRange.length != 0;
    if (hasRange) {
        UA_NumericRange parsed{};
        // The range is parsed only to choose the message: a malformed one is unreadable text, a
        // well-formed one is refused below as selecting an attribute. The cast relies on String
        // having the layout of UA_String.
        if (UA_NumericRange_parse(&parsed, *reinterpret_cast<UA_String const*>(&operand.indexRange)) !=
            UA_STATUSCODE_GOOD) {
            unreadable();
        }
        // A successful parse allocates the dimensions, which nobody needs after the check.
        UA_free(parsed.dimensions);
    }
    if (operand.attributeId != UA_ATTRIBUTEID_VALUE || hasRange) {
        throw StatusCodeException(StatusCode::Code::BadDecodingError, "BrowsePath must not select an attribute");
    }
    BrowsePath path;
    path.startingNode = std::move(operand.nodeId);
    path.relativePath = std::move(operand.browsePath);
    return path;
}

BrowsePath hierarchicalBrowsePath(NodeId const& start, std::span<QualifiedName const> names) {
    BrowsePath path;
    path.startingNode = start;
    // Each name becomes one forward hop over HierarchicalReferences or a subtype, in the given
    // order. Two names give two elements; no names leave the relative path empty, with only the
    // starting node set.
    for (QualifiedName const& name : names) {
        RelativePathElement element;
        element.referenceTypeId = NodeId(NodeId::Namespace0::HierarchicalReferences);
        element.isInverse = false;
        element.includeSubtypes = true;
        element.targetName = name;
        path.relativePath.elements.push_back(std::move(element));
    }
    return path;
}

}  // namespace xq::detail
