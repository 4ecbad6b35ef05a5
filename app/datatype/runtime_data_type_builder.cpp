/*
 * Turns a decoded structure, enumeration or simple type description into a type description the
 * stack can use, computing sizes and paddings so that values lie in memory as in a C struct.
 * buildDataType picks one of three builders by the description's type; each has startType fill in
 * name and ids, then adds the rest. A builder that fails just returns its status, and
 * buildDataType releases the half-built type through clearDataType. A finished type must stay at
 * its address, because its own members and the recorded extras may refer to it by pointer. The
 * array functions at the end bundle finished types and free them together.
 */
#include "datatype/runtime_data_type_builder.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "datatype/data_type_extras.hpp"
#include "support/caught.hpp"

namespace xq::torvan::datatype {
namespace {

// Limits of the stack's description bit fields and of the optional-field encoding mask.
constexpr std::size_t maxMemSize = 0xFFFF;
constexpr std::size_t maxMembers = 0xFF;
constexpr std::size_t maxPadding = 0x3F;
constexpr std::size_t maxOptionalFields = 32;
// Nested scalar structures are walked for their alignment; real types are shallow.
constexpr int maxAlignmentDepth = 64;

// The stack lays an array member out as `size_t count; T* data;` and an optional scalar
// member as `T* data;`.
constexpr std::size_t arrayAlignment = alignof(std::size_t) > alignof(void*) ? alignof(std::size_t) : alignof(void*);
constexpr std::size_t arraySize = sizeof(std::size_t) + sizeof(void*);
// A union's switch field is a C enumeration.
enum class SwitchField : int { none = 0 };
constexpr std::size_t switchSize = sizeof(SwitchField);
constexpr std::size_t switchAlignment = alignof(SwitchField);

// The smallest multiple of alignment that is not below offset: (5, 4) gives (5 + 3) / 4 * 4 = 8,
// and (8, 4) stays 8. The alignment must not be 0.
std::size_t roundUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

std::size_t builtinAlignment(unsigned kind) {
    switch (kind) {
        case UA_DATATYPEKIND_BOOLEAN: return alignof(UA_Boolean);
        case UA_DATATYPEKIND_SBYTE: return alignof(UA_SByte);
        case UA_DATATYPEKIND_BYTE: return alignof(UA_Byte);
        case UA_DATATYPEKIND_INT16: return alignof(UA_Int16);
        case UA_DATATYPEKIND_UINT16: return alignof(UA_UInt16);
        case UA_DATATYPEKIND_INT32: return alignof(UA_Int32);
        case UA_DATATYPEKIND_UINT32: return alignof(UA_UInt32);
        case UA_DATATYPEKIND_INT64: return alignof(UA_Int64);
        case UA_DATATYPEKIND_UINT64: return alignof(UA_UInt64);
        case UA_DATATYPEKIND_FLOAT: return alignof(UA_Float);
        case UA_DATATYPEKIND_DOUBLE: return alignof(UA_Double);
        case UA_DATATYPEKIND_STRING: return alignof(UA_String);
        case UA_DATATYPEKIND_DATETIME: return alignof(UA_DateTime);
        case UA_DATATYPEKIND_GUID: return alignof(UA_Guid);
        case UA_DATATYPEKIND_BYTESTRING: return alignof(UA_ByteString);
        case UA_DATATYPEKIND_XMLELEMENT: return alignof(UA_XmlElement);
        case UA_DATATYPEKIND_NODEID: return alignof(UA_NodeId);
        case UA_DATATYPEKIND_EXPANDEDNODEID: return alignof(UA_ExpandedNodeId);
        case UA_DATATYPEKIND_STATUSCODE: return alignof(UA_StatusCode);
        case UA_DATATYPEKIND_QUALIFIEDNAME: return alignof(UA_QualifiedName);
        case UA_DATATYPEKIND_LOCALIZEDTEXT: return alignof(UA_LocalizedText);
        case UA_DATATYPEKIND_EXTENSIONOBJECT: return alignof(UA_ExtensionObject);
        case UA_DATATYPEKIND_DATAVALUE: return alignof(UA_DataValue);
        case UA_DATATYPEKIND_VARIANT: return alignof(UA_Variant);
        case UA_DATATYPEKIND_DIAGNOSTICINFO: return alignof(UA_DiagnosticInfo);
        case UA_DATATYPEKIND_ENUM: return alignof(UA_Int32);
        // A kind not listed gets the strictest fundamental alignment.
        default: return alignof(std::max_align_t);
    }
}

// Declared ahead because typeAlignment and memberAlignment call each other; depth grows by one per
// nested type.
std::size_t memberAlignment(UA_DataTypeMember const& member, int depth);

// The alignment the C compiler gives a value of the type. Structures take their widest
// member, as a C struct does.
std::size_t typeAlignment(UA_DataType const& type, int depth) {
    switch (type.typeKind) {
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT:
        case UA_DATATYPEKIND_UNION:
        case UA_DATATYPEKIND_BITFIELDCLUSTER: {
            // A union begins with its switch field, so it is aligned at least for that even when
            // no member asks for more.
            std::size_t alignment = type.typeKind == UA_DATATYPEKIND_UNION ? switchAlignment : 1;
            // Bounds the recursion: at 64 levels the walk stops and answers with the strictest
            // fundamental alignment.
            if (depth >= maxAlignmentDepth) {
                return alignof(std::max_align_t);
            }
            for (std::size_t i = 0; i < type.membersSize; ++i) {
                alignment = std::max(alignment, memberAlignment(type.members[i], depth + 1));
            }
            return alignment;
        }
        default: return builtinAlignment(type.typeKind);
    }
}

// Arrays and optional members are held through a pointer, so their element type is not visited.
// That ends the recursion for a type that refers to itself, whose member list may still be half
// filled when this runs. A member that is both counts as an array.
std::size_t memberAlignment(UA_DataTypeMember const& member, int depth) {
    if (member.isArray || member.isOptional) {
        return member.isArray ? arrayAlignment : alignof(void*);
    }
    return member.memberType == nullptr ? alignof(std::max_align_t) : typeAlignment(*member.memberType, depth);
}

// The copy comes from malloc, as releaseOwned gives it back with free. An empty text becomes ""
// and not null, so null means only that memory ran out.
char* copyText(UA_String const& text) {
    auto* copy = static_cast<char*>(std::malloc(text.length + 1));
    if (copy != nullptr) {
        // An empty text may have a null data pointer, which must not reach memcpy.
        if (text.length > 0) {
            std::memcpy(copy, text.data, text.length);
        }
        copy[text.length] = '\0';
    }
    return copy;
}

std::string toString(UA_String const& text) {
    return text.length == 0 ? std::string{} : std::string(reinterpret_cast<char const*>(text.data), text.length);
}

bool isNamespace0(UA_NodeId const& id, UA_UInt32 numeric) {
    return id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric == numeric;
}

// The abstract numeric types travel in a Variant wherever a structure field names them.
UA_DataType const* findMemberType(UA_NodeId const& id, UA_DataTypeArray const* customTypes) {
    // The lookup comes first, so a type found under one of the abstract ids wins over the Variant
    // below.
    if (UA_DataType const* found = UA_findDataTypeWithCustom(&id, customTypes)) {
        return found;
    }
    if (isNamespace0(id, UA_NS0ID_NUMBER) || isNamespace0(id, UA_NS0ID_INTEGER) ||
        isNamespace0(id, UA_NS0ID_UINTEGER)) {
        return &UA_TYPES[UA_TYPES_VARIANT];
    }
    // buildStructure turns this null into BADDATATYPEIDUNKNOWN, so the types a structure uses must
    // be known before it is built.
    return nullptr;
}

// Frees everything the type owns. The members' names are owned; their types are not.
void releaseOwned(UA_DataType& type) noexcept {
    std::free(const_cast<char*>(type.typeName));
    // membersSize is set before the member array is allocated, so after a failed allocation it can
    // be above 0 while members is null.
    if (type.members != nullptr) {
        for (std::size_t i = 0; i < type.membersSize; ++i) {
            // Names not reached before a failure are still null from calloc, and free accepts
            // null.
            std::free(const_cast<char*>(type.members[i].memberName));
        }
        std::free(type.members);
    }
    UA_NodeId_clear(&type.typeId);
    UA_NodeId_clear(&type.binaryEncodingId);
    // Zeroing leaves an empty type, so releasing it a second time does nothing.
    std::memset(static_cast<void*>(&type), 0, sizeof(UA_DataType));
}

// Fills the header common to every kind: name and ids.
UA_StatusCode startType(UA_DataType& out, UA_NodeId const& typeId, UA_QualifiedName const& name,
                        UA_NodeId const* binaryEncodingId) {
    // Clears the type before anything is filled in, so that after a failure at any step
    // releaseOwned finds either an owned pointer or null.
    std::memset(static_cast<void*>(&out), 0, sizeof(UA_DataType));
    out.typeName = copyText(name.name);
    if (out.typeName == nullptr) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    }
    UA_StatusCode status = UA_NodeId_copy(&typeId, &out.typeId);
    if (status == UA_STATUSCODE_GOOD && binaryEncodingId != nullptr) {
        status = UA_NodeId_copy(binaryEncodingId, &out.binaryEncodingId);
    }
    return status;
}

// Works in two passes: the first resolves each member's type and gathers the overall alignment,
// the second places the members. Early returns leave out partly built; buildDataType cleans it up.
UA_StatusCode buildStructure(UA_DataType& out, UA_StructureDescription const& description,
                             UA_DataTypeArray const* customTypes) {
    UA_StructureDefinition const& definition = description.structureDefinition;
    // The structure type comes from the server as any 32-bit value: read it as a number, since
    // loading a value outside the enumeration through the enum type is undefined behaviour.
    std::uint32_t structureType = 0;
    static_assert(sizeof structureType == sizeof definition.structureType);
    std::memcpy(&structureType, &definition.structureType, sizeof structureType);
    unsigned kind = 0;
    switch (structureType) {
        case UA_STRUCTURETYPE_STRUCTURE:
        case UA_STRUCTURETYPE_STRUCTUREWITHSUBTYPEDVALUES: kind = UA_DATATYPEKIND_STRUCTURE; break;
        case UA_STRUCTURETYPE_STRUCTUREWITHOPTIONALFIELDS: kind = UA_DATATYPEKIND_OPTSTRUCT; break;
        case UA_STRUCTURETYPE_UNION:
        case UA_STRUCTURETYPE_UNIONWITHSUBTYPEDVALUES: kind = UA_DATATYPEKIND_UNION; break;
        // Any other number sent by the server ends here, before something is allocated.
        default: return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    // Must come before membersSize is set: that keeps only eight bits, so 256 fields would be
    // stored as 0.
    if (definition.fieldsSize > maxMembers) {
        return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    }

    UA_StatusCode status = startType(out, description.dataTypeId, description.name, &definition.defaultEncodingId);
    if (status != UA_STATUSCODE_GOOD) {
        return status;
    }
    out.typeKind = kind & 0x3F;
    out.overlayable = 0;
    out.membersSize = static_cast<UA_UInt32>(definition.fieldsSize) & 0xFF;
    if (definition.fieldsSize > 0) {
        // Zeroed memory is required here, since releaseOwned walks all members even if the loop
        // below stopped early.
        out.members = static_cast<UA_DataTypeMember*>(std::calloc(definition.fieldsSize, sizeof(UA_DataTypeMember)));
        if (out.members == nullptr) {
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
    }

    // Member types first: the layout needs every member's size and alignment.
    std::size_t optionalCount = 0;
    // Only a plain structure can be pointer-free. It starts out so and loses the flag at the first
    // member that is an array or whose type holds pointers.
    bool pointerFree = kind == UA_DATATYPEKIND_STRUCTURE;
    std::size_t alignment = kind == UA_DATATYPEKIND_UNION ? switchAlignment : 1;
    for (std::size_t i = 0; i < definition.fieldsSize; ++i) {
        UA_StructureField const& field = definition.fields[i];
        UA_DataTypeMember& member = out.members[i];
        member.memberName = copyText(field.name);
        if (member.memberName == nullptr) {
            return UA_STATUSCODE_BADOUTOFMEMORY;
        }
        // Value ranks 0 (one or more dimensions) and above are arrays; -1 and the
        // "scalar or array" ranks are written as scalars.
        member.isArray = field.valueRank >= 0 ? 1 : 0;
        // The optional flag counts only in a structure with optional fields; in the other kinds it
        // is ignored and the member is stored inline.
        member.isOptional = kind == UA_DATATYPEKIND_OPTSTRUCT && field.isOptional ? 1 : 0;
        // A reference to the type being built cannot be looked up yet. It is allowed only through
        // a pointer, as an array or optional member, because stored inline the type would have no
        // finite size.
        if (UA_NodeId_equal(&field.dataType, &description.dataTypeId)) {
            if (!member.isArray && !member.isOptional) {
                return UA_STATUSCODE_BADINVALIDARGUMENT;  // would contain itself
            }
            // Stores the address of out itself, so the type must not be copied or moved elsewhere
            // afterwards. Its memSize and pointerFree are not set yet, but the code below does not
            // read them for an array or optional member.
            member.memberType = &out;
        } else {
            member.memberType = findMemberType(field.dataType, customTypes);
            if (member.memberType == nullptr) {
                return UA_STATUSCODE_BADDATATYPEIDUNKNOWN;
            }
        }
        // The count rises only for optional members, optional arrays included; the 33rd is
        // refused.
        if (member.isOptional && ++optionalCount > maxOptionalFields) {
            return UA_STATUSCODE_BADINVALIDARGUMENT;
        }
        if (member.isArray || member.isOptional || !member.memberType->pointerFree) {
            pointerFree = false;
        }
        alignment = std::max(alignment, memberAlignment(member, 0));
    }

    // Layout, as the C compiler places the generated struct's members.
    std::size_t size = 0;
    if (kind == UA_DATATYPEKIND_UNION) {
        // All union members share one offset behind the switch field. With a 4-byte switch and a
        // widest alignment of 8, that is roundUp(4, 8) = 8; if the largest member takes 8 bytes,
        // the union takes 16.
        std::size_t fieldsOffset = roundUp(switchSize, alignment);
        if (fieldsOffset > maxPadding) {
            return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
        }
        std::size_t largest = 0;
        for (std::size_t i = 0; i < definition.fieldsSize; ++i) {
            UA_DataTypeMember& member = out.members[i];
            // A union member's padding is its offset from the start of the union type.
            member.padding = static_cast<UA_Byte>(fieldsOffset) & 0x3F;
            // A union member is never optional here, so it is either an array header or the value
            // itself.
            largest = std::max(largest, member.isArray ? arraySize : std::size_t{member.memberType->memSize});
        }
        size = fieldsOffset + largest;
    } else {
        for (std::size_t i = 0; i < definition.fieldsSize; ++i) {
            UA_DataTypeMember& member = out.members[i];
            // With 8-byte doubles aligned to 8, a Byte followed by a Double goes like this: the
            // Byte ends at 1, the Double starts at roundUp(1, 8) = 8 with padding 7, and size
            // becomes 16.
            std::size_t start = roundUp(size, memberAlignment(member, 0));
            std::size_t padding = start - size;
            // Tested before the value is cut to six bits, which would silently turn a padding of
            // 64 into 0.
            if (padding > maxPadding) {
                return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
            }
            member.padding = static_cast<UA_Byte>(padding) & 0x3F;
            // Array is asked first: an optional array takes the room of count and pointer, not of
            // a single pointer.
            std::size_t memberSize = member.isArray      ? arraySize
                                     : member.isOptional ? sizeof(void*)
                                                         : std::size_t{member.memberType->memSize};
            size = start + memberSize;
        }
    }
    // Adds the tail padding of a C struct, so that in an array of the type each element is aligned
    // again. A size of 17 with alignment 8 becomes 24.
    size = roundUp(size, alignment);
    // Tested after the tail padding, since that can push the size past what the 16-bit field
    // holds.
    if (size > maxMemSize) {
        return UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
    }
    out.memSize = static_cast<UA_UInt32>(size) & 0xFFFF;
    out.pointerFree = pointerFree ? 1 : 0;
    return UA_STATUSCODE_GOOD;
}

// Builds an enumeration as an Int32 in memory with its own name and id. It has no members; the
// names and values of its fields go into the extras. No binary encoding id is set.
UA_StatusCode buildEnum(UA_DataType& out, UA_EnumDescription const& description) {
    std::vector<EnumValue> values;
    values.reserve(description.enumDefinition.fieldsSize);
    for (std::size_t i = 0; i < description.enumDefinition.fieldsSize; ++i) {
        UA_EnumField const& field = description.enumDefinition.fields[i];
        // The field's Name is its symbol; older servers leave it empty and fill only the
        // display name.
        std::string name = toString(field.name);
        if (name.empty()) {
            name = toString(field.displayName.text);
        }
        values.push_back({std::move(name), field.value});
    }
    UA_StatusCode status = startType(out, description.dataTypeId, description.name, nullptr);
    if (status != UA_STATUSCODE_GOOD) {
        return status;
    }
    UA_DataType const& int32 = UA_TYPES[UA_TYPES_INT32];
    out.memSize = int32.memSize;
    out.typeKind = UA_DATATYPEKIND_ENUM;
    out.pointerFree = 1;
    out.overlayable = int32.overlayable;
    // Recorded under the address of out, as the last step, when nothing after it can fail.
    // clearDataType drops the entry by the same address.
    recordRuntimeTypeExtras(&out, std::move(values), xq::NodeId{});
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode buildSimple(UA_DataType& out, UA_SimpleTypeDescription const& description) {
    // Guards the table index below. Built-in type ids count from 1 while UA_TYPES counts from 0,
    // so 1 reads entry 0, 25 reads entry 24, and 0 would wrap around.
    if (description.builtInType < 1 || description.builtInType > 25) {
        return UA_STATUSCODE_BADINVALIDARGUMENT;
    }
    UA_DataType const& base = UA_TYPES[description.builtInType - 1];
    // The new type keeps its own name and id but takes over the binary encoding id of its built-in
    // base.
    UA_StatusCode status = startType(out, description.dataTypeId, description.name, &base.binaryEncodingId);
    if (status != UA_STATUSCODE_GOOD) {
        return status;
    }
    // Size, kind and flags are the base's, so a value is laid out and handled like one of the
    // built-in type.
    out.memSize = base.memSize;
    out.typeKind = base.typeKind;
    out.pointerFree = base.pointerFree;
    out.overlayable = base.overlayable;
    return UA_STATUSCODE_GOOD;
}

}  // namespace

UA_StatusCode buildDataType(UA_DataType& out, UA_ExtensionObject const& description,
                            UA_DataTypeArray const* customTypes) noexcept {
    // Zeroed before the first return, so a caller that gets an error status holds an empty type
    // that clearDataType accepts.
    std::memset(static_cast<void*>(&out), 0, sizeof(UA_DataType));
    // A body that is still encoded cannot be read as a description structure.
    if (description.encoding != UA_EXTENSIONOBJECT_DECODED &&
        description.encoding != UA_EXTENSIONOBJECT_DECODED_NODELETE) {
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    UA_DataType const* kind = description.content.decoded.type;
    void const* data = description.content.decoded.data;
    if (data == nullptr) {
        return UA_STATUSCODE_BADDECODINGERROR;
    }
    // Stays in force when the description is of none of the three types tested below. They are
    // told apart by the address of their entry in UA_TYPES, which also makes the casts valid.
    UA_StatusCode status = UA_STATUSCODE_BADDECODINGERROR;
    try {
        if (kind == &UA_TYPES[UA_TYPES_STRUCTUREDESCRIPTION]) {
            status = buildStructure(out, *static_cast<UA_StructureDescription const*>(data), customTypes);
        } else if (kind == &UA_TYPES[UA_TYPES_ENUMDESCRIPTION]) {
            status = buildEnum(out, *static_cast<UA_EnumDescription const*>(data));
        } else if (kind == &UA_TYPES[UA_TYPES_SIMPLETYPEDESCRIPTION]) {
            status = buildSimple(out, *static_cast<UA_SimpleTypeDescription const*>(data));
        }
    } catch (std::bad_alloc const&) {
        // The function is noexcept, so exceptions from the vectors and strings of the builders
        // have to end here as status codes.
        status = UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        logCaught("building a data type from its description");
        status = UA_STATUSCODE_BADINTERNALERROR;
    }
    // The one place that cleans up after the builders, whichever step they stopped at.
    if (status != UA_STATUSCODE_GOOD) {
        clearDataType(out);
    }
    return status;
}

void clearDataType(UA_DataType& type) noexcept {
    // The extras are found by the type's address, so they must go before the memory is freed or
    // reused for another type.
    forgetRuntimeTypeExtras(&type);
    releaseOwned(type);
}

// On success the array owns types, which must come from malloc or calloc because freeDataTypeArray
// frees it. On null nothing was taken over and the caller still has to free the types.
UA_DataTypeArray* makeDataTypeArray(UA_DataType* types, std::size_t count) noexcept {
    auto* array = static_cast<UA_DataTypeArray*>(std::calloc(1, sizeof(UA_DataTypeArray)));
    if (array == nullptr) {
        return nullptr;
    }
    // The stack declares the fields const; the array is ours until it is handed over.
    UA_DataTypeArray const filled{nullptr, count, types, false};
    // Copied as bytes because const fields cannot be assigned.
    std::memcpy(static_cast<void*>(array), &filled, sizeof(UA_DataTypeArray));
    return array;
}

void freeDataTypeArray(UA_DataTypeArray* array) noexcept {
    if (array == nullptr) {
        return;
    }
    auto* types = const_cast<UA_DataType*>(array->types);
    for (std::size_t i = 0; types != nullptr && i < array->typesSize; ++i) {
        // Clearing does not follow member types, so types that refer to one another can go in any
        // order, and entries left zeroed do no harm.
        clearDataType(types[i]);
    }
    std::free(types);
    std::free(array);
}

// Takes ownership in every case, even when it throws, so the caller must not free the array
// afterwards. The types are released with the last copy of the pointer; null gives an empty
// pointer.
std::shared_ptr<UA_DataTypeArray> adoptDataTypeArray(UA_DataTypeArray* array) {
    if (array == nullptr) {
        return {};
    }
    // Should the control block not be allocated, the constructor runs the deleter itself.
    return std::shared_ptr<UA_DataTypeArray>(array, freeDataTypeArray);
}

}  // namespace xq::torvan::datatype
