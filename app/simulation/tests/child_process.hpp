// A program started for a test with its standard input, output and error on pipes; output is
// collected on a thread so a test can wait for a text to appear.
//
//   ChildProcess child({XQ_TORVAN_EXECUTABLE, "--simulation-server", "--port", "0"});
//   child.waitExit(5s);                       // exit status, or -1 when still running
//   EXPECT_NE(child.err().find("--port must"), std::string::npos);
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xq::torvan::test {

using namespace std::chrono_literals;

class ChildProcess {
public:
    // With `inputFromDevNull` the child's standard input is /dev/null instead of a pipe, as
    // when a user starts it from a service manager or under nohup.
    explicit ChildProcess(std::vector<std::string> args, bool inputFromDevNull = false);
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    int pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // True once `text` appeared on standard output within `timeout`.
    bool waitForOutput(std::string const& text, std::chrono::milliseconds timeout);
    void writeInput(std::string const& bytes);
    void closeInput();
    // The exit status (128 + signal after a signal), or -1 when it did not end within `timeout`.
    int waitExit(std::chrono::milliseconds timeout);

private:
    void collect(int fd, std::string& into);

    int pid_ = -1;
    int input_ = -1;
    int status_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

// The whole of a file, or empty.
std::string readFile(std::string const& path);

}  // namespace xq::torvan::test
