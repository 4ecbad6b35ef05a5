// DataChangeBatch: the data changes of one loop turn as the page will receive them, the item
// texts joined by commas in one buffer, the latest value per item in the order the items first
// changed.
//
//   DataChangeBatch batch;
//   if (batch.store(item, nullptr, [&](std::string& out) { out += text; })) post(flush);
//   ...
//   std::string items = batch.take();   // in the flush: empty when nothing changed
//
// A later value of an item overwrites its text when it has the same length; otherwise it is
// appended and the earlier text becomes stale bytes, cut out by `take` or once they outweigh
// the rest. An item's place in the batch is a Slot: the data items' callbacks keep their own
// (no lookup per value); values stored by id keep theirs in the batch until `forget` or
// `clear`. A slot is valid only for the turn it was written in, so a take needs no per-item
// bookkeeping.
//
// Threads: any; every member takes the batch's spin lock, which is never held while anything
// is called but a `write` given to `store` (which must not call back into the batch).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/spin_mutex.hpp"

namespace xq::torvan {

class DataChangeBatch {
public:
    // Where an item's pending text sits; valid only while `turn` is the current turn.
    struct Slot {
        std::size_t index = 0;
        std::uint64_t turn = 0;
    };

    // Stale bytes a batch may carry before it is compacted (and never more than its live bytes).
    static constexpr std::size_t kMaxStaleBytes = std::size_t{1} << 20;

    // Appends the item text that `write` appends to a string as the item's latest value.
    // `slot` null: the item's slot kept by id. True when the caller must post a flush (none is
    // pending yet). A `write` that throws leaves the batch as it was and the throw goes on.
    template <typename Write>
    bool store(std::uint64_t item, Slot* slot, Write&& write);

    // The flush: the batch's text with the stale bytes cut out, and an empty batch in its
    // place; empty when nothing is pending. Every slot written so far becomes stale.
    std::string take();
    // Ends a pending flush that will not run (its token died), so that the next value posts one.
    void cancelFlush();
    // Drops the slot kept for `item` unless a value of it still waits for the flush.
    void forget(std::uint64_t item);
    // Drops everything pending and every kept slot.
    void clear();

private:
    // Where an item's latest text lies in `text`.
    struct Span {
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    // Rewrites `text` as the spans' texts alone, in their order. Lock held.
    void compact();

    // Taken once per data change: a spin lock, as the values nearly always arrive on one
    // thread and nothing is called while it is held.
    SpinMutex mutex_;
    std::string text_;
    std::vector<Span> spans_;
    std::size_t staleBytes_ = 0;
    std::unordered_map<std::uint64_t, Slot> slots_;
    std::uint64_t turn_ = 1;  // never 0, the turn of a slot just made
    bool flushPending_ = false;
};

template <typename Write>
bool DataChangeBatch::store(std::uint64_t item, Slot* itemSlot, Write&& write) {
    std::lock_guard lock(mutex_);
    Slot& slot = itemSlot != nullptr ? *itemSlot : slots_[item];
    std::size_t const before = text_.size();
    if (before != 0) text_ += ',';
    std::size_t const offset = text_.size();
    try {
        std::forward<Write>(write)(text_);
    } catch (...) {
        text_.resize(before);
        throw;
    }
    std::size_t const length = text_.size() - offset;
    if (slot.turn == turn_ && slot.index < spans_.size()) {
        Span& span = spans_[slot.index];
        if (length == span.length) {
            std::copy_n(text_.data() + offset, length, text_.data() + span.offset);
            text_.resize(before);
        } else {
            staleBytes_ += span.length + 1;
            span = Span{offset, length};
            // However often an item changes in one turn, the batch stays near its live size.
            if (staleBytes_ > kMaxStaleBytes && staleBytes_ > text_.size() / 2) compact();
        }
    } else {
        slot = Slot{spans_.size(), turn_};
        spans_.push_back(Span{offset, length});
    }
    if (flushPending_) return false;
    flushPending_ = true;
    return true;
}

}  // namespace xq::torvan
