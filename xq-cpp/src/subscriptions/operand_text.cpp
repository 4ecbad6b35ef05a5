/*
 * Turns attribute operands and event-field operands into a compact text and back. Both directions
 * share one layout: node id, path steps, "#attribute", "[range]", where a part equal to its
 * default is left out. The writers append the parts in that order; the readers both go through
 * splitOperand, which cuts the text with nodeEnd and pathEnd, hands the path to parseRelativePath
 * and leaves the default node to its caller. The escape sets of the writers have to cover each
 * character at which the readers cut, or a written text no longer reads back. Malformed text ends
 * in a StatusCodeException thrown by fail.
 */
#include "xq/subscriptions/operand_text.hpp"

#include "xq/types/status_code_exception.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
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

// The reference types written by browse name (the ones the stack's relative-path parser also
// knows, and the two roots); "/" and "." stand for HierarchicalReferences and Aggregates with
// subtypes, any other reference type is written as its node id.
struct ReferenceName {
    std::uint32_t id;
    std::string_view name;
};
constexpr std::array<ReferenceName, 17> kReferenceNames{{
    {31, "References"},
    {32, "NonHierarchicalReferences"},
    {33, "HierarchicalReferences"},
    {34, "HasChild"},
    {35, "Organizes"},
    {36, "HasEventSource"},
    {37, "HasModellingRule"},
    {38, "HasEncoding"},
    {40, "HasTypeDefinition"},
    {41, "GeneratesEvent"},
    {44, "Aggregates"},
    {45, "HasSubtype"},
    {46, "HasProperty"},
    {47, "HasComponent"},
    {48, "HasNotifier"},
    {49, "HasOrderedComponent"},
    {3065, "AlwaysGeneratesEvent"},
}};

// Each of these means something to the readers: '/', '.' and '<' start the next step, '#' and '['
// end the path in pathEnd, and a bare '>', '!' or ':' is refused in a name.
constexpr std::string_view kReservedInName = "/.<>:#!&[]";
// What ends a node id at the front of the text, and what its printed form escapes (also ']',
// so that an event-filter query can tell an index range from the end of a list).
constexpr std::string_view kReservedInNodeId = "/.<#[&";
constexpr std::string_view kEscapedInNodeId = "/.<#[]&";

// Borrows the bytes of the string, so the view must not outlive it. An empty string gives an empty
// view without looking at its data pointer.
std::string_view view(String const& text) {
    return text.length == 0 ? std::string_view()
                            : std::string_view(reinterpret_cast<char const*>(text.data), text.length);
}

// The result borrows the text: it must not be cleared or written through, and the text has to
// outlive it. The const_cast is there only because UA_String has no const form.
UA_String uaView(std::string_view text) {
    UA_String result;
    result.length = text.size();
    result.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));
    return result;
}

// Reads the wrapper through the stack's struct, which relies on both having the same layout. The
// identifier type is tested before the numeric member because the identifier is a union.
bool isNumeric0(NodeId const& id, std::uint32_t numeric) {
    auto const* raw = reinterpret_cast<UA_NodeId const*>(&id);
    return raw->namespaceIndex == 0 && raw->identifierType == UA_NODEIDTYPE_NUMERIC &&
           raw->identifier.numeric == numeric;
}

void appendEscaped(std::string& out, std::string_view text, std::string_view reserved) {
    for (char const c : text) {
        if (reserved.find(c) != std::string_view::npos) out.push_back('&');
        out.push_back(c);
    }
}

void appendNodeId(std::string& out, NodeId const& id) {
    // Starting from an empty string makes the stack allocate the printed text, which this function
    // then owns and has to clear.
    UA_String printed = UA_STRING_NULL;
    if (UA_NodeId_print(reinterpret_cast<UA_NodeId const*>(&id), &printed) != UA_STATUSCODE_GOOD) {
        UA_String_clear(&printed);
        throw std::bad_alloc();
    }
    // Without the escapes a string id would be cut when read back: "ns=1;s=a.b" is written as
    // "ns=1;s=a&.b", since a bare '.' begins a path step.
    appendEscaped(out, std::string_view(reinterpret_cast<char const*>(printed.data), printed.length), kEscapedInNodeId);
    UA_String_clear(&printed);
}

// Namespace 0 gets no prefix. Name "Max.Speed" in namespace 2 becomes "2:Max&.Speed", while "2:x"
// in namespace 0 becomes "2&:x", so its digit is not read as an index.
void appendName(std::string& out, QualifiedName const& name) {
    if (name.namespaceIndex != 0) {
        out.append(std::to_string(name.namespaceIndex));
        out.push_back(':');
    }
    appendEscaped(out, view(name.name), kReservedInName);
}

