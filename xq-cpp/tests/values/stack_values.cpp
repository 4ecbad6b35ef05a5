/*
 * Builds and inspects stack values by walking the stack's type descriptions at run time, so one
 * routine serves all structure types. Filling recurses through nested members and allocates what
 * strings, identifiers and arrays need; the caller ends up owning that memory. The moved-from
 * check walks one value and uses each member's offset to find the same member in the other. Both
 * rely on one member walk that turns padding and member sizes into addresses.
 */
#include "stack_values.hpp"

#include <cstdint>
#include <cstring>

namespace xq::testing {

namespace {

// Overwrites the old string without freeing it, so the target must not own any text yet.
void setText(UA_String* text, char const* chars) { *text = UA_String_fromChars(chars); }

// Stricter than a null test: an array of length zero with a leftover pointer is not all zero. A
// size of zero counts as zero.
bool allZero(void const* p, std::size_t size) {
    auto const* bytes = static_cast<unsigned char const*>(p);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

// Visits the members of a structure type: the member's description, its address in `value`
// (for an array: the address of its length) and whether it is an array.
template <typename Visit>
void forEachMember(void const* value, UA_DataType const* type, Visit visit) {
    // Going through an integer also drops the const, since filling writes through the address;
    // callers that pass a const value must only read.
    auto ptr = reinterpret_cast<std::uintptr_t>(value);
    for (std::size_t i = 0; i < type->membersSize; ++i) {
        UA_DataTypeMember const& member = type->members[i];
        // Padding is the gap before this member. With a 4-byte number at offset 0 and a string
        // whose padding is 4, the walk goes 0, 4, then 8 for the string.
        ptr += member.padding;
        visit(member, reinterpret_cast<void*>(ptr));
        // Arrays take a length and a pointer, optional members one pointer, and other members
        // their full size in place. A wrong step here would shift every later member.
        ptr += member.isArray || member.isOptional
                   ? (member.isArray ? sizeof(std::size_t) + sizeof(void*) : sizeof(void*))
                   : member.memberType->memSize;
    }
}

}  // namespace

// Memory already held by the value is not released, hence the need for a zeroed one. The depth
// grows by one per nesting level and bounds the types that can contain themselves.
void fillValue(void* value, UA_DataType const* type, int depth) {
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: *static_cast<UA_Boolean*>(value) = true; return;
        case UA_DATATYPEKIND_SBYTE:
        case UA_DATATYPEKIND_BYTE:
        case UA_DATATYPEKIND_INT16:
        case UA_DATATYPEKIND_UINT16:
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_UINT32:
        case UA_DATATYPEKIND_INT64:
        case UA_DATATYPEKIND_UINT64:
        case UA_DATATYPEKIND_DATETIME:
        case UA_DATATYPEKIND_ENUM:
            // Clears the full width, then sets the first byte, so one branch serves every integer
            // size. On a little-endian machine the result is 3 for each width; elsewhere it is
            // still non-zero.
            std::memset(value, 0, type->memSize);
            *static_cast<std::uint8_t*>(value) = 3;
            return;
        case UA_DATATYPEKIND_FLOAT: *static_cast<float*>(value) = 1.5f; return;
        case UA_DATATYPEKIND_DOUBLE: *static_cast<double*>(value) = 2.5; return;
        case UA_DATATYPEKIND_STATUSCODE: *static_cast<UA_StatusCode*>(value) = UA_STATUSCODE_BADTIMEOUT; return;
        // The other parts keep the zeros they came with; one non-zero field is enough to differ
        // from the default.
        case UA_DATATYPEKIND_GUID: static_cast<UA_Guid*>(value)->data1 = 7; return;
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_BYTESTRING:
        case UA_DATATYPEKIND_XMLELEMENT: setText(static_cast<UA_String*>(value), "xq"); return;
        // A string identifier instead of a numeric one, so that it owns memory and shallow copies
        // can be noticed.
        case UA_DATATYPEKIND_NODEID: *static_cast<UA_NodeId*>(value) = UA_NODEID_STRING_ALLOC(2, "Pump.Speed"); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            auto* id = static_cast<UA_ExpandedNodeId*>(value);
            id->nodeId = UA_NODEID_STRING_ALLOC(2, "Tank");
            setText(&id->namespaceUri, "urn:xq:test");
            id->serverIndex = 1;
            return;
        }
        case UA_DATATYPEKIND_QUALIFIEDNAME:
            *static_cast<UA_QualifiedName*>(value) = UA_QUALIFIEDNAME_ALLOC(1, "Level");
            return;
        case UA_DATATYPEKIND_LOCALIZEDTEXT:
            *static_cast<UA_LocalizedText*>(value) = UA_LOCALIZEDTEXT_ALLOC("en", "Level");
            return;
        case UA_DATATYPEKIND_EXTENSIONOBJECT: {
            // A local is enough, because the extension object receives its own copy.
            UA_UInt32 body = 42;
            (void)UA_ExtensionObject_setValueCopy(static_cast<UA_ExtensionObject*>(value), &body,
                                                  &UA_TYPES[UA_TYPES_UINT32]);
            return;
        }
        case UA_DATATYPEKIND_VARIANT: {
            UA_String text = UA_STRING_STATIC("value");
            (void)UA_Variant_setScalarCopy(static_cast<UA_Variant*>(value), &text, &UA_TYPES[UA_TYPES_STRING]);
            return;
        }
        case UA_DATATYPEKIND_DATAVALUE: {
            auto* dv = static_cast<UA_DataValue*>(value);
            fillValue(&dv->value, &UA_TYPES[UA_TYPES_VARIANT], depth + 1);
            dv->hasValue = true;
            dv->sourceTimestamp = 99;
            dv->hasSourceTimestamp = true;
            return;
        }
        case UA_DATATYPEKIND_DIAGNOSTICINFO: {
            auto* info = static_cast<UA_DiagnosticInfo*>(value);
            info->hasAdditionalInfo = true;
            setText(&info->additionalInfo, "detail");
            // Starting at depth 0, inner records are made at depths 1, 2 and 3, and the last one
            // gets none: a chain of four in all.
            if (depth < 3) {
                info->hasInnerDiagnosticInfo = true;
                // Comes back zeroed from the stack, as the recursive fill requires.
                info->innerDiagnosticInfo = UA_DiagnosticInfo_new();
                fillValue(info->innerDiagnosticInfo, type, depth + 1);
            }
            return;
        }
        case UA_DATATYPEKIND_STRUCTURE:
            forEachMember(value, type, [&](UA_DataTypeMember const& member, void* at) {
                if (member.isArray) {
                    // The array stays at length zero with a null pointer. Without this limit, a
                    // structure holding an array of its own type would recurse forever.
                    if (depth >= 3) {
                        return;
                    }
                    // The elements are zero-initialized by the stack, which the fill of each one
                    // depends on.
                    void* elements = UA_Array_new(2, member.memberType);
                    for (std::size_t i = 0; i < 2; ++i) {
                        // The element type is known only at run time, so the stride is computed in
                        // bytes: element 1 starts memSize bytes in.
                        fillValue(static_cast<char*>(elements) + i * member.memberType->memSize, member.memberType,
                                  depth + 1);
                    }
                    *static_cast<std::size_t*>(at) = 2;
                    *reinterpret_cast<void**>(static_cast<char*>(at) + sizeof(std::size_t)) = elements;
                } else {
                    // No depth limit is needed here, as a structure cannot contain itself by
                    // value.
                    fillValue(at, member.memberType, depth + 1);
                }
            });
            return;
        default: return;
    }
}

