// LineIntake: the headless driver's standard input as bridge messages: bytes arrive in any
// chunks, each line (ended by "\n", a trailing "\r" removed) is one message of the page's
// native channel, and the script-message intake's size limits apply to it.
//
//     LineIntake intake([&](std::string message) { bridge.receive(message); host.wakeBridge(); });
//     intake.feed(buffer, bytesRead);   // as often as input arrives
//     intake.finish();                  // end of input: a last line without "\n" counts too
//
// A line over 32 MiB is dropped without being kept whole in memory; a line over 1 MiB passes
// only as an operations batch of whole values (isWholeValueBatch); empty lines are
// skipped. What passes is not otherwise examined here: the bridge drops what it cannot use.
//
// Pure apart from the handler it calls; one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace xq::torvan {

class LineIntake {
public:
    using MessageHandler = std::function<void(std::string message)>;

    explicit LineIntake(MessageHandler onMessage);

    void feed(char const* data, std::size_t size);
    void finish();

    // Lines refused for their size so far.
    std::uint64_t droppedLines() const { return dropped_; }

private:
    void endLine();

    MessageHandler onMessage_;
    std::string line_;
    bool overlong_ = false;  // the current line passed the limit: its rest is skipped
    std::uint64_t dropped_ = 0;
};

// Whether a message of the native channel passes the intake's size limits.
bool passesIntakeLimits(std::string const& message);

}  // namespace xq::torvan
