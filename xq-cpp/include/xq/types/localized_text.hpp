// xq::LocalizedText: a text with its locale; exactly the layout of the stack's
// UA_LocalizedText (locale first, then text).
//
//   xq::LocalizedText greeting{"en-US", "Hello"};
//   xq::LocalizedText plain{xq::String{"Hello"}};   // null locale
//
// Ownership: both strings own their memory; copies are deep, a moved-from LocalizedText
// is null. Not synchronised.
#pragma once

#include <open62541/types.h>

#include <xq/types/string.hpp>

namespace xq {

class LocalizedText {
public:
    String locale;
    String text;

    LocalizedText() noexcept = default;
    // Takes both strings; the arguments become null.
    LocalizedText(String&& locale, String&& text) noexcept;
    LocalizedText(String const& locale, String const& text);
    // Null locale.
    explicit LocalizedText(String const& text);
    explicit LocalizedText(String&& text) noexcept;

    LocalizedText(LocalizedText const& other) = default;
    LocalizedText(LocalizedText&& other) noexcept = default;
    LocalizedText& operator=(LocalizedText const& other);
    LocalizedText& operator=(LocalizedText&& other) noexcept;
    ~LocalizedText() = default;
};

static_assert(sizeof(LocalizedText) == sizeof(UA_LocalizedText));

bool operator==(LocalizedText const& lhs, LocalizedText const& rhs) noexcept;

}  // namespace xq
