#pragma once
// A lock for short sections that are almost never contended: taking it is one atomic exchange,
// releasing it one store (a std::mutex pays an atomic operation on both sides). The monitoring
// service takes its pending-batch lock once per data change, tens of thousands of times per
// second, nearly always on the main thread alone. A waiter yields rather than sleeping, so it
// suits only sections that never block or call out.
#include <atomic>
#include <thread>

namespace xq::torvan {

class SpinMutex {
public:
    void lock() noexcept {
        while (locked_.exchange(true, std::memory_order_acquire)) {
            while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
        }
    }
    void unlock() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

}  // namespace xq::torvan
