#include "monitoring/data_change_batch.hpp"

namespace xq::torvan {

std::string DataChangeBatch::take() {
    std::string batch;
    std::lock_guard lock(mutex_);
    flushPending_ = false;
    if (spans_.empty()) return batch;
    if (staleBytes_ != 0) compact();
    batch.swap(text_);
    // The next turn likely brings as many values: one allocation rather than a series of
    // doublings, each copying what was written so far.
    text_.reserve(batch.size() + batch.size() / 4);
    spans_.clear();
    // Every slot of the taken turn is stale from here on.
    ++turn_;
    return batch;
}

void DataChangeBatch::cancelFlush() {
    std::lock_guard lock(mutex_);
    flushPending_ = false;
}

void DataChangeBatch::forget(std::uint64_t item) {
    std::lock_guard lock(mutex_);
    auto slot = slots_.find(item);
    // A value still pending keeps its slot, so that a later value of the same id in this turn
    // replaces it instead of adding a second entry.
    if (slot != slots_.end() && slot->second.turn != turn_) slots_.erase(slot);
}

void DataChangeBatch::clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
    spans_.clear();
    staleBytes_ = 0;
    slots_.clear();
    // Slots kept in the callbacks must not point into the emptied list.
    ++turn_;
    flushPending_ = false;
}

void DataChangeBatch::compact() {
    std::string compacted;
    compacted.reserve(text_.size() - staleBytes_);
    for (Span& span : spans_) {
        if (!compacted.empty()) compacted += ',';
        std::size_t const offset = compacted.size();
        compacted.append(text_, span.offset, span.length);
        span.offset = offset;
    }
    text_.swap(compacted);
    staleBytes_ = 0;
}

}  // namespace xq::torvan
