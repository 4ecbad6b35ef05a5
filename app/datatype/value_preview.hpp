// xq::torvan::datatype::ValuePreview: what the page is shown of a value too large to travel to
// it whole, and valuePreview, which decides whether a value is one.
//
//     if (auto preview = valuePreview(reading.value)) {
//         shown.value = std::move(preview->firstPart);   // the first 4 KiB or 1,000 elements
//         note(preview->summary);                         // "ByteString, 16 MiB", "Double[1000000]"
//     }
//
// A ByteString, String or XmlElement scalar over 64 KiB and an array over 10,000 elements are
// large; everything else travels as it is. The first part is a copy: the value read stays
// untouched, so what the server holds is never changed by being shown. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <xq/types/variant.hpp>

namespace xq::torvan::datatype {

inline constexpr std::size_t kLargeTextBytes = 64u * 1024u;
inline constexpr std::size_t kLargeArrayElements = 10000;
inline constexpr std::size_t kFirstPartTextBytes = 4096;
inline constexpr std::size_t kFirstPartElements = 1000;

struct ValuePreview {
    // "ByteString, 16 MiB", "String, 97.7 KiB", "Double[1000000]", "Int32[1000×2000]".
    std::string summary;
    // Bytes of a string-like scalar, elements of an array.
    std::uint64_t length = 0;
    // How many of them the first part holds.
    std::uint64_t shown = 0;
    // The value cut to its first part: the leading bytes (a String ends on a whole UTF-8
    // character) or the leading elements, flat, without the array's dimensions.
    xq::Variant firstPart;
};

// None when the value is small enough to be shown whole. Throws std::bad_alloc only.
std::optional<ValuePreview> valuePreview(xq::Variant const& value);

// "512 bytes", "64 KiB", "97.7 KiB", "16 MiB", "1.5 GiB": binary units, one decimal unless whole.
std::string byteSizeText(std::uint64_t bytes);

}  // namespace xq::torvan::datatype
