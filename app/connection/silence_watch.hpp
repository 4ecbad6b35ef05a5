// xq::torvan::SilenceWatch: whether a connected server still answers, told from the answers
// to a small request sent every probe interval. The server counts as silent once nothing has
// answered for the keep-alive time (or at once when the stack's own inactivity checks say
// so), and as answering again with the next answer. Pure: the caller gives the time.
//
//     SilenceWatch watch(1000ms, 5000ms);
//     watch.start(now);                          // connected
//     if (watch.probeDue(now)) sendProbe();      // every turn; answer -> watch.answered(t)
//     if (auto silent = watch.report(now)) tellUser(*silent);  // 0 ms: answering again
//
// The report comes when the silence begins, once per whole second while it lasts (the note
// counts the seconds), and once when it ends. One thread; a plain value.
#pragma once

#include <chrono>
#include <optional>

namespace xq::torvan {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;

    SilenceWatch(std::chrono::milliseconds probeInterval, std::chrono::milliseconds keepAlive)
        : probeInterval_(probeInterval), keepAlive_(keepAlive) {}

    // A connection begins: it counts as answering now, the first probe is due one interval on.
    void start(Clock::time_point now);
    // No connection: nothing is due and nothing is reported until the next start.
    void stop();

    // True when a probe should go out now; it then counts as pending until answered() or
    // unanswered().
    bool probeDue(Clock::time_point now);
    // The server answered (a probe or anything else it sent).
    void answered(Clock::time_point now);
    // The probe ended without an answer (timed out, cancelled); the next is due one interval on.
    void unanswered(Clock::time_point now);
    // The stack found the server silent (its connectivity check or a subscription keep-alive).
    void stackReportedSilence(Clock::time_point now);

    // How long the server has been silent when that is news, 0 ms when it answers again after
    // a silence, nothing otherwise.
    std::optional<std::chrono::milliseconds> report(Clock::time_point now);

    bool silent() const { return silent_; }
    Clock::time_point lastAnswer() const { return lastAnswer_; }
    std::chrono::milliseconds keepAlive() const { return keepAlive_; }

private:
    std::chrono::milliseconds probeInterval_;
    std::chrono::milliseconds keepAlive_;
    bool running_ = false;
    bool pending_ = false;
    bool silent_ = false;
    bool stackSilent_ = false;
    bool endReported_ = true;
    Clock::time_point lastAnswer_{};
    Clock::time_point nextProbe_{};
    std::chrono::seconds reportedSeconds_{-1};
};

}  // namespace xq::torvan
