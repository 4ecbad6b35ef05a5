/*
 * Describes data types as a JSON array of schemas and pairs an encoded value with the schemas of
 * its types. A value is first written by the JSON encoder, then its own type and its declared type
 * go to a writer that follows structure members on a stack and writes each node id once. The
 * schemas of the built-in types are written once per process and reused by runs whose metadata
 * leaves them alone. Metadata is borrowed by pointer and may be null. A null type or a run past
 * the type limit does not fail; it clears the result's completeness flag.
 */
#include "datatype/data_type_schema.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>

#include <xq/types/native_view.hpp>

#include "datatype/data_type_extras.hpp"
#include "datatype/json_writer.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace json::literals;

constexpr std::size_t maxTypesPerRun = 4096;
constexpr std::size_t builtInTypeCount = 25;  // Boolean to DiagnosticInfo lead the table

// The array index is the stack's type kind, so the order must follow the UA_DATATYPEKIND
// enumerators: kind 10 gives "number", 11 "string", 27 "structure". A kind past the end, such as
// 31, gives "unknown".
char const* kindName(unsigned typeKind) {
    static constexpr char const* names[] = {
        "boolean",
        "number",
        "number",
        "number",
        "number",
        "number",
        "number",
        "number",
        "number",
        "number",
        "number",
        "string",
        "dateTime",
        "guid",
        "byteString",
        "xmlElement",
        "nodeId",
        "expandedNodeId",
        "statusCode",
        "qualifiedName",
        "localizedText",
        "extensionObject",
        "dataValue",
        "variant",
        "diagnosticInfo",
        "number",
        "enum",
        "structure",
        "optionalStructure",
        "union",
        "bitfieldCluster",
    };
    return typeKind < std::size(names) ? names[typeKind] : "unknown";
}

bool isStructureKind(unsigned typeKind) {
    return typeKind >= UA_DATATYPEKIND_STRUCTURE && typeKind <= UA_DATATYPEKIND_BITFIELDCLUSTER;
}

// Members of standard structures whose integers have a meaning of their own, chosen by the
// structure's numeric namespace-0 id and the member's exact name.
struct FieldSemanticRule {
    std::initializer_list<std::uint32_t> structures;
    std::initializer_list<char const*> members;
    IntegerSemanticMetadata const* (*semantic)();
};

constexpr std::uint32_t rolePermissionType = 96;
constexpr std::initializer_list<std::uint32_t> nodeAttributeStructures = {349, 352, 355, 358, 361, 364, 367, 370, 373};

IntegerSemanticMetadata const* fieldSemantic(UA_DataType const& structure, char const* memberName) {
    // Ids in other namespaces or of another identifier type are turned away before
    // identifier.numeric is read below; that union member holds a number only for numeric ids.
    if (memberName == nullptr || structure.typeId.namespaceIndex != 0 ||
        structure.typeId.identifierType != UA_NODEIDTYPE_NUMERIC) {
        return nullptr;
    }
    static FieldSemanticRule const rules[] = {
        {{rolePermissionType}, {"permissions", "Permissions"}, permissionTypeSemantic},
        {nodeAttributeStructures, {"specifiedAttributes", "SpecifiedAttributes"}, nodeAttributesMaskSemantic},
        {nodeAttributeStructures,
         {"writeMask", "WriteMask", "userWriteMask", "UserWriteMask"},
         attributeWriteMaskSemantic},
        {{352, 373}, {"eventNotifier", "EventNotifier"}, eventNotifierTypeSemantic},
        {{355}, {"accessLevel", "AccessLevel", "userAccessLevel", "UserAccessLevel"}, accessLevelTypeSemantic},
        {{355, 364}, {"valueRank", "ValueRank"}, valueRankSemantic},
    };
    std::uint32_t id = structure.typeId.identifier.numeric;
    std::string_view name{memberName};
    // A structure can appear in several rules, so a rule that matches the structure but not the
    // member does not end the search: for 355 and "ValueRank" the attribute and access-level rules
    // are passed over and the last one answers.
    for (auto const& rule : rules) {
        if (std::find(rule.structures.begin(), rule.structures.end(), id) == rule.structures.end()) {
            continue;
        }
        for (char const* candidate : rule.members) {
            if (name == candidate) {
                return rule.semantic();
            }
        }
    }
    return nullptr;
}

