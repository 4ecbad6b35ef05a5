// xq::Guid: a 16-byte GUID with exactly the layout of the stack's UA_Guid.
//
//   xq::Guid id{"72962b91-fa75-4ae6-8d28-b404dc7daf63"};
//   xq::String text = id.toString();   // 36 lower-case characters
//   xq::Guid fresh = xq::Guid::random();
//
// Trivially copyable; owns nothing. Text that is not the 8-4-4-4-12 hexadecimal form
// (empty text included) throws std::runtime_error "Failed to parse Guid".
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <type_traits>

#include <open62541/types.h>

#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

class Guid {
public:
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};

    Guid() noexcept = default;
    explicit Guid(StringView text);
    // A null pointer is parsed as empty text (and therefore fails).
    explicit Guid(char const* text) : Guid(StringView{text}) {}
    explicit Guid(std::string const& text) : Guid(StringView{text}) {}
    explicit Guid(String const& text) : Guid(text.view()) {}

    [[nodiscard]] static Guid random();
    [[nodiscard]] String toString() const;

    friend bool operator==(Guid const&, Guid const&) noexcept = default;
    friend auto operator<=>(Guid const&, Guid const&) noexcept = default;
};

static_assert(sizeof(Guid) == sizeof(UA_Guid));
static_assert(std::is_trivially_copyable_v<Guid>);

}  // namespace xq
