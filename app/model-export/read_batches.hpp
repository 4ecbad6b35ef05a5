// ReadBatches: how one read of many items is cut into requests and how the answers come back
// together, without any I/O. Items are asked for in ranges of at most the current batch limit,
// a few requests at a time; a range the server refused as too many operations goes back to
// the front to be sent again in halves; answers are handed over in item order, each batch as
// soon as all before it are in, so a read holds only the answers that came early.
//
//     ReadBatches batches(total);
//     while (batches.mayIssue()) send(batches.take(limit));           // (offset, count)
//     // on an answer:  batches.answered();
//     //   refused:     if (halveBatchLimit(limit, count)) batches.retry(offset, count);
//     //   values:      batches.deliver(offset, std::move(values), onBatch);
//
// Not synchronised: one thread drives it (the crawler's).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include <xq/types/data_value.hpp>

namespace xq::torvan::model_export::detail {

// The largest batch a crawl starts with, before the server's operation limits lower it.
inline constexpr std::size_t kDefaultBatchLimit = 500;

// After a BadTooManyOperations answer to a request of `count` items: lowers `limit` to half of
// that count and says whether sending again in smaller batches can help (not for one item).
bool halveBatchLimit(std::size_t& limit, std::size_t count) noexcept;

class ReadBatches {
public:
    using Deliver = std::function<void(std::size_t offset, std::vector<xq::DataValue>& values)>;

    // Requests that may be outstanding at once.
    static constexpr std::size_t kMaxInFlight = 4;

    explicit ReadBatches(std::size_t total);

    [[nodiscard]] std::size_t total() const noexcept { return total_; }
    // Every answer has been handed over.
    [[nodiscard]] bool complete() const noexcept { return delivered_ == total_; }
    // Another request may go out now.
    [[nodiscard]] bool mayIssue() const noexcept { return inFlight_ < kMaxInFlight && !pending_.empty(); }
    // The next range to send, of at most `limit` items; counts it as outstanding.
    std::pair<std::size_t, std::size_t> take(std::size_t limit);
    // An outstanding request came back (in whatever form).
    void answered() noexcept;
    // A range to send again, before any other.
    void retry(std::size_t offset, std::size_t count);
    // Keeps the answers of the range at `offset` and hands over, in item order, every batch
    // whose predecessors are all in.
    void deliver(std::size_t offset, std::vector<xq::DataValue> values, Deliver const& onBatch);
    // Drops the answers held back (the read ended early).
    void clear() noexcept;

private:
    std::size_t total_;
    std::deque<std::pair<std::size_t, std::size_t>> pending_;
    // Answers that came before an earlier batch's, by offset.
    std::map<std::size_t, std::vector<xq::DataValue>> early_;
    std::size_t delivered_ = 0;
    std::size_t inFlight_ = 0;
};

}  // namespace xq::torvan::model_export::detail
