#include "node_peer_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "free_port.hpp"

namespace xq::test {

NodePeerProcess::NodePeerProcess(std::string const& script, std::vector<std::string> const& arguments) {
    // The tests run from the build tree; the build names the repository.
    std::filesystem::path const root = XQ_SOURCE_DIR;
    std::filesystem::path const path = root / script;
    if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua") || !std::filesystem::exists(path)) {
        failure_ = "node-opcua is not installed in test-peers (run scripts/setup.sh)";
        return;
    }
    // Everything the child needs is made before fork: other threads of the test process may
    // hold the allocator's lock at that moment.
    std::string const port = std::to_string(freePort());
    std::vector<std::string> words{"node", path.string(), port};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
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
        ::execvp("node", argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        failure_ = "fork failed";
        return;
    }
    pid_ = child;
    // The end of the output before the ready line means the peer died.
    FILE* output = ::fdopen(pipeFds[0], "r");
    char line[512];
    bool ready = false;
    while (!ready && std::fgets(line, sizeof line, output) != nullptr) ready = std::strncmp(line, "READY", 5) == 0;
    std::fclose(output);
    if (!ready) {
        failure_ = "the node-opcua peer " + script + " did not start";
        return;
    }
    url_ = "opc.tcp://127.0.0.1:" + port;
}

NodePeerProcess::~NodePeerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace xq::test
