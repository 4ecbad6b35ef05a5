/*
 * Looks a numeric type id up in one of two constant tables by binary search. Both lookups stop at
 * the first entry not below the id and then test for equality, so an id between two entries, or
 * past the last, gives null or 0.
 */
#include "datatype/namespace0_tables.hpp"

#include <algorithm>

namespace xq::torvan::datatype::namespace0 {

EnumTableEntry const* findEnum(std::uint32_t typeId) noexcept {
    auto const* end = enumTable + enumTableSize;
    auto const* it = std::lower_bound(enumTable, end, typeId,
                                      [](EnumTableEntry const& entry, std::uint32_t id) { return entry.typeId < id; });
    return it != end && it->typeId == typeId ? it : nullptr;
}

std::uint32_t findXmlEncoding(std::uint32_t typeId) noexcept {
    auto const* end = xmlEncodingTable + xmlEncodingTableSize;
    auto const* it =
        std::lower_bound(xmlEncodingTable, end, typeId,
                         [](XmlEncodingEntry const& entry, std::uint32_t id) { return entry.typeId < id; });
    return it != end && it->typeId == typeId ? it->encodingId : 0;
}

}  // namespace xq::torvan::datatype::namespace0