class SchemaWriter {
public:
    SchemaWriter(SchemaMetadata const* metadata) : metadata_(metadata) {}

    // Most runs (every value of a built-in type) reach no type beyond the built-in ones: their
    // whole array is the same text each time, the one given here (it lives as long as the
    // process). Empty when the run writes more.
    std::string_view sharedArray(std::span<UA_DataType const* const> types, bool& complete) const {
        BuiltInSchemas const& builtIns = builtInSchemas();
        // Null types do not prevent the shared text, since they add no schema; they only make the
        // answer incomplete. When an empty view is returned, `complete` is left untouched and
        // write() has to set it.
        if (overridesBuiltIn(builtIns) ||
            !std::all_of(types.begin(), types.end(),
                         [](UA_DataType const* type) { return type == nullptr || isBuiltIn(type); }))
            return {};
        complete = std::find(types.begin(), types.end(), nullptr) == types.end();
        return builtIns.array;
    }

    std::string write(std::vector<UA_DataType const*> const& types, bool& complete) {
        complete = true;
        if (std::string_view const array = sharedArray(types, complete); !array.empty()) return std::string(array);
        // The built-in types are popped first and reach no other type, so their part of the
        // array is the same in every run unless the metadata gives one of them a semantic.
        BuiltInSchemas const& builtIns = builtInSchemas();
        bool const shared = !overridesBuiltIn(builtIns);
        std::vector<UA_DataType const*> stack(types.begin(), types.end());
        // Types are told apart by the text of their node id, not by address: of two descriptions
        // with one id, the first popped is written. This also ends the walk for structures that
        // contain themselves.
        std::unordered_set<std::string> visited;
        json::Writer out;
        out.beginArray();
        if (shared) {
            out.reserve(builtIns.text.size() + 2 + 512 * types.size());
            out.raw(builtIns.text);
        } else {
            // Pushed last, the built-in types are popped before the requested ones, from index 24
            // down to 0, which is the order of the shared text too.
            for (std::size_t i = 0; i < builtInTypeCount; ++i) {
                stack.push_back(&UA_TYPES[i]);
            }
        }
        std::size_t const alreadyVisited = shared ? builtIns.ids.size() : 0;
        while (!stack.empty()) {
            UA_DataType const* type = stack.back();
            stack.pop_back();
            if (type == nullptr) {
                complete = false;
                continue;
            }
            std::string id = nodeIdText(type->typeId);
            // With the shared text in use, a built-in id is skipped before it reaches `visited`;
            // otherwise it would count twice towards the limit below.
            if ((shared && builtIns.ids.contains(id)) || !visited.insert(id).second) {
                continue;
            }
            // The shared built-in types count towards the limit: with 25 of them, 4071 more can be
            // written, and the next new id makes 4097, which ends the run with the schemas written
            // so far.
            if (alreadyVisited + visited.size() > maxTypesPerRun) {
                complete = false;
                break;
            }
            writeSchema(out, *type, id);
            if (isStructureKind(type->typeKind)) {
                for (std::size_t m = 0; m < type->membersSize; ++m) {
                    // The schema of the structure is already written at this point, with an empty
                    // dataTypeId for such a member; the flag reports that its type could not be
                    // followed.
                    if (type->members[m].memberType == nullptr) {
                        complete = false;
                    } else {
                        stack.push_back(type->members[m].memberType);
                    }
                }
            }
        }
        out.endArray();
        return out.take();
    }

