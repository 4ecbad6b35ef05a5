#include "simulation/simulation_child.hpp"

#include "simulation/distillery_server.hpp"
#include "simulation/simulation_model.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace xq::torvan {

int runSimulationChild(int argc, char** argv) {
    // Once the workbench is gone nobody reads our output; writing it must not kill the child
    // before it has shut its server down.
    std::signal(SIGPIPE, SIG_IGN);
    auto stopRequested = std::make_shared<std::atomic<bool>>(false);
    // End of file on standard input is the parent's request to stop (and what the parent's
    // death looks like). Bytes before it mean nothing. Detached: the process may end while it
    // still waits in its read.
    std::thread([stopRequested] {
        char byte;
        for (;;) {
            ssize_t const got = ::read(STDIN_FILENO, &byte, 1);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            break;
        }
        stopRequested->store(true);
    }).detach();

    // The server never sees "--simulation-server".
    std::vector<char*> serverArgs;
    serverArgs.push_back(argc > 0 ? argv[0] : const_cast<char*>("xq-torvan"));
    for (int i = 2; i < argc; ++i) serverArgs.push_back(argv[i]);
    serverArgs.push_back(nullptr);

    return distillery::runServer(
        static_cast<int>(serverArgs.size()) - 1, serverArgs.data(),
        [] {
            std::fputs(kSimulationReadyMarker, stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        },
        [stopRequested] { return stopRequested->load(); }, prepareSimulationModel, completeSimulationModel);
}

}  // namespace xq::torvan
