// LineWriter: writes lines to a descriptor from a thread of its own, so that a reader who
// takes the lines slowly (or not at all) never stalls the thread that produces them.
//
//     LineWriter output(protocolFd, 64 << 20, [] { /* the reader has gone */ });
//     output.write(text);                        // queued with its newline; returns at once
//     output.flush(now + std::chrono::seconds(5));  // before the end: what was queued goes out
//
// Each line is written whole and in the order of write(). While the lines waiting hold
// `limitBytes` or more, further lines are dropped (whole), and the first drop of such a run
// writes one line to standard error; a line that finds the queue empty is always taken.
//
// Threads: write, flush and destruction from one owning thread. `failed` runs at most once,
// on the writer thread, when the descriptor refuses a write (the reader closed it); nothing
// is written after that. It never runs once destruction has begun. Destruction does not wait
// for a write the reader holds up: the thread is left to finish it and end on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

namespace xq::torvan {

class LineWriter {
public:
    LineWriter(int fd, std::size_t limitBytes, std::function<void()> failed);
    ~LineWriter();
    LineWriter(LineWriter const&) = delete;
    LineWriter& operator=(LineWriter const&) = delete;

    // Queues `text` and a newline; false when the line was dropped or the writer has failed.
    bool write(std::string_view text);
    // Waits until every queued line is written (true) or `deadline` passes or a write failed.
    bool flush(std::chrono::steady_clock::time_point deadline);

private:
    struct State;
    static void run(std::shared_ptr<State> state);

    // Shared with the thread, which may outlive the writer while a write is held up.
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace xq::torvan
