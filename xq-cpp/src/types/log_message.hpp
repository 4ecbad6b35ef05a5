#pragma once
// The "%.*s" arguments for logging a StringView: printf takes the precision as an int, and a
// null pointer is replaced by an empty text so no C library prints "(null)".

#include <climits>

#include <xq/types/string_view.hpp>

namespace xq::detail {

inline constexpr char const* kViewFormat = "%.*s";

inline int viewLength(StringView message) noexcept {
    if (message.data == nullptr) return 0;
    return message.length > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(message.length);
}

inline char const* viewData(StringView message) noexcept { return message.data != nullptr ? message.data : ""; }

}  // namespace xq::detail
