#pragma once
// ServingThread: one server iterated on a thread of its own until the ServingThread is
// destroyed, with the CPU time that thread has used.
//
//   bench::ServingThread serving("plain-server", [server] { UA_Server_run_iterate(server, true); });
//   double const cpu = serving.cpuSeconds();
//
// Threads: made, asked and destroyed on one thread; `iterate` runs only on the serving thread,
// and should block briefly so that the destructor's join is not held up for long. Whatever
// `iterate` uses must outlive the ServingThread.

#include <atomic>
#include <functional>
#include <thread>

namespace bench {

class ServingThread {
public:
    // `name` is the thread's name in a profile (at most 15 characters); it must outlive the thread.
    ServingThread(char const* name, std::function<void()> iterate);
    ~ServingThread();
    ServingThread(ServingThread const&) = delete;
    ServingThread& operator=(ServingThread const&) = delete;

    // The CPU time the serving thread has used so far. Throws std::runtime_error when the
    // system has no CPU clock for the thread.
    double cpuSeconds();

private:
    std::function<void()> iterate_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace bench
