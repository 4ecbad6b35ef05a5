// The turn's batch of data changes on its own: one text per item with its latest value, in the
// order the items first changed, nothing lost while writers and the flush run at once.
#include "monitoring/data_change_batch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace xq::torvan {
namespace {

auto text(std::string const& item) {
    return [item](std::string& out) { out += item; };
}

// The item texts of a taken batch, split at the commas the batch put between them (the test
// texts hold none of their own).
std::vector<std::string> items(std::string const& batch) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= batch.size() && !batch.empty()) {
        std::size_t const comma = batch.find(',', start);
        out.push_back(batch.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

TEST(DataChangeBatchTest, KeepsTheLatestTextPerItemInTheOrderTheItemsFirstChanged) {
    struct Case {
        char const* name;
        std::vector<std::pair<std::uint64_t, std::string>> stores;
        std::vector<std::string> expected;
    };
    std::vector<Case> const cases = {
        {"one value", {{1, "a1"}}, {"a1"}},
        {"two items", {{1, "a1"}, {2, "b1"}}, {"a1", "b1"}},
        {"same length overwrites in place", {{1, "a1"}, {2, "b1"}, {1, "a2"}}, {"a2", "b1"}},
        {"longer text keeps the item's place", {{1, "a1"}, {2, "b1"}, {1, "a-long"}}, {"a-long", "b1"}},
        {"shorter text keeps the item's place", {{1, "a-long"}, {2, "b1"}, {1, "a"}, {2, "b2"}}, {"a", "b2"}},
        {"many changes of one item", {{7, "x"}, {7, "xx"}, {7, "xxx"}, {7, "y"}, {8, "z"}}, {"y", "z"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DataChangeBatch batch;
        std::vector<DataChangeBatch::Slot> slots(16);
        int posts = 0;
        for (auto const& [item, value] : c.stores) {
            // Half the cases by id, half through a slot of the caller's, as the data items do.
            DataChangeBatch::Slot* slot = c.stores.size() % 2 == 0 ? &slots[item] : nullptr;
            if (batch.store(item, slot, text(value))) ++posts;
        }
        EXPECT_EQ(posts, 1);  // one flush per turn
        EXPECT_EQ(items(batch.take()), c.expected);
        EXPECT_EQ(batch.take(), "");
    }
}

TEST(DataChangeBatchTest, ANewTurnStartsAfterTheTakeAndForgetKeepsAPendingSlot) {
    DataChangeBatch batch;
    EXPECT_TRUE(batch.store(1, nullptr, text("a1")));
    EXPECT_EQ(batch.take(), "a1");
    // The slot of the taken turn is stale: the item is appended anew and a flush is due again.
    EXPECT_TRUE(batch.store(2, nullptr, text("b1")));
    EXPECT_FALSE(batch.store(1, nullptr, text("a2")));
    // A pending value keeps its slot, so the next value of the same id still replaces it.
    batch.forget(1);
    EXPECT_FALSE(batch.store(1, nullptr, text("a3")));
    EXPECT_EQ(batch.take(), "b1,a3");
    batch.forget(1);
    EXPECT_TRUE(batch.store(1, nullptr, text("a4")));
    batch.clear();
    EXPECT_EQ(batch.take(), "");
    EXPECT_TRUE(batch.store(1, nullptr, text("a5")));
    EXPECT_EQ(batch.take(), "a5");
}

TEST(DataChangeBatchTest, AFlushThatWillNotRunLetsTheNextValuePostOne) {
    DataChangeBatch batch;
    EXPECT_TRUE(batch.store(1, nullptr, text("a1")));
    EXPECT_FALSE(batch.store(2, nullptr, text("b1")));
    batch.cancelFlush();
    EXPECT_TRUE(batch.store(3, nullptr, text("c1")));
    EXPECT_EQ(batch.take(), "a1,b1,c1");
}

TEST(DataChangeBatchTest, AWriteThatThrowsLeavesTheBatchAsItWas) {
    DataChangeBatch batch;
    batch.store(1, nullptr, text("a1"));
    auto throwing = [](std::string& out) {
        out += "half";
        throw std::runtime_error("not encodable");
    };
    EXPECT_THROW(batch.store(2, nullptr, throwing), std::runtime_error);
    EXPECT_THROW(batch.store(1, nullptr, throwing), std::runtime_error);
    batch.store(3, nullptr, text("c1"));
    EXPECT_EQ(batch.take(), "a1,c1");
}

TEST(DataChangeBatchTest, StaleTextsAreCutOutOnceTheyOutweighTheRest) {
    DataChangeBatch batch;
    batch.store(1, nullptr, text("first"));
    // Lengths alternate, so every value is appended and its predecessor goes stale.
    std::string const longText(4096, 'l');
    std::string const shortText(1024, 's');
    std::size_t const rounds = 2 * DataChangeBatch::kMaxStaleBytes / longText.size();
    for (std::size_t i = 0; i < rounds; ++i) batch.store(2, nullptr, text(i % 2 == 0 ? longText : shortText));
    batch.store(1, nullptr, text("last"));
    std::string const taken = batch.take();
    EXPECT_EQ(taken, "last," + (rounds % 2 == 1 ? longText : shortText));
}

// Two writers store values of their own items while the loop flushes as often as it can: every
// batch is well formed, each item's values arrive in the order they were stored, and the last
// value of every item arrives.
TEST(DataChangeBatchTest, TwoWritersAndTheFlushLoseNothingAndKeepEachItemsOrder) {
    constexpr int kItemsPerWriter = 16;
    constexpr int kValuesPerItem = 4000;
    DataChangeBatch batch;
    std::atomic<int> writersDone{0};
    auto writer = [&](std::uint64_t firstItem) {
        std::vector<DataChangeBatch::Slot> slots(kItemsPerWriter);
        for (int value = 1; value <= kValuesPerItem; ++value) {
            for (int i = 0; i < kItemsPerWriter; ++i) {
                std::uint64_t const item = firstItem + static_cast<std::uint64_t>(i);
                // Values of varying length, so that both overwrites and stale texts occur.
                std::string const itemText = "{\"i\":" + std::to_string(item) + ";\"v\":" + std::to_string(value) + "}";
                // Items of even index keep their own slot, the others theirs by id.
                batch.store(item, i % 2 == 0 ? &slots[static_cast<std::size_t>(i)] : nullptr, text(itemText));
            }
        }
        ++writersDone;
    };
    std::map<std::uint64_t, int> lastSeen;
    std::size_t batches = 0;
    bool wellFormed = true;
    bool ordered = true;
    auto drain = [&] {
        std::string const taken = batch.take();
        if (taken.empty()) return;
        ++batches;
        std::map<std::uint64_t, int> inThisBatch;
        for (std::string const& item : items(taken)) {
            std::uint64_t id = 0;
            int value = 0;
            if (std::sscanf(item.c_str(), "{\"i\":%lu;\"v\":%d}", &id, &value) != 2) {
                wellFormed = false;
                continue;
            }
            // One text per item and batch.
            if (!inThisBatch.emplace(id, value).second) wellFormed = false;
            if (value <= lastSeen[id]) ordered = false;
            lastSeen[id] = value;
        }
    };
    std::thread first(writer, 100);
    std::thread second(writer, 200);
    while (writersDone.load() < 2) drain();
    first.join();
    second.join();
    drain();
    EXPECT_TRUE(wellFormed);
    EXPECT_TRUE(ordered);
    EXPECT_GT(batches, 1u);
    ASSERT_EQ(lastSeen.size(), 2u * kItemsPerWriter);
    for (auto const& [item, value] : lastSeen) EXPECT_EQ(value, kValuesPerItem) << "item " << item;
}

}  // namespace
}  // namespace xq::torvan
