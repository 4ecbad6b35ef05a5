/*
 * Ranges leave through `take` and may come back through `retry`. Answers wait in `early_`, keyed
 * by offset, until `delivered_`, the next offset due, reaches them.
 */
#include "model-export/read_batches.hpp"

#include <algorithm>

namespace xq::torvan::model_export::detail {

bool halveBatchLimit(std::size_t& limit, std::size_t count) noexcept {
    if (count <= 1) return false;
    // Measured from the refused count, not the limit: two refused requests of 500 both give 250,
    // not 125.
    limit = std::min(limit, count / 2);
    return true;
}

ReadBatches::ReadBatches(std::size_t total) : total_(total) {
    // With no items nothing is pending, and `complete()` holds at once.
    if (total > 0) pending_.emplace_back(0, total);
}

std::pair<std::size_t, std::size_t> ReadBatches::take(std::size_t limit) {
    auto& front = pending_.front();
    std::size_t const offset = front.first;
    std::size_t count = front.second;
    if (count < limit) {
        pending_.pop_front();
    } else {
        count = limit;
        front.first += count;
        front.second -= count;
        if (front.second == 0) pending_.pop_front();
    }
    ++inFlight_;
    return {offset, count};
}

void ReadBatches::answered() noexcept {
    if (inFlight_ > 0) --inFlight_;
}

void ReadBatches::retry(std::size_t offset, std::size_t count) { pending_.emplace_front(offset, count); }

void ReadBatches::deliver(std::size_t offset, std::vector<xq::DataValue> values, Deliver const& onBatch) {
    early_.emplace(offset, std::move(values));
    while (!early_.empty() && early_.begin()->first == delivered_) {
        auto batch = early_.extract(early_.begin());
        // Counted before the callback, which may move the values out; a vector shorter than its
        // range would stall every later batch.
        delivered_ += batch.mapped().size();
        onBatch(batch.key(), batch.mapped());
    }
}

void ReadBatches::clear() noexcept { early_.clear(); }

}  // namespace xq::torvan::model_export::detail