    static std::string_view sharedText() { return builtInSchemas().array; }

private:
    // The schemas of the built-in types in the order a run writes them (last table entry
    // first), comma-separated (consecutive values of one writer), and their ids. Written once per process without metadata.
    struct BuiltInSchemas {
        std::string text;
        // The text as a whole array: what a run of built-in types alone writes.
        std::string array;
        std::unordered_set<std::string> ids;
    };

    // std::less gives a total order even for pointers into different arrays, which the plain
    // operator does not promise, and a type may lie outside UA_TYPES. The end is excluded, so
    // index 24 is the last to pass.
    static bool isBuiltIn(UA_DataType const* type) {
        std::less<UA_DataType const*> const before;
        return !before(type, &UA_TYPES[0]) && before(type, &UA_TYPES[builtInTypeCount]);
    }

    static BuiltInSchemas const& builtInSchemas() {
        // A function-local static is initialised once, also under concurrent first calls. The
        // lambda calls writeSchema directly, because write() asks for this same object and would
        // re-enter its initialisation.
        static BuiltInSchemas const shared = [] {
            BuiltInSchemas result;
            SchemaWriter writer(nullptr);
            json::Writer text;
            for (std::size_t i = builtInTypeCount; i-- > 0;) {
                std::string id = nodeIdText(UA_TYPES[i].typeId);
                if (!result.ids.insert(id).second) {
                    continue;
                }
                writer.writeSchema(text, UA_TYPES[i], id);
            }
            result.text = text.take();
            result.array = "[" + result.text + "]";
            return result;
        }();
        return shared;
    }

    bool overridesBuiltIn(BuiltInSchemas const& builtIns) const {
        // Field metadata does not matter here: built-in kinds are not structures, so writeFields
        // is not reached for them.
        if (metadata_ == nullptr || metadata_->integerSemantics.empty()) {
            return false;
        }
        // The fewer are looked up in the others: a session holds the semantics of a few
        // server types, and every typed value asks.
        auto const& semantics = metadata_->integerSemantics;
        if (semantics.size() < builtIns.ids.size()) {
            return std::any_of(semantics.begin(), semantics.end(),
                               [&](auto const& entry) { return builtIns.ids.contains(entry.first); });
        }
        return std::any_of(builtIns.ids.begin(), builtIns.ids.end(),
                           [&](std::string const& id) { return semantics.contains(id); });
    }

    // Writes one schema object and follows no members; the caller decides which types come next.
    // `id` must be the node id text of `type`, since it is also the key for the metadata lookups.
    void writeSchema(json::Writer& out, UA_DataType const& type, std::string const& id) {
        std::string name = type.typeName != nullptr ? type.typeName : "";
        out.beginObject();
        out.key("id"_key);
        out.string(id);
        out.key("name"_key);
        out.string(name.empty() ? id : name);
        out.key("kind"_key);
        out.string(kindName(type.typeKind));
        out.key("typeKind"_key);
        out.number(static_cast<unsigned>(type.typeKind));
        out.key("variantType"_key);
        out.number(variantTypeOf(&type));
        out.key("complete"_key);
        out.boolean(true);
        if (IntegerSemanticMetadata const* semantic = typeSemantic(type, id)) {
            out.key("integerSemantic"_key);
            out.raw(encodeIntegerSemantic(*semantic));
        }
        if (type.typeKind == UA_DATATYPEKIND_ENUM) {
            writeEnumValues(out, type);
        } else if (isStructureKind(type.typeKind)) {
            writeFields(out, type, id);
        }
        out.endObject();
    }

    // Metadata wins over the standard semantic of the same type. The pointer may lead into the
    // metadata's map, so it is used at once and not kept.
    IntegerSemanticMetadata const* typeSemantic(UA_DataType const& type, std::string const& id) const {
        if (metadata_ != nullptr) {
            auto it = metadata_->integerSemantics.find(id);
            if (it != metadata_->integerSemantics.end()) {
                return &it->second;
            }
        }
        return standardIntegerSemantic(type.typeId);
    }

