// xq::StringView: a non-owning view of bytes laid out like the stack's UA_String.
//
// The parsing constructors of the SDK's value types take a StringView, so text can come
// from a literal, a std::string, a std::string_view or an xq::String without a copy. The
// viewed bytes need no terminating zero.
//
//   xq::NodeId id{xq::StringView{"ns=1;i=5"}};
//   std::string text = "2:Temperature";
//   xq::QualifiedName name{xq::StringView{text}};
//
// Ownership: the view owns nothing; the viewed bytes must outlive it. Passed by value.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace xq {

struct StringView {
    std::size_t length = 0;
    char const* data = nullptr;  // may be null when length is 0

    constexpr StringView() noexcept = default;
    constexpr StringView(char const* bytes, std::size_t size) noexcept : length(size), data(bytes) {}
    // A null pointer views nothing.
    StringView(char const* text) noexcept : length(text ? std::strlen(text) : 0), data(text) {}
    constexpr StringView(std::string_view text) noexcept : length(text.size()), data(text.data()) {}
    StringView(std::string const& text) noexcept : length(text.size()), data(text.data()) {}

    [[nodiscard]] constexpr bool empty() const noexcept { return length == 0; }
    [[nodiscard]] constexpr std::string_view view() const noexcept {
        return data ? std::string_view{data, length} : std::string_view{};
    }
};

}  // namespace xq
