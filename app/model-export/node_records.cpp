#include "model-export/node_records.hpp"

#include <algorithm>

namespace xq::torvan::model_export::detail {

namespace {

bool referenceLess(ModelReference const& a, ModelReference const& b) noexcept {
    if (a.isForward != b.isForward) return a.isForward;
    if (a.referenceType < b.referenceType) return true;
    if (b.referenceType < a.referenceType) return false;
    return a.target < b.target;
}

// Most nodes have a handful of references: those are searched in place. Longer lists are
// searched through an index: their positions in reference order, four bytes a reference
// (a hash set per list cost more memory than the references themselves).
constexpr std::size_t kSearched = 16;

std::vector<std::uint32_t> sortedPositions(std::vector<ModelReference> const& references) {
    std::vector<std::uint32_t> order(references.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return referenceLess(references[a], references[b]); });
    return order;
}

}  // namespace

void removeRepeats(std::vector<ModelReference>& references) {
    std::size_t const n = references.size();
    if (n < 2) return;
    std::vector<bool> repeat(n, false);
    if (n <= kSearched) {
        for (std::size_t i = 1; i < n; ++i)
            repeat[i] = std::find(references.begin(), references.begin() + static_cast<std::ptrdiff_t>(i),
                                  references[i]) != references.begin() + static_cast<std::ptrdiff_t>(i);
    } else {
        // Equal references are neighbours in the stable order, the first-added one first.
        auto const order = sortedPositions(references);
        for (std::size_t k = 1; k < n; ++k)
            if (references[order[k]] == references[order[k - 1]]) repeat[order[k]] = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!repeat[i]) references[kept++] = std::move(references[i]);
    references.resize(kept);
}

void ReferenceAdder::add(std::uint32_t slot, std::vector<ModelReference>& references, ModelReference const& r) {
    if (references.size() < kSearched) {
        if (std::find(references.begin(), references.end(), r) == references.end()) references.push_back(r);
        return;
    }
    auto& sorted = sorted_[slot];
    if (sorted.empty()) sorted = sortedPositions(references);
    auto const less = [&](std::uint32_t a, ModelReference const& b) { return referenceLess(references[a], b); };
    auto const at = std::lower_bound(sorted.begin(), sorted.end(), r, less);
    if (at != sorted.end() && references[*at] == r) return;
    // The references added since the index was made.
    for (std::size_t k = sorted.size(); k < references.size(); ++k)
        if (references[k] == r) return;
    references.push_back(r);
    if (references.size() - sorted.size() > kSearched) sorted = sortedPositions(references);
}

}  // namespace xq::torvan::model_export::detail
