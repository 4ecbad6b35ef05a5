/*
 * Checks a log queue that gathers entries, posts one flush task to the UI loop and sends
 * everything gathered as one notification. The loop is replaced by a list of tasks that run only
 * when a test turns it, so tests can append, clear or destroy the queue between the post and the
 * flush. Timestamps vary, so they are matched by pattern and replaced before texts are compared.
 * The remaining tests cover overflow, failing sends, appends from several threads and a queue that
 * no shared pointer owns.
 */
#include "bridge/bridge_log_queue.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <thread>

namespace xq::torvan {
namespace {

// Runs posted tasks only when the test turns the loop, like the UI loop between two events.
struct Loop {
    std::vector<std::function<void()>> tasks;
    std::vector<std::string> sent;

    // Both callbacks hold a pointer to this Loop, so it must outlive the queue and stay where it
    // is; the tests declare the loop before the queue for that reason.
    std::shared_ptr<BridgeLogQueue> makeQueue() {
        return std::make_shared<BridgeLogQueue>(
            [this](std::string const& text) { sent.push_back(text); },
            [this](std::function<void()> task) { tasks.push_back(std::move(task)); });
    }
    void turn() {
        // The tasks are moved out before any runs, so one that posts again adds to the list for
        // the next turn instead of changing the vector being walked. The clear gives the
        // moved-from vector a definite empty state.
        auto const running = std::move(tasks);
        tasks.clear();
        for (auto const& task : running) task();
    }
};

// Only the digits and separators are fixed here; the valid ranges are checked by the time of day
// test at the end.
std::regex const kTimestamp(R"("timestamp":"\d\d:\d\d:\d\d\.\d\d\d")");

// The text with every timestamp replaced by "T", after checking its form.
std::string withoutTimestamps(std::string const& text) {
    // A timestamp in another form is not replaced, so the comparison with the expected text then
    // fails.
    return std::regex_replace(text, kTimestamp, R"("timestamp":"T")");
}

TEST(BridgeLogQueue, BurstOfFiveThousandGivesOneBatchWithTheDropWarningFirst) {
    Loop loop;
    auto const queue = loop.makeQueue();
    // The queue holds 4096 entries, so 5000 - 4096 = 904 are dropped. The newest ones go: entries
    // 0 to 4095 survive, and the warning with the count is put before them.
    for (int i = 0; i < 5000; ++i)
        queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "entry " + std::to_string(i));
    // The first append posts the flush, and the others find one already pending.
    ASSERT_EQ(loop.tasks.size(), 1u);
    EXPECT_TRUE(loop.sent.empty());
    loop.turn();
    ASSERT_EQ(loop.sent.size(), 1u);

    std::string expected =
        R"({"kind":"notification","payload":[{"type":"log","timestamp":"T","level":"warning","category":"Application",)"
        R"("message":"904 log entries were dropped while the UI was busy"})";
    for (int i = 0; i < 4096; ++i) {
        expected += R"(,{"type":"log","timestamp":"T","level":"info","category":"Client","message":"entry )" +
                    std::to_string(i) + "\"}";
    }
    expected += "]}";
    std::string const& text = loop.sent[0];
    // The 4096 kept entries and the warning each have a timestamp, which makes 4097.
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), kTimestamp), std::sregex_iterator()), 4097);
    EXPECT_EQ(withoutTimestamps(text), expected);

    // The next turn starts afresh: no second warning, one new post.
    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "later");
    ASSERT_EQ(loop.tasks.size(), 1u);
    loop.turn();
    ASSERT_EQ(loop.sent.size(), 2u);
    EXPECT_EQ(
        withoutTimestamps(loop.sent[1]),
        R"({"kind":"notification","payload":[{"type":"log","timestamp":"T","level":"info","category":"Client","message":"later"}]})");
}

