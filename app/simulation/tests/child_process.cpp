/*
 * Forks and executes a program with its three standard streams on pipes, and gathers its output
 * while the test goes on. Two reader threads append to separate strings under one mutex and run
 * until their pipe reaches its end. That end comes when the child's side is closed, so the
 * destructor ends the child before it joins them.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace xq::torvan::test {

ChildProcess::ChildProcess(std::vector<std::string> args, bool inputFromDevNull) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the write end of its own input, which would
    // hide the end of input from it. The copies made by dup2 do not carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        // If /dev/null cannot be opened, the pipe is used after all. A failed execv shows up as
        // exit status 127.
        int const devNull = inputFromDevNull ? ::open("/dev/null", O_RDONLY) : -1;
        ::dup2(devNull >= 0 ? devNull : in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { collect(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
}

ChildProcess::~ChildProcess() {
    // A recorded status means the child was already reaped, and its pid may by now belong to
    // another process.
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void ChildProcess::collect(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        ssize_t const got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        into.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
    }
    ::close(fd);
}

std::string ChildProcess::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string ChildProcess::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool ChildProcess::waitForOutput(std::string const& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Searches everything collected so far, so text that came before the call or was split across
    // two reads is found.
    return changed_.wait_for(lock, timeout, [&] { return out_.find(text) != std::string::npos; });
}

void ChildProcess::writeInput(std::string const& bytes) {
    if (input_ >= 0) {
        ssize_t const written = ::write(input_, bytes.data(), bytes.size());
        (void)written;
    }
}

void ChildProcess::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

int ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (status_ >= 0) return status_;
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int raw = 0;
        pid_t const reaped = ::waitpid(pid_, &raw, WNOHANG);
        // Signal 9, for example, gives 128 + 9 = 137. Joining the readers before returning makes
        // the collected output complete.
        if (reaped == pid_) {
            status_ = WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : WEXITSTATUS(raw);
            // The readers finish once the child's pipes are closed.
            if (outReader_.joinable()) outReader_.join();
            if (errReader_.joinable()) errReader_.join();
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

std::string readFile(std::string const& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace xq::torvan::test
