// A child process with pipes on standard input and output, for the end-to-end tests: the
// headless driver itself, and the MCP agents that talk to it over HTTP. Every line the child
// writes is kept, in order, by a reader thread; lines that are JSON can be awaited by content.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace xq::torvan::test {

using namespace std::chrono_literals;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xq-headless-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;
    std::string const& path() const { return path_; }

private:
    std::string path_;
};

class ChildProcess {
public:
    using Json = nlohmann::ordered_json;

    // Runs argv[0] with the test's environment, where each "NAME=value" of `environment`
    // replaces the variable of that name.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> const& environment) {
        std::signal(SIGPIPE, SIG_IGN);  // a child that died fails the test, not the test program
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);

        std::vector<std::string> variables = environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            bool replaced = false;
            for (auto const& own : environment) {
                std::size_t const name = own.find('=') + 1;
                replaced = replaced || std::strncmp(*entry, own.c_str(), name) == 0;
            }
            if (!replaced) variables.emplace_back(*entry);
        }
        std::vector<char*> envp;
        for (auto& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (auto& argument : argv) args.push_back(argument.data());
        args.push_back(nullptr);
        int const failed = ::posix_spawnp(&pid_, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        input_ = input[1];
        if (failed != 0) {
            ::close(output[0]);
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv.at(0));
        }
        reader_ = std::thread([this, fd = output[0]] { readLines(fd); });
    }

    ~ChildProcess() {
        closeInput();
        resumeReading();
        if (pid_ > 0 && !exitStatus(10s)) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    void send(std::string const& line) {
        std::string const text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t const written = ::write(input_, text.data() + done, text.size() - done);
            if (written <= 0) throw std::runtime_error("the child does not read its input");
            done += static_cast<std::size_t>(written);
        }
    }
    void closeInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    void signal(int number) { ::kill(pid_, number); }

    // The exit status once the process has ended within `limit`.
    std::optional<int> exitStatus(std::chrono::milliseconds limit) {
        if (exited_) return exited_;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return exited_;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // The first line (from `from` on) that matches, waiting up to `limit` for it.
    std::optional<std::string> await(std::function<bool(Json const&)> const& matches, std::size_t from = 0,
                                     std::chrono::milliseconds limit = 20s) {
        std::unique_lock lock(mutex_);
        std::size_t index = from;
        auto const deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (; index < lines_.size(); ++index) {
                Json const parsed = Json::parse(lines_[index], nullptr, false);
                if (!parsed.is_discarded() && matches(parsed)) return lines_[index];
            }
            if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
                if (index == lines_.size()) return std::nullopt;
            }
        }
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t lineCount() {
        std::lock_guard lock(mutex_);
        return lines_.size();
    }
    // While paused, the child's output is not read (after the read under way), so the pipe
    // fills as it would for a reader that has stopped.
    void pauseReading() {
        std::lock_guard lock(mutex_);
        paused_ = true;
    }
    void resumeReading() {
        {
            std::lock_guard lock(mutex_);
            paused_ = false;
        }
        changed_.notify_all();
    }
    // True once the child has closed its output.
    bool outputEnded(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return ended_; });
    }

private:
    void readLines(int fd) {
        std::string pending;
        char buffer[65536];
        while (true) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !paused_; });
            }
            ssize_t const count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(count));
            std::size_t end;
            std::lock_guard lock(mutex_);
            while ((end = pending.find('\n')) != std::string::npos) {
                lines_.push_back(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        if (!pending.empty()) lines_.push_back(pending);  // an unterminated line fails the checks
        ended_ = true;
        changed_.notify_all();
    }

    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> exited_;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    bool paused_ = false;
};

// xq-torvan-headless with its own configuration folder, and never the developer's keyring.
class HeadlessProcess : public ChildProcess {
public:
    explicit HeadlessProcess(std::string const& configDir)
        : ChildProcess({XQ_TORVAN_HEADLESS_EXECUTABLE},
                       {"XQ_TORVAN_CONFIG_DIR=" + configDir, "DBUS_SESSION_BUS_ADDRESS=disabled:"}) {}

    // The answer ("result" or "commandResult") to a handle.
    std::optional<std::string> answer(std::uint64_t handle, std::chrono::milliseconds limit = 20s) {
        return await([handle](Json const& line) { return isAnswer(line) && line["payload"]["handle"] == handle; }, 0,
                     limit);
    }
    // The first notification item of `type` that matches, from line `from` on.
    std::optional<Json> item(std::string const& type, std::function<bool(Json const&)> const& matches,
                             std::chrono::milliseconds limit = 20s, std::size_t from = 0) {
        std::optional<Json> found;
        await(
            [&](Json const& line) {
                if (line.value("kind", "") != "notification") return false;
                for (auto const& entry : line["payload"])
                    if (entry.value("type", "") == type && matches(entry)) {
                        found = entry;
                        return true;
                    }
                return false;
            },
            from, limit);
        return found;
    }
    // Every notification item of `type` written so far.
    std::vector<Json> items(std::string const& type) {
        std::vector<Json> found;
        for (auto const& text : lines()) {
            Json const line = Json::parse(text, nullptr, false);
            if (line.is_discarded() || line.value("kind", "") != "notification") continue;
            for (auto const& entry : line["payload"])
                if (entry.value("type", "") == type) found.push_back(entry);
        }
        return found;
    }
    // How many answers each handle got.
    std::map<std::uint64_t, int> answerCounts() {
        std::map<std::uint64_t, int> counts;
        for (auto const& text : lines()) {
            Json const line = Json::parse(text, nullptr, false);
            if (isAnswer(line)) ++counts[line["payload"]["handle"].get<std::uint64_t>()];
        }
        return counts;
    }

    static bool isAnswer(Json const& line) {
        if (!line.is_object()) return false;
        std::string const kind = line.value("kind", "");
        return kind == "result" || kind == "commandResult";
    }
};

}  // namespace xq::torvan::test
