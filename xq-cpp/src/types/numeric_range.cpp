/*
 * Holds the dimensions of an index range in a heap array it owns, laid out like UA_NumericRange.
 * Parsing lets the stack fill the array, copies duplicate it, and the destructor frees it.
 */
#include <xq/types/numeric_range.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "value_bits.hpp"

namespace xq {

static_assert(std::is_standard_layout_v<NumericRange>);
static_assert(offsetof(NumericRange, dimensionsSize) == offsetof(UA_NumericRange, dimensionsSize));
static_assert(offsetof(NumericRange, dimensions) == offsetof(UA_NumericRange, dimensions));

NumericRange::NumericRange(StringView text) {
    auto* self = reinterpret_cast<UA_NumericRange*>(this);
    // "1:2,0:3" gives two dimensions, with min 1 and max 2, then min 0 and max 3.
    if (UA_NumericRange_parse(self, detail::uaText(text)) != UA_STATUSCODE_GOOD) {
        // The stack frees its partial dimensions itself; the range stays empty.
        dimensions = nullptr;
        dimensionsSize = 0;
        throw std::runtime_error("Failed to parse NumericRange");
    }
}

NumericRange::NumericRange(NumericRange const& other) {
    if (other.dimensionsSize == 0) {
        return;
    }
    // Each dimension is two 32-bit bounds, so two dimensions take 16 bytes.
    std::size_t const bytes = other.dimensionsSize * sizeof(UA_NumericRangeDimension);
    dimensions = static_cast<UA_NumericRangeDimension*>(std::malloc(bytes));
    if (!dimensions) {
        dimensionsSize = 0;
        throw std::bad_alloc{};
    }
    std::memcpy(dimensions, other.dimensions, bytes);
    // Set only once the array is filled, so the size never promises dimensions that are not there.
    dimensionsSize = other.dimensionsSize;
}

NumericRange::NumericRange(NumericRange&& other) noexcept { detail::takeBits(*this, other); }

NumericRange& NumericRange::operator=(NumericRange const& other) { return detail::copyAssign(*this, other); }

NumericRange& NumericRange::operator=(NumericRange&& other) noexcept {
    if (this != &other) {
        // The old array must go before its only pointer is overwritten; the self check above keeps
        // the range from freeing the array it is about to take.
        std::free(dimensions);
        detail::takeBits(*this, other);
    }
    return *this;
}

NumericRange::~NumericRange() { std::free(dimensions); }

bool operator==(NumericRange const& lhs, NumericRange const& rhs) noexcept {
    // Differing counts settle the result and keep the loop within both arrays.
    if (lhs.dimensionsSize != rhs.dimensionsSize) {
        return false;
    }
    for (std::size_t i = 0; i < lhs.dimensionsSize; ++i) {
        if (lhs.dimensions[i].min != rhs.dimensions[i].min || lhs.dimensions[i].max != rhs.dimensions[i].max) {
            return false;
        }
    }
    return true;
}

}  // namespace xq
