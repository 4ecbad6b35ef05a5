// The simulation child as the workbench runs it: the built xq-torvan executable with
// "--simulation-server", its options, readiness line, listening addresses and ways to stop.

#include "child_process.hpp"

#include "free_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xq::torvan::test {
namespace {

constexpr char const* kExecutable = XQ_TORVAN_EXECUTABLE;

// The role flag goes in front of the options because the executable takes it only as its first
// argument; the last test shows it refused further back.
std::vector<std::string> childArgs(std::vector<std::string> options) {
    std::vector<std::string> args{kExecutable, "--simulation-server"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

std::size_t count(std::string const& text, std::string const& what) {
    std::size_t n = 0;
    // The search resumes behind each hit, so overlapping hits count once. An empty `what` would
    // never advance and must not be passed.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// True when a TCP connection to `address` (IPv4 or IPv6 text) on `port` is accepted.
bool accepts(char const* address, std::uint16_t port) {
    // A colon occurs in every IPv6 text and in no IPv4 text, so it picks the address family.
    bool const v6 = std::string(address).find(':') != std::string::npos;
    int const fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    int result = -1;
    if (v6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &target.sin6_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    } else {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &target.sin_addr);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    }
    ::close(fd);
    // A refused or unreachable address and a failed socket all come out as false; callers can't
    // tell them apart.
    return result == 0;
}

// A non-loopback IPv4 address of this host, or empty.
std::string externalIPv4() {
    // Connecting a UDP socket sends no packet. It only makes the kernel choose a route and with it
    // a local address, which getsockname then reads back.
    int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(9);
    ::inet_pton(AF_INET, "192.0.2.1", &target.sin_addr);  // never sent to: only routes
    std::string result;
    // Without a route to the target the connect fails and the result stays empty, which callers
    // take as "no external address".
    if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
        // rfind from position 0 matches only at the start, so this drops the whole 127.x range and
        // the unset address.
        if (std::string(text).rfind("127.", 0) != 0 && std::string(text) != "0.0.0.0") result = text;
    }
    ::close(fd);
    return result;
}

TEST(SimulationChild, HelpTextIsTheUsageAndExitsZero) {
    ChildProcess child(childArgs({"--help"}));
    ASSERT_EQ(child.waitExit(10s), 0);
    // The usage line repeats the path the program was started with, hence kExecutable and not a
    // fixed name.
    EXPECT_EQ(child.out(), std::string("Usage: ") + kExecutable +
                               " [options]\n\n"
                               "  --port <n>        OPC UA TCP port (default 4840)\n"
                               "  --sim             run the simulation on a background thread\n"
                               "  --sim-speed <f>   sim speed factor (only with --sim, default 1.0)\n"
                               "  --localhost-only  listen on localhost (IPv4 and IPv6 loopback)\n"
                               "  --quiet           suppress the banner and per-event output\n"
                               "  -h, --help        show this message\n");
}

TEST(SimulationChild, BadOptionsExitOneWithoutReadiness) {
    struct Case {
        std::vector<std::string> options;
        std::string message;
    };
    // The ports 0 and 65536 lie just outside the range on either side. "--bogus" stands before
    // "-h" to show that the first bad argument decides: exit code 1, where help alone would give
    // 0. In the last case 0.05 is above 0 and so passes the parser, but lies below the model's
    // minimum of 0.1.
    std::vector<Case> const cases{
        {{"--port", "0"}, "--port must be in 1..65535, got 0\n"},
        {{"--port", "65536"}, "--port must be in 1..65535, got 65536\n"},
        {{"--port", "abc"}, "--port must be in 1..65535, got abc\n"},
        {{"--sim-speed", "nan"}, "--sim-speed must be > 0, got nan\n"},
        {{"--sim-speed", "-1"}, "--sim-speed must be > 0, got -1\n"},
        {{"--sim-speed", "inf"}, "--sim-speed must be > 0, got inf\n"},
        {{"--port"}, "--port requires a value\n"},
        {{"--bogus", "-h"}, "Unknown argument: --bogus\n\n"},
        // The model refuses what the parser accepts.
        {{"--sim", "--sim-speed", "0.05", "--port", "1"}, "Error: sim speed must be between 0.1 and 100\n"},
    };
    for (Case const& c : cases) {
        ChildProcess child(childArgs(c.options));
        EXPECT_EQ(child.waitExit(10s), 1) << c.options[0];
        EXPECT_EQ(child.err(), c.message);
        EXPECT_EQ(child.out().find("XQ_SIMULATION_READY"), std::string::npos);
        // An unknown argument splits its output: the complaint goes to the error stream, the usage
        // text to standard output.
        if (c.options[0] == "--bogus") {
            EXPECT_EQ(child.out().rfind("Usage: ", 0), 0u);
        }
    }
}

TEST(SimulationChild, ReadinessOnceWhileListeningAndInputEndStopsIt) {
    std::uint16_t const port = xq::test::freePort();
    // This child never gets as far as listening, so the same port is still free for the next one.
    ChildProcess child(childArgs({"--sim", "--quiet", "--port", std::to_string(port), "--port-ignored-after"}));
    // An unknown trailing option fails the parse: the run never starts.
    EXPECT_EQ(child.waitExit(10s), 1);

    // The "x" behind the port is ignored, since the option reads only the leading digits.
    ChildProcess server(childArgs({"--sim", "--quiet", "--port", std::to_string(port) + "x"}));
    ASSERT_TRUE(server.waitForOutput("XQ_SIMULATION_READY\n", 20s)) << server.err();
    EXPECT_TRUE(accepts("127.0.0.1", port));
    // Bytes on its input mean nothing; only the end of it stops the child.
    server.writeInput("stop\nquit\n");
    // -1 means that the child was still running when the 300 ms were over.
    EXPECT_EQ(server.waitExit(300ms), -1);
    server.closeInput();
    EXPECT_EQ(server.waitExit(10s), 0);
    EXPECT_EQ(count(server.out(), "XQ_SIMULATION_READY"), 1u);
    // With --quiet only the stack's own log lines come besides these.
    std::string const out = server.out();
    std::size_t const ready = out.find("XQ_SIMULATION_READY\n");
    // Searching from the readiness line onwards also proves the order of the two lines.
    EXPECT_NE(out.find("Server stopped.\n", ready), std::string::npos) << out;
    // The shutdown line belongs to a stop by signal; the end of the input stops the server without
    // it.
    EXPECT_EQ(out.find("\nShutting down...\n"), std::string::npos);
    EXPECT_EQ(out.find("[event]"), std::string::npos);
}

TEST(SimulationChild, AnInputThatIsNotAPipeKeepsItServingUntilASignal) {
    // Started by a user under nohup or a service manager, its input is /dev/null: at once at its
    // end, which must not stop the server.
    std::uint16_t const port = xq::test::freePort();
    ChildProcess server(childArgs({"--sim", "--port", std::to_string(port)}), /*inputFromDevNull=*/true);
    ASSERT_TRUE(server.waitForOutput("Press Ctrl+C to stop.", 20s)) << server.err();
    // One second leaves the child ample time to notice that its input has already ended.
    EXPECT_EQ(server.waitExit(1s), -1) << server.out();
    EXPECT_TRUE(accepts("127.0.0.1", port));
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0);
    EXPECT_NE(server.out().find("\nShutting down...\n"), std::string::npos) << server.out();
}

TEST(SimulationChild, APortInUseFailsInsteadOfAnnouncingReadiness) {
    std::uint16_t const port = xq::test::freePort();
    ChildProcess first(childArgs({"--quiet", "--port", std::to_string(port)}));
    // The first server must hold the port before the second starts, or either of them could win
    // it.
    ASSERT_TRUE(first.waitForOutput("XQ_SIMULATION_READY", 20s)) << first.err();
    ChildProcess second(childArgs({"--quiet", "--port", std::to_string(port)}));
    EXPECT_EQ(second.waitExit(20s), 1);
    EXPECT_EQ(second.out().find("XQ_SIMULATION_READY"), std::string::npos);
    EXPECT_NE(second.err().find("Error: Port " + std::to_string(port) + " is already in use\n"), std::string::npos)
        << second.err();
}

TEST(SimulationChild, SigtermShutsDownAndReportsBothLines) {
    std::uint16_t const port = xq::test::freePort();
    ChildProcess server(childArgs({"--sim", "--port", std::to_string(port)}));
    ASSERT_TRUE(server.waitForOutput("Press Ctrl+C to stop.", 20s)) << server.err();
    // The banner names the port actually given, so it is compared with the number and not just its
    // wording.
    EXPECT_NE(server.out().find("Server running at opc.tcp://localhost:" + std::to_string(port) + "\n"),
              std::string::npos);
    ::kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.waitExit(10s), 0);
    std::string const out = server.out();
    std::size_t const shuttingDown = out.find("\nShutting down...\n");
    ASSERT_NE(shuttingDown, std::string::npos) << out;
    // The search starts at the shutdown line, so "Server stopped." has to come after it.
    EXPECT_NE(out.find("Server stopped.\n", shuttingDown), std::string::npos);
}