    static void writeEnumValues(json::Writer& out, UA_DataType const& type) {
        out.key("enumValues"_key);
        out.beginArray();
        for (EnumValue const& value : enumValuesOf(&type)) {
            // The number is written as a string, so a 64-bit value keeps all its digits in readers
            // that hold numbers as doubles. It also replaces an empty name: value 3 without a name
            // gives "3" for both keys.
            std::string number = std::to_string(value.value);
            out.beginObject();
            out.key("name"_key);
            out.string(value.name.empty() ? number : value.name);
            out.key("value"_key);
            out.string(number);
            out.endObject();
        }
        out.endArray();
    }

    void writeFields(json::Writer& out, UA_DataType const& type, std::string const& id) const {
        std::vector<SchemaFieldMetadata> const* fieldMetadata = nullptr;
        if (metadata_ != nullptr) {
            auto it = metadata_->fields.find(id);
            if (it != metadata_->fields.end()) {
                fieldMetadata = &it->second;
            }
        }
        out.key("fields"_key);
        out.beginArray();
        for (std::size_t m = 0; m < type.membersSize; ++m) {
            UA_DataTypeMember const& member = type.members[m];
            // Fields pair with the server's definition by position, not by name.
            SchemaFieldMetadata const* field =
                fieldMetadata != nullptr && m < fieldMetadata->size() ? &(*fieldMetadata)[m] : nullptr;
            std::string name = member.memberName != nullptr ? member.memberName : "field" + std::to_string(m);
            out.beginObject();
            out.key("name"_key);
            out.string(name);
            out.key("dataTypeId"_key);
            out.string(member.memberType != nullptr ? nodeIdText(member.memberType->typeId) : std::string{});
            out.key("isArray"_key);
            out.boolean(member.isArray);
            out.key("isOptional"_key);
            out.boolean(member.isOptional);
            // The switch value of a union counts its members from 1, as 0 means that no member is
            // chosen; the third member gets 3.
            if (type.typeKind == UA_DATATYPEKIND_UNION) {
                out.key("unionSwitchValue"_key);
                out.number(m + 1);
            }
            out.key("valueRank"_key);
            // The server's rank is preferred. Without it, or for members past the end of a shorter
            // metadata list, the stack's array flag decides: 1 for a one-dimensional array, -1 for
            // a scalar.
            out.number(field != nullptr ? field->valueRank : member.isArray ? 1 : -1);
            out.key("arrayDimensions"_key);
            out.beginArray();
            if (field != nullptr) {
                for (std::uint32_t const dimension : field->arrayDimensions) out.number(dimension);
            }
            out.endArray();
            if (field != nullptr && field->maxStringLength != 0) {
                out.key("maxStringLength"_key);
                out.number(field->maxStringLength);
            }
            // Looked up by the enclosing structure and the member's name, because the member's
            // integer type alone does not carry this meaning.
            if (IntegerSemanticMetadata const* semantic = fieldSemantic(type, member.memberName)) {
                out.key("integerSemantic"_key);
                out.raw(encodeIntegerSemantic(*semantic));
            }
            out.endObject();
        }
        out.endArray();
    }

    SchemaMetadata const* metadata_;
};

EncodedSchemas run(std::vector<UA_DataType const*> const& types, SchemaMetadata const* metadata) {
    EncodedSchemas result;
    result.schemasJson = SchemaWriter(metadata).write(types, result.complete);
    return result;
}

// The schemas of a value's types into it: the shared text when that is all they are.
void describe(EncodedValue& result, UA_DataType const* valueType, UA_DataType const* declaredType,
              SchemaMetadata const* metadata) {
    SchemaWriter writer(metadata);
    UA_DataType const* const types[] = {valueType, declaredType};
    // One of the two texts is filled, and the call that fills it also sets schemasComplete. A null
    // value type or declared type clears that flag even if the other type is fully described.
    result.sharedSchemasJson = writer.sharedArray(types, result.schemasComplete);
    if (result.sharedSchemasJson.empty())
        result.schemasJson = writer.write({valueType, declaredType}, result.schemasComplete);
}