void appendReference(std::string& out, RelativePathElement const& element) {
    // The one-character forms carry no flags, so they fit only a forward step with subtypes. An
    // inverse HasComponent step becomes "<!HasComponent>", and HierarchicalReferences without
    // subtypes becomes "<#HierarchicalReferences>".
    if (!element.isInverse && element.includeSubtypes) {
        if (isNumeric0(element.referenceTypeId, UA_NS0ID_HIERARCHICALREFERENCES)) {
            out.push_back('/');
            return;
        }
        if (isNumeric0(element.referenceTypeId, UA_NS0ID_AGGREGATES)) {
            out.push_back('.');
            return;
        }
    }
    out.push_back('<');
    if (!element.includeSubtypes) out.push_back('#');
    if (element.isInverse) out.push_back('!');
    for (ReferenceName const& entry : kReferenceNames) {
        if (isNumeric0(element.referenceTypeId, entry.id)) {
            out.append(entry.name);
            out.push_back('>');
            return;
        }
    }
    appendNodeId(out, element.referenceTypeId);
    out.push_back('>');
}

void appendAttributeAndRange(std::string& out, std::uint32_t attributeId, String const& indexRange) {
    // Value is what the readers assume when there is no '#' part, so it is not written.
    if (attributeId != UA_ATTRIBUTEID_VALUE) {
        out.push_back('#');
        // Entry 0 of the table is only a placeholder. Ids 0 and 28 upwards are written as numbers,
        // such as "#28", which splitOperand reads back through from_chars.
        if (attributeId != 0 && attributeId < kAttributeNames.size()) {
            out.append(kAttributeNames[attributeId]);
        } else {
            out.append(std::to_string(attributeId));
        }
    }
    if (indexRange.length != 0) {
        out.push_back('[');
        out.append(view(indexRange));
        out.push_back(']');
    }
}

// Gives the parse errors raised here one status code. Being noreturn, it lets callers go on as if
// the checked condition held.
[[noreturn]] void fail(std::string message) {
    throw StatusCodeException(UA_STATUSCODE_BADDECODINGERROR, std::move(message));
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Drops each '&' and takes the character after it literally, so "a&.b" gives "a.b" and "&&" gives
// "&". A single '&' at the very end has nothing to escape and is kept.
std::string unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        plain.push_back(text[i]);
    }
    return plain;
}

// The parts of an operand text. The node part ends at the first unescaped "/.<#["; the path
// at the first unescaped "#" or "[" outside a "<...>" step (where "#" means "no subtypes").
struct OperandParts {
    // Tells a text without a node id from one that has it, so that each public reader can put in
    // its own default node.
    bool hasNode = false;
    NodeId node;
    RelativePath path;
    std::uint32_t attributeId = UA_ATTRIBUTEID_VALUE;
    String indexRange;
};

// Gives 0 when the text starts with a path, attribute or range, and the full length when nothing
// ends the id. In "ns=1;s=a&.b/c" the escaped '.' is passed over and the result is 11, the
// position of '/'.
std::size_t nodeEnd(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Tested first because '&' is itself in kReservedInNodeId; the other branch would end the
        // id at the escape.
        if (text[i] == '&') {
            ++i;
        } else if (kReservedInNodeId.find(text[i]) != std::string_view::npos) {
            return i;
        }
    }
    return text.size();
}

// In "/a<#HasChild>b#NodeId" the '#' at 3 lies inside the brackets and is skipped, so the path
// ends at 14. The scan has to start outside a "<...>" step.
std::size_t pathEnd(std::string_view text, std::size_t from) {
    bool inReference = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '&') {
            ++i;
        } else if (inReference) {
            inReference = c != '>';
        } else if (c == '<') {
            inReference = true;
        } else if (c == '#' || c == '[') {
            return i;
        }
    }
    return text.size();
}

