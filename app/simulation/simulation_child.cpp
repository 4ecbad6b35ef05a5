#include "simulation/simulation_child.hpp"

#include "simulation/distillery_server.hpp"
#include "simulation/simulation_model.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace xq::torvan {
namespace {

bool inputIsPipe() {
    struct stat status {};
    return ::fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

}  // namespace

int runSimulationChild(int argc, char** argv) {
    // Once the workbench is gone nobody reads our output; writing it must not kill the child
    // before it has shut its server down.
    std::signal(SIGPIPE, SIG_IGN);
    auto stopRequested = std::make_shared<std::atomic<bool>>(false);
    // End of file on standard input is the parent's request to stop (and what the parent's
    // death looks like). Bytes before it mean nothing. Only a pipe carries that request: the
    // workbench starts us with our input on one. Started by a user from a terminal, from a
    // service manager or under nohup (a terminal, /dev/null, a socket or nothing), the end of
    // input means nothing and a read of the terminal from the background would stop the
    // process (SIGTTIN): SIGINT and SIGTERM end it then. Detached: the process may end while it
    // still waits in its read.
    if (inputIsPipe()) std::thread([stopRequested] {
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
