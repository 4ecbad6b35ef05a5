/*
 * Calls one function over and over on a dedicated thread until the destructor clears running_ and
 * joins, so a stop takes effect between two calls, never inside one.
 */
#include "support/serving_thread.hpp"

#include <pthread.h>

#include <ctime>
#include <stdexcept>
#include <utility>

namespace bench {

ServingThread::ServingThread(char const* name, std::function<void()> iterate) : iterate_(std::move(iterate)) {
    thread_ = std::thread([this, name] {
        pthread_setname_np(pthread_self(), name);  // tells the servers apart in a profile
        while (running_.load(std::memory_order_relaxed)) iterate_();
    });
}

ServingThread::~ServingThread() {
    running_ = false;
    thread_.join();
}

double ServingThread::cpuSeconds() {
    clockid_t clock{};
    timespec used{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &used) != 0) {
        throw std::runtime_error("no thread CPU clock");
    }
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

}  // namespace bench