TEST(SimulationChild, LocalhostOnlyListensOnLoopbackOnly) {
    std::string const external = externalIPv4();
    std::uint16_t const port = xq::test::freePort();
    ChildProcess server(childArgs({"--quiet", "--localhost-only", "--port", std::to_string(port)}));
    ASSERT_TRUE(server.waitForOutput("XQ_SIMULATION_READY", 20s)) << server.err();
    EXPECT_TRUE(accepts("127.0.0.1", port));
    // The outside address is tried from this same host, so no second machine is needed.
    if (!external.empty()) {
        EXPECT_FALSE(accepts(external.c_str(), port)) << external;
    }

    // The skip comes only here so that the loopback checks above run on every host.
    if (external.empty()) GTEST_SKIP() << "this host has no address besides loopback";
    std::uint16_t const openPort = xq::test::freePort();
    // The counter-check: without the option the same address accepts, so the refusal above came
    // from the option and not from the host's network. It takes a second port because the first
    // server is still running.
    ChildProcess open(childArgs({"--quiet", "--port", std::to_string(openPort)}));
    ASSERT_TRUE(open.waitForOutput("XQ_SIMULATION_READY", 20s)) << open.err();
    EXPECT_TRUE(accepts(external.c_str(), openPort));
}

TEST(SimulationChild, EndsWhenItsParentIsKilled) {
    // A stand-in parent forks the child with the child's standard input on a pipe that only the
    // parent holds, then is killed: the child must stop on its own.
    std::uint16_t const port = xq::test::freePort();
    // Carries the server's process id back to the test, which is its grandparent and can't learn
    // it from fork.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t const parent = ::fork();
    if (parent == 0) {
        int input[2];
        // The forked copies leave through _exit, which skips the exit handlers and buffered output
        // inherited from the test process.
        if (::pipe(input) != 0) ::_exit(2);
        // The server inherits both ends of the input pipe. It has to close the write end before
        // exec, or it would hold its own input open and never see it end when the parent dies.
        pid_t const child = ::fork();
        if (child == 0) {
            ::dup2(input[0], 0);
            ::close(input[1]);
            ::close(report[0]);
            std::string const portText = std::to_string(port);
            ::execl(kExecutable, kExecutable, "--simulation-server", "--quiet", "--port", portText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The id is sent before the parent goes to sleep in pause, where it stays until it is
        // killed.
        ssize_t written = ::write(report[1], &child, sizeof child);
        (void)written;
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    // The test closed its own write end first, so if the parent quits before forking, this read
    // returns 0 and fails instead of blocking forever.
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(report[0]);
    // Wait until it serves, then kill the parent without a chance to clean up.
    bool listening = false;
    // Up to 200 tries 50 ms apart, about 10 seconds.
    for (int i = 0; i < 200 && !listening; ++i) {
        listening = accepts("127.0.0.1", port);
        if (!listening) ::usleep(50'000);
    }
    EXPECT_TRUE(listening);
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // Signal 0 sends nothing and only asks whether the process exists. An ended process that
        // nobody has reaped still exists, so a port that no longer accepts counts as gone too.
        gone = ::kill(child, 0) != 0 || !accepts("127.0.0.1", port);
        if (!gone) ::usleep(50'000);
    }
    EXPECT_TRUE(gone);
    ::kill(child, SIGKILL);  // an orphan is reaped by init; this only makes sure it is gone
}

TEST(SimulationChild, WithoutTheChildRoleTheDesktopIsNotAvailable) {
    ChildProcess plain({kExecutable});
    EXPECT_EQ(plain.waitExit(10s), 1);
    // Here the role flag is present but not first, so it doesn't select the server.
    ChildProcess elsewhere({kExecutable, "--quiet", "--simulation-server"});
    EXPECT_EQ(elsewhere.waitExit(10s), 1);
    EXPECT_EQ(elsewhere.out().find("XQ_SIMULATION_READY"), std::string::npos);
}

}  // namespace
}  // namespace xq::torvan::test
