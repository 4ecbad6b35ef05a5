#pragma once
// xq::SequenceChecker: enforces, in debug builds, that an object whose contract says "one
// thread only" is used from one thread only.
//
// A checker binds to the first thread that checks it; a check on any other thread ends the
// process at once with a message naming the place, instead of letting a data race corrupt
// state quietly. Release builds (NDEBUG defined) compile the checker to an empty object and
// every check to nothing.
//
//   class Registry {
//   public:
//       void add(Entry entry) {
//           XQ_CHECK_SEQUENCE(sequence_);   // "Registry::add" style text from __func__
//           ...
//       }
//   private:
//       xq::SequenceChecker sequence_;
//   };
//
// A legitimate hand-over (an object built on one thread and then given to the thread that
// will use it) calls detach() after the last use on the old thread; the next check binds
// again. Copies and moves start unbound.
//
// Threads: check() and detach() may be called from any thread (the binding is atomic).

#include <atomic>
#include <thread>

namespace xq {

#ifndef NDEBUG

class SequenceChecker {
public:
    SequenceChecker() noexcept = default;
    SequenceChecker(SequenceChecker const&) noexcept {}
    SequenceChecker& operator=(SequenceChecker const&) noexcept { return *this; }

    // Binds on first use; aborts with "<where>: called on another thread than the one the
    // object belongs to" when bound to another thread.
    void check(char const* where) const noexcept;
    // Forgets the binding: the next check binds again.
    void detach() noexcept { owner_.store(std::thread::id(), std::memory_order_release); }
    // Binds to the calling thread now (an object that belongs to its creator).
    void bindToCurrentThread() noexcept { owner_.store(std::this_thread::get_id(), std::memory_order_release); }
    // True when unbound or bound to the calling thread.
    [[nodiscard]] bool calledOnValidSequence() const noexcept;

private:
    mutable std::atomic<std::thread::id> owner_{};
};

#define XQ_CHECK_SEQUENCE(checker) (checker).check(__func__)

#else

class SequenceChecker {
public:
    void check(char const*) const noexcept {}
    void detach() noexcept {}
    void bindToCurrentThread() noexcept {}
    [[nodiscard]] bool calledOnValidSequence() const noexcept { return true; }
};

#define XQ_CHECK_SEQUENCE(checker) static_cast<void>(0)

#endif

}  // namespace xq