// The relative path, read here rather than by the stack's parser, which knows 15 reference
// type names, drops a step that holds '[', takes '&' only before its own reserved characters
// and wraps namespace indices above 65535.
RelativePath parseRelativePath(std::string_view text) {
    RelativePath path;
    std::size_t i = 0;
    while (i < text.size()) {
        RelativePathElement step;
        // What '/' and '.' mean: forward, with subtypes. Only the flags after '<' change these
        // two.
        step.isInverse = false;
        step.includeSubtypes = true;
        char const c = text[i++];
        if (c == '/') {
            step.referenceTypeId = NodeId(NodeId::Namespace0::HierarchicalReferences);
        } else if (c == '.') {
            step.referenceTypeId = NodeId(NodeId::Namespace0::Aggregates);
        } else if (c == '<') {
            // Both flags are taken in either order, though appendReference writes '#' before '!'.
            for (; i < text.size() && (text[i] == '#' || text[i] == '!'); ++i) {
                if (text[i] == '#')
                    step.includeSubtypes = false;
                else
                    step.isInverse = true;
            }
            std::size_t end = i;
            while (end < text.size() && text[end] != '>') end += text[end] == '&' ? 2 : 1;
            // An escape moves the scan by two, so an '&' as the last character puts end past the
            // size; hence ">=" rather than "==".
            if (end >= text.size()) fail("The relative path " + quoted(text) + " has an unclosed '<'");
            std::string name = unescape(text.substr(i, end - i));
            // The standard names live in namespace 0, so "0:HasChild" and "HasChild" mean the
            // same.
            if (name.starts_with("0:")) name.erase(0, 2);
            bool known = false;
            for (ReferenceName const& entry : kReferenceNames) {
                if (entry.name == name) {
                    step.referenceTypeId = NodeId(0, entry.id);
                    known = true;
                }
            }
            if (!known) {
                UA_NodeId parsed;
                UA_NodeId_init(&parsed);
                // A text that is no listed name can only be a node id such as "ns=2;i=5". One
                // without '=' is refused before the stack's parser is asked.
                if (name.find('=') == std::string::npos ||
                    UA_NodeId_parse(&parsed, uaView(name)) != UA_STATUSCODE_GOOD) {
                    fail("The relative path " + quoted(text) + " names an unknown reference type");
                }
                *reinterpret_cast<UA_NodeId*>(&step.referenceTypeId) = parsed;
            }
            i = end + 1;
        } else {
            fail("The relative path " + quoted(text) + " has a step that does not begin with '/', '.' or '<'");
        }

        // The target name: an optional "index:" prefix, then text up to the next step.
        std::uint32_t namespaceIndex = 0;
        // Digits count as a namespace index only if ':' follows: "/2:Speed" is "Speed" in
        // namespace 2, but "/42" is a target named "42" in namespace 0.
        std::size_t digits = 0;
        while (i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9') ++digits;
        if (digits > 0 && i + digits < text.size() && text[i + digits] == ':') {
            // Holding the value at 65536 keeps a long run of digits from wrapping around to a
            // valid index. "99999999" reaches 65536 at its fifth digit, stays there and is refused
            // below.
            for (std::size_t k = 0; k < digits; ++k) {
                namespaceIndex =
                    std::min<std::uint32_t>(namespaceIndex * 10 + static_cast<std::uint32_t>(text[i + k] - '0'), 65536);
            }
            if (namespaceIndex > 65535) fail("The namespace index in " + quoted(text) + " is above 65535");
            i += digits + 1;
        }
        std::string name;
        for (; i < text.size(); ++i) {
            char const n = text[i];
            if (n == '&') {
                if (++i == text.size()) fail("The relative path " + quoted(text) + " ends with an escape character");
                name.push_back(text[i]);
                continue;
            }
            // The character is not consumed, so the outer loop reads it as the start of the next
            // step. "//b" therefore gives a first step with an empty name.
            if (n == '/' || n == '.' || n == '<') break;
            if (n == '>' || n == '!' || n == ':') {
                fail("The relative path " + quoted(text) + " has an unescaped '" + std::string(1, n) + "' in a name");
            }
            name.push_back(n);
        }
        step.targetName = QualifiedName(static_cast<std::uint16_t>(namespaceIndex), name);
        path.elements.push_back(std::move(step));
    }
    return path;
}

OperandParts splitOperand(std::string_view text) {
    OperandParts parts;
    // The three cuts run left to right, and position marks where the unread rest begins. An empty
    // text passes all of them and leaves the defaults of OperandParts.
    std::size_t position = nodeEnd(text);
    if (position > 0) {
        std::string const nodeText = unescape(text.substr(0, position));
        UA_NodeId parsed;
        UA_NodeId_init(&parsed);
        if (UA_NodeId_parse(&parsed, uaView(nodeText)) != UA_STATUSCODE_GOOD) {
            fail("The node id " + quoted(nodeText) + " is not readable");
        }
        // NodeId has the stack's layout: take the parsed identifier over.
        *reinterpret_cast<UA_NodeId*>(&parts.node) = parsed;
        parts.hasNode = true;
    }

    std::size_t const end = pathEnd(text, position);
    if (end > position) {
        parts.path = parseRelativePath(text.substr(position, end - position));
    }

    position = end;
    if (position < text.size() && text[position] == '#') {
        // Without a '[' the search gives npos, which min turns into the end of the text.
        std::size_t const nameEnd = std::min(text.find('[', position + 1), text.size());
        std::string_view const name = text.substr(position + 1, nameEnd - position - 1);
        bool known = false;
        // Starts at 1 so that a bare "#" cannot match the empty placeholder at index 0; it ends as
        // an unknown attribute.
        for (std::uint32_t id = 1; id < kAttributeNames.size(); ++id) {
            if (kAttributeNames[id] == name) {
                parts.attributeId = id;
                known = true;
            }
        }
        if (!known && !name.empty()) {
            std::uint32_t number = 0;
            auto const [last, error] = std::from_chars(name.data(), name.data() + name.size(), number);
            // The number has to use up the whole name and fit 32 bits: "#28" is taken, "#28x" is
            // refused.
            known = error == std::errc() && last == name.data() + name.size();
            parts.attributeId = number;
        }
        if (!known) fail("Unknown attribute " + quoted(name));
        position = nameEnd;
    }
    if (position < text.size()) {
        // An index range in brackets closes the text.
        if (text[position] != '[' || text.back() != ']' || text.size() - position < 2) {
            fail("Unexpected text " + quoted(text.substr(position)) + " after the attribute");
        }
        // Leaves out both brackets: "[0:3]" is 5 characters long, of which the 3 in the middle are
        // kept.
        std::string_view const range = text.substr(position + 1, text.size() - position - 2);
        // Catches a second range: "[1][2]" gets here as "1][2".
        if (range.find_first_of("[]") != std::string_view::npos) {
            fail("The index range " + quoted(range) + " is not readable");
        }
        // "[]" is accepted and means the same as no range.
        if (!range.empty()) parts.indexRange = String(StringView{range.data(), range.size()});
    }
    return parts;
}

}  // namespace

