#include "support/glib_task_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace xq::torvan {
namespace {

// A context of its own, iterated by the test's thread.
class QueueTest : public ::testing::Test {
protected:
    void TearDown() override { g_main_context_unref(context); }

    // Iterates without blocking until nothing is ready.
    void drain() {
        while (g_main_context_iteration(context, FALSE)) {}
    }

    GMainContext* context = g_main_context_new();
};

TEST_F(QueueTest, TasksFromManyThreadsAllRunEachThreadsInItsOrder) {
    GlibTaskQueue queue(context, "test: a posted task");
    constexpr int kThreads = 4;
    constexpr int kTasks = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<int> ran{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                queue.post([&, t, i] {
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    ++ran;
                });
            }
        });
    }
    // Blocking iterations: each one returns only because a post woke the context.
    while (ran < kThreads * kTasks) g_main_context_iteration(context, TRUE);
    for (auto& poster : posters) poster.join();
    for (auto const& list : seen) {
        ASSERT_EQ(list.size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)], i);
    }
}

TEST_F(QueueTest, APostFromAnotherThreadWakesALoopAsleepInPoll) {
    GlibTaskQueue queue(context, "test: a posted task");
    std::atomic<bool> asleep{false};
    bool ran = false;
    std::thread loop([&] {
        g_main_context_push_thread_default(context);
        // Nothing is ready: the first iteration's prepare marks this the loop's thread, and
        // the one that returns has run the task.
        while (!ran) {
            asleep = true;
            g_main_context_iteration(context, TRUE);
        }
        g_main_context_pop_thread_default(context);
    });
    while (!asleep) std::this_thread::yield();
    queue.post([&] { ran = true; });
    loop.join();
    EXPECT_TRUE(ran);
}

TEST_F(QueueTest, ATaskPostedByATaskWaitsForTheNextTurnSoOtherSourcesRunBetween) {
    GlibTaskQueue queue(context, "test: a posted task");
    int turns = 0;
    int timerRuns = 0;
    GSource* timer = g_timeout_source_new(0);
    g_source_set_priority(timer, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &timerRuns, nullptr);
    g_source_attach(timer, context);
    std::function<void()> again = [&] {
        if (++turns < 50) queue.post(again);
    };
    queue.post(again);
    while (turns < 50) g_main_context_iteration(context, TRUE);
    // The timer is ready at every turn. A queue that ran what its tasks posted in the same
    // dispatch would have taken all 50 in one turn, the timer's first.
    EXPECT_GE(timerRuns, turns - 1);
    g_source_destroy(timer);
    g_source_unref(timer);
}

TEST_F(QueueTest, ANestedLoopInATaskRunsTheLaterTasksInOrder) {
    GlibTaskQueue queue(context, "test: a posted task");
    std::vector<int> order;
    queue.post([&] {
        order.push_back(1);
        // As a modal dialog does: a loop of its own until the last task has run.
        GMainLoop* nested = g_main_loop_new(context, FALSE);
        queue.post([&, nested] {
            order.push_back(4);
            g_main_loop_quit(nested);
        });
        g_main_loop_run(nested);
        g_main_loop_unref(nested);
        order.push_back(5);
    });
    queue.post([&] { order.push_back(2); });
    queue.post([&] { order.push_back(3); });
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(QueueTest, ATaskThatThrowsHoldsBackNeitherTheRestNorLaterTurns) {
    GlibTaskQueue queue(context, "test: a posted task");
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    queue.post([] { throw std::runtime_error("a task's failure"); });
    queue.post([&] { order.push_back(2); });
    drain();
    queue.post([&] { order.push_back(3); });
    drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(QueueTest, TasksQueuedWhenTheQueueGoesStillRunAndTheirCapturesAreFreed) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> const watch = held;
    int ran = 0;
    {
        GlibTaskQueue queue(context, "test: a posted task");
        queue.post([&ran, held] { ran += *held + 1; });
        queue.post([&ran] { ++ran; });
        held.reset();
    }
    drain();
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(watch.expired());
    // The source has left the context with its last task: nothing is ready or waits any more.
    EXPECT_FALSE(g_main_context_pending(context));
}

TEST_F(QueueTest, TasksLeftWhenTheContextGoesAreFreedUnrun) {
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> const watch = held;
    GMainContext* other = g_main_context_new();
    bool ran = false;
    {
        GlibTaskQueue queue(other, "test: a posted task");
        queue.post([&ran, held] { ran = true; });
        held.reset();
    }
    g_main_context_unref(other);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace xq::torvan
