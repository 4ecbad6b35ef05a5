// Program entry of xq-torvan-headless: the workbench's native side driven by JSON lines, one
// bridge message per line on standard input, one per line on standard output. It carries the
// simulation child role too, so that its simulation server can start this same executable.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <glib.h>

#include "headless/headless_driver.hpp"
#include "headless/headless_host.hpp"
#include "simulation/simulation_child.hpp"
#include "store/password_store.hpp"

namespace {

constexpr char kUsage[] =
    "Usage: xq-torvan-headless\n"
    "Runs the workbench without a display. Each line on standard input is one bridge message as\n"
    "the page posts it ({\"kind\":\"command\",...} or {\"kind\":\"operations\",...}); each answer,\n"
    "notification batch and log batch is written as one JSON line on standard output. The end of\n"
    "input, SIGINT or SIGTERM closes the session; answers still pending are not written.\n"
    "Profiles and settings live in $XQ_TORVAN_CONFIG_DIR (default ~/.config/xqTorvan).\n";

xq::torvan::PasswordStore& choosePasswordStore() {
    if (xq::torvan::secretServiceAvailable()) return xq::torvan::systemPasswordStore();
    std::fputs("xq-torvan-headless: no Secret Service on the session bus; connection passwords are kept in "
               "memory for this run only\n",
               stderr);
    static xq::torvan::MemoryPasswordStore passwords;
    return passwords;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--simulation-server") == 0)
        return xq::torvan::runSimulationChild(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "xq-torvan-headless: unknown argument \"%s\"\n%s", argv[i], kUsage);
        return 2;
    }

    // A reader that goes away makes writes fail with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Standard output carries the protocol alone: the driver writes to a private copy of it,
    // and whatever a library prints to standard output lands on standard error instead. The
    // copy is closed on exec, so the simulation child never holds the protocol stream open.
    int const protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::perror("xq-torvan-headless: standard output");
        return 1;
    }

    int status = 0;
    {
        xq::torvan::HeadlessDriver driver(g_main_context_default(), STDIN_FILENO, protocol, choosePasswordStore());
        status = driver.run();
    }
    ::close(protocol);
    return status;
}
