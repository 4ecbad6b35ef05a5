#pragma once
// The middle of a benchmark's per-round figures: one slow or fast round on a loaded machine
// moves it less than it moves the sum.

#include <algorithm>
#include <vector>

namespace bench {

// The median of `values`; 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t const n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