bool isExtensionObjectArrayWithoutElements(xq::Variant const& value) {
    return value.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && !value.isScalar() && value.arrayLength() == 0;
}

}  // namespace

EncodedSchemas encodeSchemas(std::vector<UA_DataType const*> const& types, SchemaMetadata const* metadata) {
    return run(types, metadata);
}

EncodedValue encodeValue(xq::Variant const& value, UA_DataType const* declaredType, SchemaMetadata const* metadata,
                         std::size_t limit) {
    EncodedValue result;
    // An empty variant has no type to name, and the code below reads type->typeId, so it returns
    // here. dataTypeId is left as constructed and the declared type is not described.
    if (value.isEmpty()) {
        result.valueJson = "{}";
        result.schemasJson = "[]";
        return result;
    }
    xq::Variant unwrapped;
    xq::Variant const& shown = unwrapExtensionObjects(value, unwrapped) ? unwrapped : value;
    result.valueJson = encodeValueJson(&shown, &UA_TYPES[UA_TYPES_VARIANT], limit);
    UA_DataType const* type = shown.type();
    if (declaredType != nullptr && isExtensionObjectArrayWithoutElements(shown) && variantTypeOf(declaredType) == 22) {
        type = declaredType;  // an empty array of structures still names its structure
    }
    result.dataTypeId = nodeIdText(type->typeId);
    // Passes the type of the value itself, not `type`, so for an empty structure array both the
    // extension object and its declared structure are described.
    describe(result, shown.type(), declaredType, metadata);
    return result;
}

EncodedValue encodeDataValue(xq::DataValue const& value, UA_DataType const* declaredType,
                             SchemaMetadata const* metadata, std::size_t limit, bool asString) {
    EncodedValue result;
    UA_DataType const* valueType = value.hasValue ? value.value.type() : nullptr;
    // The string is written in one pass where a caller would otherwise escape the text again.
    // Its text is shorter than the room, so within any limit that room's size meets.
    char quoted[2 * UaJsonEncoder::kMaxSimpleDataValueLength + 2];
    // An escape may double a character and two quotes are added, hence the buffer's size. A null
    // result, from the conditions here or from the encoder, sends the value to the general encoder
    // instead.
    char const* const quotedEnd =
        asString && limit >= UaJsonEncoder::kMaxSimpleDataValueLength
            ? UaJsonEncoder(UaJsonForm::Complete).writeQuotedDataValue(quoted, xq::native(value))
            : nullptr;
    if (quotedEnd != nullptr)
        result.valueJsonString.assign(static_cast<char const*>(quoted), quotedEnd);
    else
        result.valueJson = encodeValueJson(&value, &UA_TYPES[UA_TYPES_DATAVALUE], limit);
    if (valueType != nullptr) {
        result.dataTypeId = nodeIdText(valueType->typeId);
    } else if (declaredType != nullptr) {
        result.dataTypeId = nodeIdText(declaredType->typeId);
    }
    describe(result, valueType, declaredType, metadata);
    return result;
}

EncodedSchemas const& standardTypeSchemas() {
    // Built on the first call and kept for the process, so the returned reference stays valid. No
    // metadata is applied, so the semantics are the standard ones.
    static EncodedSchemas const all = [] {
        std::vector<UA_DataType const*> types;
        types.reserve(UA_TYPES_COUNT);
        for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
            types.push_back(&UA_TYPES[i]);
        }
        return run(types, nullptr);
    }();
    return all;
}

std::string_view sharedSchemaArray() { return SchemaWriter::sharedText(); }

}  // namespace xq::torvan::datatype
