// node-opcua as a server that sends what the workbench must still explain
// (peers/hostile_peer.mjs in a child process, 127.0.0.1 on a free port): a method whose
// InputArguments property is an empty ExtensionObject array, a 16 MiB String variable that
// keeps changing and a small counter beside it. The services and the monitoring tests use it.
//
//   HostilePeer peer;
//   if (peer.url().empty()) GTEST_SKIP() << peer.failure();
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "free_port.hpp"

namespace xq::torvan::testing {

class HostilePeer {
public:
    static constexpr char const* kMethodObject = "ns=1;i=51001";
    static constexpr char const* kMethodWithoutInputs = "ns=1;i=51002";
    static constexpr char const* kHugeString = "ns=1;i=51010";
    static constexpr char const* kSmallCounter = "ns=1;i=51011";
    static constexpr std::size_t kHugeLength = 16u * 1024u * 1024u;

    HostilePeer() {
        // The tests run from the build tree inside the repository (build/app/<executable>).
        std::filesystem::path const repository =
            std::filesystem::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
        std::filesystem::path const script = repository / "app/services/tests/peers/hostile_peer.mjs";
        if (!std::filesystem::exists(repository / "test-peers/node_modules/node-opcua") ||
            !std::filesystem::exists(script)) {
            failure_ = "node-opcua is not installed in test-peers";
            return;
        }
        // Everything the child needs is made before fork.
        std::string const port = std::to_string(xq::test::freePort());
        int output[2];
        if (::pipe(output) != 0) {
            failure_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::execlp("node", "node", script.c_str(), port.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        if (pid_ < 0) {
            ::close(output[0]);
            failure_ = "fork failed";
            return;
        }
        FILE* lines = ::fdopen(output[0], "r");
        char line[512];
        bool ready = false;
        while (!ready && std::fgets(line, sizeof line, lines) != nullptr) ready = std::strncmp(line, "READY", 5) == 0;
        std::fclose(lines);
        if (!ready)
            failure_ = "the hostile node-opcua peer did not start";
        else
            url_ = "opc.tcp://127.0.0.1:" + port;
    }
    ~HostilePeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    HostilePeer(HostilePeer const&) = delete;
    HostilePeer& operator=(HostilePeer const&) = delete;

    std::string const& url() const { return url_; }
    std::string const& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::string failure_;
};

}  // namespace xq::torvan::testing
