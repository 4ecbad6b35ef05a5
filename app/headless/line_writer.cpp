#include "headless/line_writer.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "support/caught.hpp"

namespace xq::torvan {

struct LineWriter::State {
    int fd;
    std::size_t limitBytes;
    std::function<void()> failed;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by `mutex`.
    std::deque<std::string> lines;
    std::size_t queuedBytes = 0;  // of `lines`, not of the line being written
    bool writing = false;         // the thread holds a line outside the lock
    bool stopping = false;        // destruction has begun
    bool broken = false;          // a write failed
    bool dropping = false;        // the current run of drops has been reported
};

namespace {

// Every byte of `line`, waiting on the descriptor while it is full (this is the writer's own
// thread). False when the descriptor refuses the write.
bool writeLine(int fd, std::string const& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t const written = ::write(fd, line.data() + done, line.size() - done);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, -1);
    }
    return true;
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t limitBytes, std::function<void()> failed)
    : state_(std::make_shared<State>()) {
    state_->fd = fd;
    state_->limitBytes = limitBytes;
    state_->failed = std::move(failed);
    thread_ = std::thread(&LineWriter::run, state_);
}

LineWriter::~LineWriter() {
    bool held = false;
    {
        std::lock_guard const lock(state_->mutex);
        state_->stopping = true;
        state_->lines.clear();
        state_->queuedBytes = 0;
        held = state_->writing;
    }
    state_->changed.notify_all();
    // A thread not inside a write ends at once; one that is may wait on the reader for ever,
    // and finishes that line on its own (it holds the state).
    if (held)
        thread_.detach();
    else
        thread_.join();
}

bool LineWriter::write(std::string_view text) {
    {
        std::lock_guard const lock(state_->mutex);
        if (state_->broken || state_->stopping) return false;
        if (!state_->lines.empty() && state_->queuedBytes >= state_->limitBytes) {
            if (!state_->dropping) {
                state_->dropping = true;
                std::fputs(
                    "xq-torvan-headless: the output is not being read; messages are dropped until it catches up\n",
                    stderr);
            }
            return false;
        }
        std::string line;
        line.reserve(text.size() + 1);
        line.append(text);
        line.push_back('\n');
        state_->queuedBytes += line.size();
        state_->lines.push_back(std::move(line));
    }
    state_->changed.notify_all();
    return true;
}

bool LineWriter::flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_until(lock, deadline, [&] {
        return state_->broken || (state_->lines.empty() && !state_->writing);
    }) && !state_->broken;
}

void LineWriter::run(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
        if (state->stopping) return;
        std::string line = std::move(state->lines.front());
        state->lines.pop_front();
        state->queuedBytes -= line.size();
        state->writing = true;
        lock.unlock();
        bool const written = writeLine(state->fd, line);
        lock.lock();
        state->writing = false;
        if (state->lines.empty()) state->dropping = false;
        if (!written && !state->stopping) {
            state->broken = true;
            state->lines.clear();
            state->queuedBytes = 0;
            try {
                // Under the lock: destruction, which takes it, cannot begin while this runs.
                if (state->failed) state->failed();
            } catch (...) {
                logCaught("LineWriter: reporting a failed write");
            }
        }
        state->changed.notify_all();
        if (state->broken) return;
    }
}

}  // namespace xq::torvan