// Never returns null. The result is either an empty literal or a name held by the type
// description, so the caller frees nothing.
char const* movedFromMismatch(void const* movedFrom, void const* original, UA_DataType const* type) {
    char const* mismatch = "";
    forEachMember(movedFrom, type, [&](UA_DataTypeMember const& member, void* at) {
        // The walk cannot be stopped early; later visits return at once so that the first mismatch
        // is kept.
        if (*mismatch != '\0') {
            return;
        }
        // Both values have the same type, so the offset in one finds the member in the other.
        auto const offset = static_cast<char const*>(at) - static_cast<char const*>(movedFrom);
        void const* before = static_cast<char const*>(original) + offset;
        if (member.isArray) {
            // Length and pointer are tested together: a stale pointer behind a zero length is
            // reported too.
            if (!allZero(at, sizeof(std::size_t) + sizeof(void*))) {
                mismatch = member.memberName;
            }
            return;
        }
        switch (member.memberType->typeKind) {
            case UA_DATATYPEKIND_STRING:
            case UA_DATATYPEKIND_BYTESTRING:
            case UA_DATATYPEKIND_XMLELEMENT:
            case UA_DATATYPEKIND_NODEID:
            case UA_DATATYPEKIND_VARIANT:
            case UA_DATATYPEKIND_EXTENSIONOBJECT:
                // The whole member has to be zero, not just its pointer; a moved-from NodeId, for
                // instance, must be the null identifier.
                if (!allZero(at, member.memberType->memSize)) {
                    mismatch = member.memberName;
                }
                return;
            case UA_DATATYPEKIND_STRUCTURE: {
                // A mismatch inside a nested structure is reported under the inner member's name,
                // without the outer one.
                char const* inner = movedFromMismatch(at, before, member.memberType);
                if (*inner != '\0') {
                    mismatch = inner;
                }
                return;
            }
            case UA_DATATYPEKIND_EXPANDEDNODEID:
            case UA_DATATYPEKIND_QUALIFIEDNAME:
            case UA_DATATYPEKIND_LOCALIZEDTEXT:
            case UA_DATATYPEKIND_DATAVALUE:
            case UA_DATATYPEKIND_DIAGNOSTICINFO:
                // Composite built-ins follow their own move rules, tested with their types.
                return;
            default:
                // Compares bytes, so the moved-from number must be exactly what it was before the
                // move.
                if (std::memcmp(at, before, member.memberType->memSize) != 0) {
                    mismatch = member.memberName;
                }
                return;
        }
    });
    return mismatch;
}

}  // namespace xq::testing
