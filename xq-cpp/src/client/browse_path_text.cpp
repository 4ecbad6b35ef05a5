// The text form of a browse path: the human-readable AttributeOperand notation, restricted to
// paths (no attribute other than Value, no index range). The installed stack parses relative
// paths but not the whole operand, and its relative-path parser silently stops at "#" and
// "[", so the operand's outer structure is split here and only the path goes to the stack.

#include "xq/client/browse_path.hpp"

#include "xq/types/status_code_exception.hpp"

#include <open62541/types.h>
#include <open62541/util.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace xq::detail {

namespace {

struct AttributeName {
    std::string_view name;
    std::uint32_t id;
};

constexpr std::array<AttributeName, 27> kAttributeNames{{
    {"NodeId", 1}, {"NodeClass", 2}, {"BrowseName", 3}, {"DisplayName", 4}, {"Description", 5},
    {"WriteMask", 6}, {"UserWriteMask", 7}, {"IsAbstract", 8}, {"Symmetric", 9}, {"InverseName", 10},
    {"ContainsNoLoops", 11}, {"EventNotifier", 12}, {"Value", 13}, {"DataType", 14}, {"ValueRank", 15},
    {"ArrayDimensions", 16}, {"AccessLevel", 17}, {"UserAccessLevel", 18}, {"MinimumSamplingInterval", 19},
    {"Historizing", 20}, {"Executable", 21}, {"UserExecutable", 22}, {"DataTypeDefinition", 23},
    {"RolePermissions", 24}, {"UserRolePermissions", 25}, {"AccessRestrictions", 26}, {"AccessLevelEx", 27},
}};

[[noreturn]] void unreadable() {
    throw StatusCodeException(StatusCode::Code::BadDecodingError, "BrowsePath parsing failed");
}

// The position of the first character of `stops` that is not escaped with '&', or npos.
std::size_t findUnescaped(std::string_view text, std::size_t from, std::string_view stops) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == '&') {
            ++i;
            continue;
        }
        if (stops.find(text[i]) != std::string_view::npos) return i;
    }
    return std::string_view::npos;
}

std::string unescape(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        plain.push_back(text[i]);
    }
    return plain;
}

UA_String view(std::string_view text) {
    UA_String result;
    result.length = text.size();
    result.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));
    return result;
}

}  // namespace

BrowsePath parseBrowsePathText(String const& source) {
    std::string const owned = source.toStdString();
    std::string_view const text = owned;
    if (text.empty()) unreadable();

    BrowsePath path;
    std::size_t position = 0;
    if (text.front() == '/' || text.front() == '.' || text.front() == '<') {
        path.startingNode = NodeId(NodeId::Namespace0::ObjectsFolder);
    } else {
        std::size_t const end = findUnescaped(text, 0, "/.<#[");
        std::string const nodeText = unescape(text.substr(0, end));
        UA_NodeId parsed;
        UA_NodeId_init(&parsed);
        if (UA_NodeId_parse(&parsed, view(nodeText)) != UA_STATUSCODE_GOOD) unreadable();
        // NodeId has the stack's layout: take the parsed identifier over.
        *reinterpret_cast<UA_NodeId*>(&path.startingNode) = parsed;
        position = end == std::string_view::npos ? text.size() : end;
    }

    std::size_t const pathEnd = findUnescaped(text, position, "#[");
    std::string_view const pathText = text.substr(position, pathEnd - position);
    if (!pathText.empty()) {
        UA_RelativePath parsed;
        UA_RelativePath_init(&parsed);
        if (UA_RelativePath_parse(&parsed, view(pathText)) != UA_STATUSCODE_GOOD) {
            UA_RelativePath_clear(&parsed);
            unreadable();
        }
        *reinterpret_cast<UA_RelativePath*>(&path.relativePath) = parsed;
    }

    std::uint32_t attributeId = UA_ATTRIBUTEID_VALUE;
    bool hasRange = false;
    position = pathEnd == std::string_view::npos ? text.size() : pathEnd;
    if (position < text.size() && text[position] == '#') {
        std::size_t const nameEnd = text.find('[', position + 1);
        std::string_view const name = text.substr(position + 1, nameEnd - position - 1);
        bool known = false;
        for (AttributeName const& entry : kAttributeNames) {
            if (entry.name == name) {
                attributeId = entry.id;
                known = true;
            }
        }
        if (!known) unreadable();
        position = nameEnd == std::string_view::npos ? text.size() : nameEnd;
    }
    if (position < text.size()) {
        // An index range in brackets closes the text.
        if (text[position] != '[' || text.back() != ']') unreadable();
        std::string_view const range = text.substr(position + 1, text.size() - position - 2);
        if (!range.empty()) {
            UA_NumericRange parsed{};
            std::string const rangeText(range);
            if (UA_NumericRange_parse(&parsed, view(rangeText)) != UA_STATUSCODE_GOOD) unreadable();
            UA_free(parsed.dimensions);
            hasRange = true;
        }
    }
    if (attributeId != UA_ATTRIBUTEID_VALUE || hasRange) {
        throw StatusCodeException(StatusCode::Code::BadDecodingError, "BrowsePath must not select an attribute");
    }
    return path;
}

BrowsePath hierarchicalBrowsePath(NodeId const& start, std::span<QualifiedName const> names) {
    BrowsePath path;
    path.startingNode = start;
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
