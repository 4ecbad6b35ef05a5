// The headless driver's line intake: lines out of arbitrary chunks, and the intake's size limits.
#include "headless/line_intake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/script_message_intake.hpp"

namespace xq::torvan {
namespace {

// messages is declared before intake, so it exists when the intake is built and outlives it. The
// callback holds this, so a Collected has to stay where it was made.
struct Collected {
    std::vector<std::string> messages;
    LineIntake intake{[this](std::string message) { messages.push_back(std::move(message)); }};
};

// `text` padded with spaces inside its last object to exactly `size` bytes.
std::string paddedTo(std::string text, std::size_t size) {
    // Each text used here ends in two closing brackets, so the spaces land just before them,
    // outside any string, and the JSON stays valid. size must not be below text.size(): the
    // unsigned difference would wrap.
    text.insert(text.size() - 2, size - text.size(), ' ');
    return text;
}

TEST(LineIntakeTest, SplitsLinesWhereverTheChunksEnd) {
    std::string const input = "{\"a\":1}\r\n\n{\"b\":2}\n{\"c\":3}";
    // With chunk 1 the "\r" and its "\n" come in separate feeds. With chunk 3 the 25 bytes take
    // nine feeds, the last holding one byte, which is why the length goes through std::min.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, input.size()}) {
        Collected collected;
        for (std::size_t at = 0; at < input.size(); at += chunk)
            collected.intake.feed(input.data() + at, std::min(chunk, input.size() - at));
        // The "\r" is gone, the empty line gave no message, and the third object is still held
        // back because its line has not ended.
        EXPECT_EQ(collected.messages, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"})) << chunk;
        collected.intake.finish();  // the last line needs no newline
        EXPECT_EQ(collected.messages.back(), "{\"c\":3}") << chunk;
        EXPECT_EQ(collected.intake.droppedLines(), 0u);
    }
}

TEST(LineIntakeTest, AppliesTheIntakeLimits) {
    std::string const settings =
        R"({"kind":"operations","payload":[{"handle":1,"operation":"GetApplicationSettings"}]})";
    std::string const conversions =
        R"({"kind":"operations","payload":[{"handle":2,"operation":"ConvertValueEncoding"},)"
        R"({"handle":3,"operation":"ConvertValueEncoding"}]})";
    struct Case {
        std::string message;
        bool passes;
    };
    // The rows pair each limit with the size one byte above it. Above the plain limit the outcome
    // depends on the content: the conversions and the empty operations list pass, the settings
    // request and the command do not.
    Case const cases[] = {
        {paddedTo(settings, kMaximumPlainScriptMessageBytes), true},
        {paddedTo(settings, kMaximumPlainScriptMessageBytes + 1), false},
        {paddedTo(conversions, kMaximumPlainScriptMessageBytes + 1), true},
        {paddedTo(R"({"kind":"operations","payload":[]})", 2 * kMaximumPlainScriptMessageBytes), true},
        {paddedTo(R"({"kind":"command","payload":{}})", 2 * kMaximumPlainScriptMessageBytes), false},
        {paddedTo(conversions, kMaximumScriptMessageBytes), true},
        {paddedTo(conversions, kMaximumScriptMessageBytes + 1), false},
    };
    for (auto const& row : cases) {
        EXPECT_EQ(passesIntakeLimits(row.message), row.passes) << row.message.size();
        // A fresh intake for each row keeps both counts at 0 or 1. The newline does not count
        // towards the size, since a message of exactly the maximum still passes.
        Collected collected;
        std::string const line = row.message + "\n";
        collected.intake.feed(line.data(), line.size());
        EXPECT_EQ(collected.messages.size(), row.passes ? 1u : 0u) << row.message.size();
        EXPECT_EQ(collected.intake.droppedLines(), row.passes ? 0u : 1u) << row.message.size();
    }
}

TEST(LineIntakeTest, DropsAnOverlongLineAsItStreamsAndGoesOn) {
    Collected collected;
    std::string const chunk(1 << 20, 'x');
    // 40 MiB without a newline, never kept whole, then the line after it.
    for (int i = 0; i < 40; ++i) collected.intake.feed(chunk.data(), chunk.size());
    // The leading newline ends the overlong line, so the object after it starts a line of its own.
    std::string const next = "\n{\"next\":true}\n";
    collected.intake.feed(next.data(), next.size());
    EXPECT_EQ(collected.messages, std::vector<std::string>{"{\"next\":true}"});
    // Forty chunks of one line count as one drop, not as one for each feed.
    EXPECT_EQ(collected.intake.droppedLines(), 1u);

    // An overlong line at the end of the input counts as dropped too.
    for (int i = 0; i < 33; ++i) collected.intake.feed(chunk.data(), chunk.size());
    collected.intake.finish();
    EXPECT_EQ(collected.intake.droppedLines(), 2u);
    EXPECT_EQ(collected.messages.size(), 1u);
}

}  // namespace
}  // namespace xq::torvan
