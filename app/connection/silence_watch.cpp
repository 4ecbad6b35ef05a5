/*
 * Turns probe results and the caller's time stamps into a sparse series of silence reports.
 * probeDue lets one probe out at a time, answered and unanswered release it and set the next due
 * time, and report measures the time since the last answer. Nothing is reported before start.
 */
#include "connection/silence_watch.hpp"

namespace xq::torvan {

void SilenceWatch::start(Clock::time_point now) {
    running_ = true;
    pending_ = false;
    silent_ = false;
    stackSilent_ = false;
    endReported_ = true;
    lastAnswer_ = now;
    nextProbe_ = now + probeInterval_;
    reportedSeconds_ = std::chrono::seconds(-1);
}

void SilenceWatch::stop() {
    running_ = false;
    pending_ = false;
    silent_ = false;
    stackSilent_ = false;
    endReported_ = true;
}

bool SilenceWatch::probeDue(Clock::time_point now) {
    if (!running_ || pending_ || now < nextProbe_) return false;
    pending_ = true;
    return true;
}

void SilenceWatch::answered(Clock::time_point now) {
    if (!running_) return;
    pending_ = false;
    lastAnswer_ = now;
    nextProbe_ = now + probeInterval_;
    stackSilent_ = false;
    // Only report sets silent_, so a silence that ends before report saw it owes no end notice.
    if (silent_) endReported_ = false;
    silent_ = false;
}

void SilenceWatch::unanswered(Clock::time_point now) {
    if (!running_) return;
    pending_ = false;
    // lastAnswer_ stays, so the silence keeps growing across failed probes.
    nextProbe_ = now + probeInterval_;
}

void SilenceWatch::stackReportedSilence(Clock::time_point) {
    if (running_) stackSilent_ = true;
}

std::optional<std::chrono::milliseconds> SilenceWatch::report(Clock::time_point now) {
    if (!running_) return std::nullopt;
    auto const quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastAnswer_);
    if (!silent_ && (quiet >= keepAlive_ || stackSilent_)) {
        silent_ = true;
        endReported_ = true;
        reportedSeconds_ = std::chrono::seconds(-1);
    }
    if (silent_) {
        auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(quiet);
        // With a 5000 ms limit, calls at 5200, 5900 and 6100 ms return 5200, nothing and 6100. The
        // -1 set above lets the first report through even at 0 seconds.
        if (seconds == reportedSeconds_) return std::nullopt;
        reportedSeconds_ = seconds;
        // Never 0 while silent: 0 means answering again.
        return quiet.count() > 0 ? quiet : std::chrono::milliseconds(1);
    }
    if (!endReported_) {
        endReported_ = true;
        return std::chrono::milliseconds(0);
    }
    return std::nullopt;
}

}  // namespace xq::torvan
