// xq::String: an owning UTF-8 string with exactly the layout of the stack's UA_String.
//
// A String is null (no data), empty (a data pointer, length 0) or filled; the binary
// encoding distinguishes null from empty, so the constructors state which one they make:
//
//   xq::String a;                     // null
//   xq::String b{""};                 // empty, with a data pointer
//   xq::String c{std::string{}};      // null
//   xq::String d = xq::String::format("%s-%d", "pump", 3);   // "pump-3"
//   std::string text = d.toStdString();
//
// A pointer to an xq::String may be handed to the stack wherever it expects a UA_String,
// and an array of xq::String is an array of UA_String.
//
// Ownership: the data is allocated with the C allocator and released through UA_clear;
// copies are deep, a moved-from String is null. Not synchronised: one object must not be
// modified from two threads at once.
#pragma once

#include <compare>
#include <cstdarg>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include <open62541/types.h>

#include <xq/types/string_view.hpp>

namespace xq {

class String {
public:
    std::size_t length = 0;
    UA_Byte* data = nullptr;

    String() noexcept = default;
    // Through UA_String_fromChars: null gives the null string, "" an empty non-null one.
    String(char const* text);
    // An empty std::string gives the null string.
    String(std::string const& text);
    // Deep copy of the viewed bytes; a view without data gives the null string.
    explicit String(StringView text);

    String(String const& other);
    String(String&& other) noexcept;
    String& operator=(String const& other);
    String& operator=(String&& other) noexcept;
    ~String();

    [[nodiscard]] std::string toStdString() const;
    [[nodiscard]] StringView view() const noexcept { return {reinterpret_cast<char const*>(data), length}; }
    operator StringView() const noexcept { return view(); }

    // printf-style formatting. On failure the result is null; nothing is reported.
    [[nodiscard]] static String format(char const* fmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;
    [[nodiscard]] static String vformat(char const* fmt, va_list args)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 0)))
#endif
        ;
};

static_assert(sizeof(String) == sizeof(UA_String));

// Byte-wise comparison with a C string; a null String equals "".
bool operator==(String const& lhs, char const* rhs) noexcept;
inline bool operator==(char const* lhs, String const& rhs) noexcept { return rhs == lhs; }
// Byte-wise equality and ordering (the stack's order: by length, then by bytes).
bool operator==(String const& lhs, String const& rhs) noexcept;
std::strong_ordering operator<=>(String const& lhs, String const& rhs) noexcept;

// Writes the bytes unformatted.
std::ostream& operator<<(std::ostream& out, String const& text);

}  // namespace xq
