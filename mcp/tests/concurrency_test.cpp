// The session event queue, the request worker pool and the logger.
#include "captured_stderr.hpp"
#include "mcp/event_dispatcher.hpp"
#include "mcp/logger.hpp"
#include "mcp/thread_pool.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace mcp {
namespace {

using namespace std::chrono_literals;

// Stands in for an HTTP connection: it keeps each write as a separate string, or refuses it once
// fail is set. The lambda holds this, so the object must stay where it was built.
struct capture_sink {
  httplib::DataSink sink;
  std::vector<std::string> written;
  bool fail = false;
  capture_sink() {
    sink.write = [this](char const* data, std::size_t length) {
      if (fail) return false;
      written.emplace_back(data, length);
      return true;
    };
  }
};

// The queue keeps 512 events and drops the oldest: of 600 sent, 600 - 512 = 88 are lost, numbers 0
// to 87, so delivery starts at "88". Each wait_event call writes one event.
TEST(EventDispatcher, QueuesBoundedAndDeliversOldestFirst) {
  event_dispatcher d;
  EXPECT_FALSE(d.send_event(""));
  EXPECT_EQ(d.queued(), 0u);
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(d.send_event(std::to_string(i)));
  EXPECT_EQ(d.queued(), 512u);

  capture_sink out;
  ASSERT_TRUE(d.wait_event(&out.sink, 1000));
  ASSERT_TRUE(d.wait_event(&out.sink, 1000));
  EXPECT_EQ(out.written, (std::vector<std::string>{"88", "89"}));
  // A null sink gives false although events are still queued.
  EXPECT_FALSE(d.wait_event(nullptr, 10));
}

// The result of wait_event tells whether the stream goes on: a timeout leaves it open and returns
// true, while a close or a failed write returns false.
TEST(EventDispatcher, TimesOutOpenAndEndsWhenClosedOrTheWriteFails) {
  event_dispatcher idle;
  capture_sink out;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.wait_event(&out.sink, 200));
  // The bound sits 10 ms under the 200 ms wait to leave room for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_TRUE(out.written.empty());

  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    idle.close();
  });
  start = std::chrono::steady_clock::now();
  // The wait could last 10 s, so returning false in under 5 s shows that close ended it and not
  // the timeout.
  EXPECT_FALSE(idle.wait_event(&out.sink, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "close wakes the waiter at once";
  closer.join();
  EXPECT_FALSE(idle.send_event("late"));

  event_dispatcher broken;
  broken.send_event("x");
  out.fail = true;
  // The event is queued and the dispatcher open, so only the refused write can give false here; it
  // also closes the dispatcher for later sends.
  EXPECT_FALSE(broken.wait_event(&out.sink, 100));
  EXPECT_TRUE(broken.is_closed());
  EXPECT_FALSE(broken.send_event("y"));
}

// Takes one pool through its whole life, with a base of 1 thread, a maximum of 16 and an idle time
// of 200 ms.
TEST(ThreadPool, GrowsUnderLoadShrinksWhenIdleAndDrainsOnStop) {
  auto pool = std::make_unique<thread_pool>(1, 16, 200);
  EXPECT_EQ(pool->thread_count(), 1);
  std::atomic<bool> release{false};
  std::atomic<int> finished{0};
  auto blocker = [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ++finished;
  };
  pool->enqueue(blocker);
  std::this_thread::sleep_for(50ms);  // the only worker is now busy
  // The pauses let each new worker pick up its blocker before the next push looks for an idle one,
  // so the count goes from 1 to 4.
  for (int i = 0; i < 3; ++i) {
    pool->enqueue(blocker);  // finds no idle worker, so it starts one
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(pool->thread_count(), 4);
  release = true;
  // Polls for up to 200 x 10 ms = 2 s, ten times the idle time, and stops as soon as only the base
  // worker is left.
  for (int i = 0; i < 200 && pool->thread_count() > 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(pool->thread_count(), 1) << "extra workers retire after the idle time";

  // The exception travels through the future to the caller, and the pool goes on to run the tasks
  // below.
  auto failing = pool->enqueue([] { throw std::runtime_error("inside"); });
  EXPECT_THROW(failing.get(), std::runtime_error);

  std::atomic<int> drained{0};
  for (int i = 0; i < 20; ++i) {
    pool->enqueue([&] {
      std::this_thread::sleep_for(2ms);
      ++drained;
    });
  }
  pool->stop();
  EXPECT_EQ(drained, 20) << "stopping runs every queued task first";
  EXPECT_EQ(pool->thread_count(), 0);
  try {
    pool->enqueue([] {});
    FAIL() << "enqueue after stop must throw";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "Thread pool stopped, cannot add task");
  }
  // The destructor calls stop a second time, which has to return at once because no thread is
  // left.
  pool.reset();
}

using testing::captured_stderr;

TEST(Logger, WritesWholeStampedLinesAtInfoAndAbove) {
  captured_stderr err;
  auto& log = logger::instance();
  log.log(log_level::debug, "hidden");
  log.log(log_level::info, "Stopping MCP server on ", std::string("127.0.0.1"), ":", 8765);
  log.log(log_level::warning, "w");
  log.log(log_level::error, "e");
  std::string text = err.text();
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  // The whole text must match, so a missing, extra or reordered line fails as well. The arguments
  // of one call are joined without separators, and the level sets the colour: 32 green, 33 yellow,
  // 31 red.
  std::regex line(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \x1b\[32m\[INFO\]\x1b\[0m Stopping MCP server on 127\.0\.0\.1:8765\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \x1b\[33m\[WARNING\]\x1b\[0m w\n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \x1b\[31m\[ERROR\]\x1b\[0m e\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST(Logger, LinesOfConcurrentThreadsNeverInterleave) {
  captured_stderr err;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) {
        logger::instance().log(log_level::info, "thread ", t, " line ", i, " ", std::string(50, 'a' + t));
      }
    });
  }
  // The captured buffer may be read only after all writers are done.
  for (auto& thread : threads) thread.join();
  std::istringstream lines(err.text());
  std::string line;
  int count = 0;
  // Each thread writes 50 copies of its own letter. The pattern takes one letter and needs the
  // same one 49 more times, so text from another thread inside the run breaks the match.
  std::regex whole(R"(.*\[INFO\]\x1b\[0m thread (\d) line \d+ ([a-d])\2{49})");
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  // 4 threads x 200 lines; a line lost or split in two would change the count.
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace mcp