// Messages are escaped for JSON, and valid UTF-8 passes through unchanged. In the last row each of
// the two ill-formed bytes, 0xFF and a 0xC3 with nothing after it, becomes one U+FFFD, written as
// EF BF BD.
TEST(BridgeLogQueue, NamesLevelsAndCategoriesAndEscapesMessages) {
    using Level = xq::LogLevel;
    using Category = xq::LogCategory;
    struct Case {
        Level level;
        Category category;
        char const* message;
        char const* item;
    };
    // Values outside the named ones read as "info" and "Unknown".
    Case const cases[] = {
        {Level::Debug, Category::Network, "a",
         R"({"type":"log","timestamp":"T","level":"debug","category":"Network","message":"a"})"},
        {Level::Info, Category::Application, "b",
         R"({"type":"log","timestamp":"T","level":"info","category":"Application","message":"b"})"},
        {static_cast<Level>(250), static_cast<Category>(12), "c",
         R"({"type":"log","timestamp":"T","level":"info","category":"Unknown","message":"c"})"},
        {Level::Warning, Category::SecureChannel, "",
         R"({"type":"log","timestamp":"T","level":"warning","category":"SecureChannel","message":""})"},
        {Level::Error, Category::Discovery, "q\"b\\n\n",
         R"({"type":"log","timestamp":"T","level":"error","category":"Discovery","message":"q\"b\\n\n"})"},
        {Level::Fatal, Category::PubSub, "\x01",
         R"({"type":"log","timestamp":"T","level":"fatal","category":"PubSub","message":"\u0001"})"},
        {static_cast<Level>(101), Category::EventLoop, "\xC3\xA4",
         "{\"type\":\"log\",\"timestamp\":\"T\",\"level\":\"info\",\"category\":\"EventLoop\",\"message\":"
         "\"\xC3\xA4\"}"},
        // A stack message quoting a server's bytes that are not UTF-8 must not break the batch.
        {Level::Info, Category::Client, "id \xFF\xC3",
         "{\"type\":\"log\",\"timestamp\":\"T\",\"level\":\"info\",\"category\":\"Client\",\"message\":"
         "\"id \xEF\xBF\xBD\xEF\xBF\xBD\"}"},
    };
    for (Case const& c : cases) {
        // A fresh loop and queue for each row keep its batch down to one item.
        Loop loop;
        auto const queue = loop.makeQueue();
        queue->append(c.level, c.category, c.message);
        loop.turn();
        ASSERT_EQ(loop.sent.size(), 1u) << c.item;
        EXPECT_EQ(withoutTimestamps(loop.sent[0]),
                  std::string(R"({"kind":"notification","payload":[)") + c.item + "]}");
    }
}

TEST(BridgeLogQueue, TraceEntriesAreNeitherQueuedNorPosted) {
    Loop loop;
    auto const queue = loop.makeQueue();
    for (int i = 0; i < 10; ++i) queue->append(xq::LogLevel::Trace, xq::LogCategory::Network, "noise");
    EXPECT_TRUE(loop.tasks.empty());
    // An explicit flush shows that the entries were not stored; the empty task list alone would
    // only show that no flush was posted.
    queue->flush();
    EXPECT_TRUE(loop.sent.empty());
}

TEST(BridgeLogQueue, ClearBeforeTheFlushSendsOnlyWhatCameAfter) {
    Loop loop;
    auto const queue = loop.makeQueue();
    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "gone");
    queue->clear();
    // The task posted before the clear still runs, finds nothing queued and sends no empty
    // notification.
    loop.turn();
    EXPECT_TRUE(loop.sent.empty());

    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "gone too");
    queue->clear();
    queue->append(xq::LogLevel::Error, xq::LogCategory::Client, "kept");
    // Without that reset, an append after a clear would rely on the earlier task still being
    // there. The price is a second task, which sends nothing because one flush has already taken
    // the entry.
    EXPECT_EQ(loop.tasks.size(), 2u);  // clear reset the pending flag
    loop.turn();
    ASSERT_EQ(loop.sent.size(), 1u);
    EXPECT_EQ(
        withoutTimestamps(loop.sent[0]),
        R"({"kind":"notification","payload":[{"type":"log","timestamp":"T","level":"error","category":"Client","message":"kept"}]})");
}