std::string simpleAttributeOperandText(SimpleAttributeOperand const& operand) {
    std::string out;
    auto const* typeId = reinterpret_cast<UA_NodeId const*>(&operand.typeDefinitionId);
    // A null type is left out just like BaseEventType, so it reads back as BaseEventType.
    if (!isNumeric0(operand.typeDefinitionId, UA_NS0ID_BASEEVENTTYPE) && !UA_NodeId_isNull(typeId)) {
        appendNodeId(out, operand.typeDefinitionId);
    }
    for (QualifiedName const& element : operand.browsePath) {
        out.push_back('/');
        appendName(out, element);
    }
    appendAttributeAndRange(out, operand.attributeId, operand.indexRange);
    return out;
}

std::string attributeOperandText(AttributeOperand const& operand) {
    std::string out;
    // The default node is the Objects folder here, and a null node id is printed. An Objects path
    // of a '/' and a '.' step comes out as "/2:Machine.2:Speed".
    if (!isNumeric0(operand.nodeId, UA_NS0ID_OBJECTSFOLDER)) appendNodeId(out, operand.nodeId);
    for (RelativePathElement const& element : operand.browsePath.elements) {
        appendReference(out, element);
        appendName(out, element.targetName);
    }
    appendAttributeAndRange(out, operand.attributeId, operand.indexRange);
    return out;
}

AttributeOperand parseAttributeOperand(std::string_view text) {
    OperandParts parts = splitOperand(text);
    AttributeOperand operand;
    operand.nodeId = parts.hasNode ? std::move(parts.node) : NodeId(NodeId::Namespace0::ObjectsFolder);
    operand.browsePath = std::move(parts.path);
    operand.attributeId = parts.attributeId;
    operand.indexRange = std::move(parts.indexRange);
    return operand;
}

SimpleAttributeOperand parseSimpleAttributeOperand(std::string_view text) {
    OperandParts parts = splitOperand(text);
    SimpleAttributeOperand operand;
    operand.typeDefinitionId = parts.hasNode ? std::move(parts.node) : NodeId(NodeId::Namespace0::BaseEventType);
    for (RelativePathElement& element : parts.path.elements) {
        // A simple operand stores only the target names, so any other kind of step would lose its
        // meaning. "<HierarchicalReferences>Severity" passes, because it parses to the same step
        // as "/Severity".
        if (element.isInverse || !element.includeSubtypes ||
            !isNumeric0(element.referenceTypeId, UA_NS0ID_HIERARCHICALREFERENCES)) {
            fail("The event field " + quoted(text) + " may only use '/' steps in its path");
        }
        operand.browsePath.push_back(std::move(element.targetName));
    }
    operand.attributeId = parts.attributeId;
    operand.indexRange = std::move(parts.indexRange);
    return operand;
}

// Gives an empty view for ids outside 1 to 27. The names are string literals, so a returned view
// stays valid.
std::string_view attributeIdName(std::uint32_t attributeId) noexcept {
    return attributeId != 0 && attributeId < kAttributeNames.size() ? kAttributeNames[attributeId] : std::string_view();
}

}  // namespace xq
