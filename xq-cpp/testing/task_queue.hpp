#pragma once
// Stands in for a loop's post function in tests: posted tasks wait until the test runs them,
// so a test decides exactly when an answer "arrives on the loop".
//
//   xq::test::TaskQueue queue;
//   OperationRuntime runtime{queue.post()};
//   ...
//   queue.runAll();  // also runs what the tasks post meanwhile
//
// Thread rules: single-threaded; post and run on the test thread only.

#include <deque>
#include <functional>

namespace xq::test {

struct TaskQueue {
    std::deque<std::function<void()>> tasks;

    std::function<void(std::function<void()>)> post() {
        return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
    }
    void runAll() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
};

}  // namespace xq::test
