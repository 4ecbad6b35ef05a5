// The headless driver's output writer against real pipes: a reader far behind loses whole
// lines (reported once) and gets the rest in order; a reader that has gone is reported once.
#include "headless/line_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

namespace xq::torvan {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    std::string read(std::size_t size) {
        std::string text(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            ssize_t const count = ::read(fds[0], text.data() + done, size - done);
            if (count <= 0) break;
            done += static_cast<std::size_t>(count);
        }
        text.resize(done);
        return text;
    }
    int fds[2] = {-1, -1};
};

TEST(LineWriter, AReaderFarBehindLosesWholeLinesReportedOnceAndGetsTheRestInOrder) {
    Pipe pipe;
    std::string const line(1000, 'a');
    std::string kept;
    ::testing::internal::CaptureStderr();
    {
        LineWriter writer(pipe.fds[1], 200'000, nullptr);
        // Far more than the pipe and the limit together, while nobody reads.
        int taken = 0;
        for (int i = 0; i < 2000; ++i) {
            std::string const text = std::to_string(i) + ":" + line;
            if (writer.write(text)) {
                kept += text + "\n";
                ++taken;
            }
        }
        EXPECT_GT(taken, 150);
        EXPECT_LT(taken, 2000);
        std::string text;
        std::thread reader([&] { text = pipe.read(kept.size()); });
        EXPECT_TRUE(writer.flush(std::chrono::steady_clock::now() + 10s));
        reader.join();
        EXPECT_EQ(text, kept);
        // Caught up: a new run of drops would be reported again, and this line is taken.
        EXPECT_TRUE(writer.write("after"));
        EXPECT_TRUE(writer.flush(std::chrono::steady_clock::now() + 10s));
        EXPECT_EQ(pipe.read(6), "after\n");
    }
    std::string const log = ::testing::internal::GetCapturedStderr();
    std::string const report = "the output is not being read; messages are dropped until it catches up";
    ASSERT_NE(log.find(report), std::string::npos);
    EXPECT_EQ(log.find(report, log.find(report) + 1), std::string::npos) << "one line for the whole run of drops";
}

TEST(LineWriter, AReaderThatHasGoneIsReportedOnceAndNothingIsWrittenAfter) {
    std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    ::close(pipe.fds[0]);
    pipe.fds[0] = -1;
    std::atomic<int> failures{0};
    LineWriter writer(pipe.fds[1], 1 << 20, [&failures] { ++failures; });
    EXPECT_TRUE(writer.write("first"));
    EXPECT_FALSE(writer.flush(std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(writer.write("second"));
    EXPECT_EQ(failures.load(), 1);
}

// A reader that never comes back does not hold up the writer's destruction.
TEST(LineWriter, DestructionDoesNotWaitForAReaderThatIsAway) {
    std::signal(SIGPIPE, SIG_IGN);  // the pipe goes while the thread left behind is inside write
    Pipe pipe;
    auto const started = std::chrono::steady_clock::now();
    {
        LineWriter writer(pipe.fds[1], 1 << 20, nullptr);
        std::string const big(1 << 20, 'b');  // more than the pipe holds: the thread stays inside write
        EXPECT_TRUE(writer.write(big));
        EXPECT_FALSE(writer.flush(std::chrono::steady_clock::now() + 100ms));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // The thread left behind ends once the reader takes the line (or the pipe goes).
}

}  // namespace
}  // namespace xq::torvan
