// Cutting a crawl's reads into requests: ranges of the batch limit, a few outstanding at once,
// refused ranges sent again in halves, and answers handed over in item order.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "model-export/read_batches.hpp"
#include "model-export/stack_views.hpp"

namespace xq::torvan::model_export::detail {
namespace {

using Range = std::pair<std::size_t, std::size_t>;

// Answers whose status carries the item's index, so that the order they arrive in shows.
std::vector<xq::DataValue> answers(std::size_t offset, std::size_t count) {
    std::vector<xq::DataValue> values(count);
    for (std::size_t i = 0; i < count; ++i) raw(values[i]).status = static_cast<UA_StatusCode>(offset + i);
    return values;
}

TEST(ReadBatches, CutsAReadIntoRangesOfTheLimitWithAtMostFourOutstanding) {
    // 2100 items at a limit of 500 make five ranges. The loop below stops after the fourth, with
    // 100 items still unsent, because four requests are outstanding.
    ReadBatches batches(2100);
    std::vector<Range> sent;
    while (batches.mayIssue()) sent.push_back(batches.take(500));
    EXPECT_EQ(sent, (std::vector<Range>{{0, 500}, {500, 500}, {1000, 500}, {1500, 500}}));
    // An answer frees one place, which lets the fifth range go out, cut to the 100 items that
    // remain.
    batches.answered();
    ASSERT_TRUE(batches.mayIssue());
    EXPECT_EQ(batches.take(500), Range(2000, 100));
    batches.answered();
    EXPECT_FALSE(batches.mayIssue()) << "nothing is left to send";

    ReadBatches empty(0);
    EXPECT_TRUE(empty.complete());
    EXPECT_FALSE(empty.mayIssue());
}

TEST(ReadBatches, HandsAnswersOverInItemOrderWhateverOrderTheyComeIn) {
    ReadBatches batches(6);
    // Issues the ranges {0, 2}, {2, 2} and {4, 2}; the answers below come back for exactly these
    // offsets.
    for (int i = 0; i < 3; ++i) batches.take(2);
    std::vector<std::size_t> handed;
    std::vector<UA_StatusCode> items;
    auto const onBatch = [&](std::size_t offset, std::vector<xq::DataValue>& values) {
        handed.push_back(offset);
        for (auto& v : values) items.push_back(raw(v).status);
    };
    batches.deliver(4, answers(4, 2), onBatch);
    EXPECT_TRUE(handed.empty()) << "the last batch waits for the ones before it";
    batches.deliver(0, answers(0, 2), onBatch);
    EXPECT_EQ(handed, (std::vector<std::size_t>{0}));
    EXPECT_FALSE(batches.complete());
    // This closes the gap, so a single call hands over the batch at 2 and then the one at 4 that
    // was held back.
    batches.deliver(2, answers(2, 2), onBatch);
    EXPECT_EQ(handed, (std::vector<std::size_t>{0, 2, 4}));
    EXPECT_EQ(items, (std::vector<UA_StatusCode>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(batches.complete());
}

TEST(ReadBatches, ARefusedRangeIsSentAgainFirstInHalvesAndTheLowerLimitStays) {
    ReadBatches batches(1000);
    std::size_t limit = 500;
    EXPECT_EQ(batches.take(limit), Range(0, 500));
    EXPECT_EQ(batches.take(limit), Range(500, 500));
    // The first request is refused as too many operations.
    batches.answered();
    ASSERT_TRUE(halveBatchLimit(limit, 500));
    batches.retry(0, 500);
    EXPECT_EQ(limit, 250u);
    EXPECT_EQ(batches.take(limit), Range(0, 250));
    EXPECT_EQ(batches.take(limit), Range(250, 250));
    // Three requests are outstanding here, the one from 500 and the two halves, so a place is
    // free; the answer is no because every item has been sent.
    EXPECT_FALSE(batches.mayIssue());
}

TEST(ReadBatches, HalvingTheLimit) {
    struct Row {
        std::size_t limit, count;
        bool retried;
        std::size_t after;
    };
    // The new limit is half the refused count, but a limit that is already lower stays. A count of
    // 3 gives 1, and 500 refused at a limit of 100 leaves 100, as 250 would raise it. Below two
    // items there is nothing to halve: the result is false and the limit is unchanged.
    Row const rows[] = {
        {500, 500, true, 250}, {500, 3, true, 1}, {100, 500, true, 100},  // another request lowered it further already
        {500, 1, false, 500},                                             // one item cannot be split
        {500, 0, false, 500},
    };
    for (auto const& row : rows) {
        std::size_t limit = row.limit;
        EXPECT_EQ(halveBatchLimit(limit, row.count), row.retried) << row.limit << " " << row.count;
        EXPECT_EQ(limit, row.after) << row.limit << " " << row.count;
    }
}

TEST(ReadBatches, ClearingDropsTheAnswersHeldBack) {
    ReadBatches batches(4);
    batches.take(2);
    batches.take(2);
    std::size_t handed = 0;
    auto const onBatch = [&](std::size_t, std::vector<xq::DataValue>& values) { handed += values.size(); };
    batches.deliver(2, answers(2, 2), onBatch);
    batches.clear();
    batches.deliver(0, answers(0, 2), onBatch);
    // Only the two items from offset 0 arrive. Without clear, this delivery would also have
    // released the batch held at offset 2 and made it 4.
    EXPECT_EQ(handed, 2u);
    // The dropped items count as not handed over, so clearing does not make the read complete.
    EXPECT_FALSE(batches.complete());
}

}  // namespace
}  // namespace xq::torvan::model_export::detail
