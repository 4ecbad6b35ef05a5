// Walking values in the stack's memory layout, shared by the JSON and XML codecs.
//
// Layout of a structure (stack 1.4): each member starts after `padding` bytes; an array member
// is a size_t length directly followed by the element pointer; an optional scalar member is a
// pointer (null when the field is absent); any other member is the member type's memSize
// bytes. A union starts with its 32-bit switch field and each member sits at its own padding
// from the start of the union. Private to the value codec.
#pragma once

#include <cstddef>
#include <cstdint>

#include <open62541/types.h>

namespace xq::torvan::datatype::layout {

inline constexpr unsigned kMaxDepth = 64;
inline constexpr char kTooDeep[] = "The value nests more than 64 levels deep";

struct ArraySlot {
    std::size_t length;
    void* data;
};

inline bool isStructureKind(unsigned kind) {
    return kind == UA_DATATYPEKIND_STRUCTURE || kind == UA_DATATYPEKIND_OPTSTRUCT || kind == UA_DATATYPEKIND_UNION;
}

// Calls f(index, member, address) for each member of a structure or structure with optional
// fields, in member order.
template <typename F>
void forEachMember(UA_DataType const* type, void const* base, F&& f) {
    auto at = reinterpret_cast<std::uintptr_t>(base);
    for (unsigned i = 0; i < type->membersSize; ++i) {
        UA_DataTypeMember const& m = type->members[i];
        at += m.padding;
        f(i, m, reinterpret_cast<void*>(at));
        if (m.isArray)
            at += sizeof(std::size_t) + sizeof(void*);
        else if (m.isOptional)
            at += sizeof(void*);
        else
            at += m.memberType->memSize;
    }
}

// The switch field and the address of the selected member of a union.
inline UA_UInt32& unionSwitch(void const* base) { return *static_cast<UA_UInt32*>(const_cast<void*>(base)); }
inline void* unionMember(void const* base, UA_DataTypeMember const& m) {
    return reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(base) + m.padding);
}

inline char const* memberName(UA_DataTypeMember const& m) {
#ifdef UA_ENABLE_TYPEDESCRIPTION
    return m.memberName ? m.memberName : "";
#else
    return "";
#endif
}

inline char const* typeName(UA_DataType const* type) {
#ifdef UA_ENABLE_TYPEDESCRIPTION
    return type->typeName ? type->typeName : "";
#else
    return "";
#endif
}

// The non-sentinel element pointer of an array (null for the empty-array marker and null).
inline void* arrayData(void* data) { return data == UA_EMPTY_ARRAY_SENTINEL ? nullptr : data; }

}  // namespace xq::torvan::datatype::layout
