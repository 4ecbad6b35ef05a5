// xq::NumericRange: an index range into a (multi-dimensional) array; exactly the layout of
// the stack's UA_NumericRange.
//
//   xq::NumericRange range{xq::StringView{"1:3,0"}};
//   // range.dimensionsSize == 2; dimensions[0] = {1, 3}; dimensions[1] = {0, 0}
//
// Text form: dimensions separated by commas, each an index or "min:max". Text the stack
// does not accept throws std::runtime_error "Failed to parse NumericRange".
//
// Ownership: `dimensions` is allocated with the C allocator (null when empty) and freed
// with free(); copies are deep, a moved-from range is empty. Not synchronised.
#pragma once

#include <cstddef>

#include <open62541/types.h>

#include <xq/types/string_view.hpp>

namespace xq {

class NumericRange {
public:
    std::size_t dimensionsSize = 0;
    UA_NumericRangeDimension* dimensions = nullptr;

    NumericRange() noexcept = default;
    explicit NumericRange(StringView text);

    // Throws std::bad_alloc (leaving this range empty) when the copy cannot be allocated.
    NumericRange(NumericRange const& other);
    NumericRange(NumericRange&& other) noexcept;
    // Builds the copy first, so a failed copy leaves the target unchanged.
    NumericRange& operator=(NumericRange const& other);
    NumericRange& operator=(NumericRange&& other) noexcept;
    ~NumericRange();
};

static_assert(sizeof(NumericRange) == sizeof(UA_NumericRange));

bool operator==(NumericRange const& lhs, NumericRange const& rhs) noexcept;

}  // namespace xq
