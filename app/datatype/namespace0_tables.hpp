// Tables of namespace-0 facts that the installed stack's type descriptions do not carry,
// generated at build time (tools/gen_namespace0_tables.py): the values of the standard
// enumerations and the DefaultXml encoding ids of the standard data types.
//
//     auto const* entry = namespace0::findEnum(UA_NS0ID_NODECLASS);   // 9 values
//
// Constant data; safe from any thread. Callers normally go through enum_values.hpp and
// xml_encoding_ids.hpp, which also know run-time types.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xq::torvan::datatype::namespace0 {

struct EnumValueEntry {
    char const* name;
    std::int64_t value;
};

struct EnumTableEntry {
    std::uint32_t typeId;
    EnumValueEntry const* values;
    std::size_t count;
};

struct XmlEncodingEntry {
    std::uint32_t typeId;
    std::uint32_t encodingId;
};

// Both tables are sorted by typeId.
extern EnumTableEntry const enumTable[];
extern std::size_t const enumTableSize;
extern XmlEncodingEntry const xmlEncodingTable[];
extern std::size_t const xmlEncodingTableSize;

// The enumeration with this numeric namespace-0 id, or null.
EnumTableEntry const* findEnum(std::uint32_t typeId) noexcept;
// The DefaultXml encoding id of the data type with this numeric namespace-0 id, or 0.
std::uint32_t findXmlEncoding(std::uint32_t typeId) noexcept;

}  // namespace xq::torvan::datatype::namespace0
