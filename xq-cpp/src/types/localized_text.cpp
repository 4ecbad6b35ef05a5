/*
 * A pair of locale and text laid out like the stack's UA_LocalizedText, with its copying, moving
 * and comparison built on the two String members.
 */
#include <xq/types/localized_text.hpp>

#include <cstddef>
#include <type_traits>
#include <utility>

#include "value_bits.hpp"

namespace xq {

// Code that views one type as the other relies on these offsets, so a reordered member fails the
// build instead of mixing up locale and text.
static_assert(std::is_standard_layout_v<LocalizedText>);
static_assert(offsetof(LocalizedText, locale) == offsetof(UA_LocalizedText, locale));
static_assert(offsetof(LocalizedText, text) == offsetof(UA_LocalizedText, text));

LocalizedText::LocalizedText(String&& locale_, String&& text_) noexcept
    : locale(std::move(locale_)), text(std::move(text_)) {}

// Member initialisation copies the locale first; should the text copy throw, the copied
// locale is destroyed with it.
LocalizedText::LocalizedText(String const& locale_, String const& text_) : locale(locale_), text(text_) {}

LocalizedText::LocalizedText(String const& text_) : text(text_) {}

LocalizedText::LocalizedText(String&& text_) noexcept : text(std::move(text_)) {}

LocalizedText& LocalizedText::operator=(LocalizedText const& other) { return detail::copyAssign(*this, other); }

LocalizedText& LocalizedText::operator=(LocalizedText&& other) noexcept {
    // Guards self-assignment, so no String is ever moved onto itself.
    if (this != &other) {
        text = std::move(other.text);
        locale = std::move(other.locale);
    }
    return *this;
}

// The locale counts as well: "Hi" with locale "en" differs from "Hi" with locale "de".
bool operator==(LocalizedText const& lhs, LocalizedText const& rhs) noexcept {
    return lhs.locale == rhs.locale && lhs.text == rhs.text;
}

}  // namespace xq