TEST(BridgeLogQueue, AFlushThatOutlivesTheQueueDoesNothing) {
    Loop loop;
    auto queue = loop.makeQueue();
    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "pending");
    // This drops the test's only reference. The posted task must not keep the queue alive, or
    // "pending" would still be sent; the empty result also shows that destruction does not flush.
    queue.reset();
    loop.turn();
    EXPECT_TRUE(loop.sent.empty());
}

TEST(BridgeLogQueue, AFailingSendStaysInsideThePostedTaskAndTheNextTurnWorks) {
    Loop loop;
    bool fail = true;
    auto const queue = std::make_shared<BridgeLogQueue>(
        [&](std::string const& text) {
            if (fail) throw std::runtime_error("page gone");
            loop.sent.push_back(text);
        },
        [&](std::function<void()> task) { loop.tasks.push_back(std::move(task)); });
    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "lost");
    // The exception must not leave the task, because it would then travel into the UI loop that
    // runs it.
    EXPECT_NO_THROW(loop.turn());
    fail = false;
    // This append reaches the page only if the failed flush left no pending mark behind, since
    // otherwise no new task would be posted.
    queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "next");
    loop.turn();
    ASSERT_EQ(loop.sent.size(), 1u);
    // A batch whose send failed is given up and not sent again with the next one.
    EXPECT_EQ(loop.sent[0].find("lost"), std::string::npos);
    EXPECT_NE(loop.sent[0].find("next"), std::string::npos);
}

// A queue on the stack has no shared owner from which a posted task could take a weak reference.
// Appending therefore stores the entry without posting, and the owner has to call flush itself.
TEST(BridgeLogQueue, AQueueOutsideASharedPointerNeverThrowsAndFlushesOnRequest) {
    Loop loop;
    BridgeLogQueue queue([&](std::string const& text) { loop.sent.push_back(text); },
                         [&](std::function<void()> task) { loop.tasks.push_back(std::move(task)); });
    EXPECT_NO_THROW(queue.append(xq::LogLevel::Info, xq::LogCategory::Client, "one"));
    EXPECT_NO_THROW(queue.append(xq::LogLevel::Info, xq::LogCategory::Client, "two"));
    EXPECT_TRUE(loop.tasks.empty());
    queue.flush();
    ASSERT_EQ(loop.sent.size(), 1u);
    EXPECT_NE(loop.sent[0].find("\"two\""), std::string::npos);
}

TEST(BridgeLogQueue, AppendsFromManyThreadsPostOnceAndLoseNothing) {
    Loop loop;
    // Workers call the post callback from within append, so the task list needs a lock here, which
    // Loop::makeQueue does not provide. The sent list needs none, as sending happens in turn() on
    // the test's thread.
    std::mutex postMutex;
    auto const queue = std::make_shared<BridgeLogQueue>([&](std::string const& text) { loop.sent.push_back(text); },
                                                        [&](std::function<void()> task) {
                                                            std::lock_guard lock(postMutex);
                                                            loop.tasks.push_back(std::move(task));
                                                        });
    std::vector<std::thread> threads;
    // Four threads with 1000 entries each give 4000, below the limit of 4096, so nothing may be
    // dropped and no warning may appear.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&queue] {
            for (int i = 0; i < 1000; ++i) queue->append(xq::LogLevel::Info, xq::LogCategory::Client, "x");
        });
    }
    // Joining comes before the task list is read without the lock.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(loop.tasks.size(), 1u);
    loop.turn();
    ASSERT_EQ(loop.sent.size(), 1u);
    std::string const& text = loop.sent[0];
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), kTimestamp), std::sregex_iterator()), 4000);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(BridgeLogQueue, TimeOfDayIsHoursMinutesSecondsAndMilliseconds) {
    // regex_match covers the whole string, so 23:59:59.999 passes, while 24:00:00.000 or a
    // trailing zone would not.
    EXPECT_TRUE(std::regex_match(localTimeOfDay(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d\d\d)")));
}

}  // namespace
}  // namespace xq::torvan
