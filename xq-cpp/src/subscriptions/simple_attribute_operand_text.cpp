/*
 * Writes an event-field operand as text: the type's node id, a "/name" for each browse path
 * element, "#attribute" and "[range]". Parts that hold the default are dropped, so the Value of a
 * BaseEventType field comes out as just "/Severity". The code appends to one string and keeps no
 * state; names are escaped, while node id and index range go in as they are.
 */
#include "xq/subscriptions/simple_attribute_operand_text.hpp"

#include <open62541/types.h>

#include <array>
#include <new>
#include <string>
#include <string_view>

namespace xq {
namespace {

// The standard's attribute names by attribute id (1 to 27).
constexpr std::array<std::string_view, 28> kAttributeNames = {
    "",
    "NodeId",
    "NodeClass",
    "BrowseName",
    "DisplayName",
    "Description",
    "WriteMask",
    "UserWriteMask",
    "IsAbstract",
    "Symmetric",
    "InverseName",
    "ContainsNoLoops",
    "EventNotifier",
    "Value",
    "DataType",
    "ValueRank",
    "ArrayDimensions",
    "AccessLevel",
    "UserAccessLevel",
    "MinimumSamplingInterval",
    "Historizing",
    "Executable",
    "UserExecutable",
    "DataTypeDefinition",
    "RolePermissions",
    "UserRolePermissions",
    "AccessRestrictions",
    "AccessLevelEx",
};

constexpr std::string_view kReserved = "/.<>:#!&[]";

std::string_view view(String const& text) {
    return text.length == 0 ? std::string_view() : std::string_view(reinterpret_cast<char const*>(text.data), text.length);
}

// Puts '&' before a reserved character: a name "a/b" is written "a&/b", so its '/' does not look
// like a new step.
void appendEscaped(std::string& out, std::string_view name) {
    for (char const c : name) {
        if (kReserved.find(c) != std::string_view::npos) out.push_back('&');
        out.push_back(c);
    }
}

void appendNodeId(std::string& out, NodeId const& id) {
    // Empty on entry, so the stack allocates the text; it is owned here and cleared after use.
    UA_String printed = UA_STRING_NULL;
    if (UA_NodeId_print(reinterpret_cast<UA_NodeId const*>(&id), &printed) != UA_STATUSCODE_GOOD) {
        UA_String_clear(&printed);
        throw std::bad_alloc();
    }
    out.append(reinterpret_cast<char const*>(printed.data), printed.length);
    UA_String_clear(&printed);
}

}  // namespace

std::string simpleAttributeOperandText(SimpleAttributeOperand const& operand) {
    std::string out;
    auto const* typeId = reinterpret_cast<UA_NodeId const*>(&operand.typeDefinitionId);
    bool const baseEventType = typeId->namespaceIndex == 0 && typeId->identifierType == UA_NODEIDTYPE_NUMERIC &&
                               typeId->identifier.numeric == UA_NS0ID_BASEEVENTTYPE;
    // BaseEventType and a null type both leave the front of the text empty.
    if (!baseEventType && !UA_NodeId_isNull(typeId)) appendNodeId(out, operand.typeDefinitionId);
    for (QualifiedName const& element : operand.browsePath) {
        out.push_back('/');
        if (element.namespaceIndex != 0) {
            out.append(std::to_string(element.namespaceIndex));
            out.push_back(':');
        }
        appendEscaped(out, view(element.name));
    }
    if (operand.attributeId != UA_ATTRIBUTEID_VALUE) {
        out.push_back('#');
        // Id 0 lies within the table but its entry is an empty placeholder, so it is written as
        // "#0", like ids above 27 by number.
        if (operand.attributeId < kAttributeNames.size() && operand.attributeId != 0) {
            out.append(kAttributeNames[operand.attributeId]);
        } else {
            out.append(std::to_string(operand.attributeId));
        }
    }
    if (operand.indexRange.length != 0) {
        out.push_back('[');
        out.append(view(operand.indexRange));
        out.push_back(']');
    }
    return out;
}

}  // namespace xq
