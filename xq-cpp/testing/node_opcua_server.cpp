#include "node_opcua_server.hpp"

#include "free_port.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace xq::test {

NodeOpcuaServer::NodeOpcuaServer(PeerVariable variable) {
    // The tests run from the build tree; the build names the repository.
    std::filesystem::path const root = XQ_SOURCE_DIR;
    std::filesystem::path const script = root / "xq-cpp/testing/peers/node_opcua_server.mjs";
    if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua") || !std::filesystem::exists(script)) {
        failure_ = "node-opcua is not installed in test-peers (run scripts/setup.sh)";
        return;
    }
    std::uint16_t const port = freePort();
    // Everything the child needs is made before fork: other threads of the test process may
    // hold the allocator's lock at that moment.
    std::string const portText = std::to_string(port);
    char const* const kind = variable == PeerVariable::Counter ? "counter" : "writable";
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execlp("node", "node", script.c_str(), portText.c_str(), kind, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        failure_ = "fork failed";
        return;
    }
    pid_ = child;
    // The peer prints its ready line once it listens; end of output first means it died.
    FILE* output = ::fdopen(pipeFds[0], "r");
    char line[512];
    bool ready = false;
    while (std::fgets(line, sizeof line, output) != nullptr) {
        if (std::strncmp(line, "READY", 5) == 0) {
            ready = true;
            break;
        }
    }
    std::fclose(output);
    if (!ready) {
        failure_ = "node-opcua server did not start";
        return;
    }
    url_ = "opc.tcp://127.0.0.1:" + portText;
}

NodeOpcuaServer::~NodeOpcuaServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace xq::test
