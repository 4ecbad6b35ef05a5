// The supervisor of the simulation child: its state message, refused starts, a real run of the
// built executable, and scripted children for the ways a child can end and what it can write.

#include "child_process.hpp"

#include "simulation/simulation_server.hpp"

#include "free_port.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace xq::torvan::test {
namespace {

// Drives SimulationServer through start, stop and state, and judges each run by the JSON text that
// state returns. A run goes on after start and stop have returned, so the tests poll with
// eventually and pick single values out of the text with field. The executable is either the built
// program or a shell script that the ScriptedChild fixture writes, and runToEnd takes such a
// script through one whole run. The last test needs no process: it links socket addresses into an
// interface list and checks the URLs made from it.
bool accepts(std::uint16_t port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    bool const ok = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
    ::close(fd);
    return ok;
}

// Calls the predicate about every 20 ms on the calling thread. The call after the deadline catches
// a condition that came true during the last sleep, and it means that even a zero timeout checks
// once.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (predicate()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return predicate();
}

// A small text search, not a JSON parser: it takes the first match of the key and does not decode
// escapes. A missing key and an empty string value both give an empty result.
std::string field(std::string const& state, std::string const& key) {
    std::size_t const at = state.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    // The 3 stands for the two quotes and the colon: with key port, the value starts 4 + 3 = 7
    // characters after the opening quote.
    std::size_t const from = at + key.size() + 3;
    if (state[from] == '"') return state.substr(from + 1, state.find('"', from + 1) - from - 1);
    // Numbers and booleans end at the next comma or brace. An array would be cut at its first
    // comma, so the tests search the whole text for log lines.
    return state.substr(from, state.find_first_of(",}", from) - from);
}

// A shell script standing in for the child, in a folder removed with the fixture.
class ScriptedChild : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/xq-simulation-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Each call overwrites the same child.sh. A path returned earlier then runs the new body, so
    // one run should be over before the next script is written.
    std::string script(std::string const& body) {
        std::string const path = dir_ + "/child.sh";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before it is made executable and started.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    // Runs one start of `executable` until the run has ended; the final state message.
    std::string runToEnd(std::string const& executable, SimulationSettings const& settings = {4841, false, 1.0}) {
        SimulationServer server(
            SimulationSettings{}, [] {}, executable);
        // EXPECT is used because ASSERT would return without a value, which does not compile in a
        // function that returns a string.
        EXPECT_TRUE(server.start(settings));
        // The 20 seconds leave room for a child that uses up the 10-second readiness limit. If
        // they run out, the test fails here and the caller still gets the current state.
        EXPECT_TRUE(eventually(
            [&] {
                std::string const status = field(server.state(), "status");
                return status == "stopped" || status == "failed";
            },
            20s));
        return server.state();
    }

    std::string dir_;
};

TEST(SimulationServerState, InitialStateTextExactly) {
    std::atomic<int> changes{0};
    SimulationServer server(SimulationSettings{}, [&] { ++changes; });
    char const* const expected =
        "{\"type\":\"simulationState\",\"status\":\"stopped\",\"port\":4840,\"speed\":1.000000,\"allowRemote\":false,"
        "\"endpointUrl\":\"opc.tcp://localhost:4840\",\"remoteUrls\":[],\"error\":\"\",\"logSequence\":0,\"logs\":[]}";
    EXPECT_EQ(server.state(), expected);
    // The speed stays a JSON number under a locale with a decimal comma.
    for (char const* locale : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        // A locale that is not installed is skipped without a failure. setlocale changes the whole
        // process, so "C" is put back before the next round and the tests that follow.
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        EXPECT_EQ(server.state(), expected) << locale;
        std::setlocale(LC_ALL, "C");
    }
    server.stop();  // nothing runs: no change
    EXPECT_EQ(changes.load(), 0);
}

TEST(SimulationServerState, RefusesSettingsOutOfRange) {
    double const nan = std::numeric_limits<double>::quiet_NaN();
    double const inf = std::numeric_limits<double>::infinity();
    std::atomic<int> changes{0};
    SimulationServer server(
        SimulationSettings{}, [&] { ++changes; }, "/nonexistent");
    // The ports lie one below 1024 and one above 65535, and the speeds just outside the range. NaN
    // needs its own row because every ordered comparison with it is false, so a test for too small
    // or too large would let it pass.
    for (SimulationSettings const settings :
         {SimulationSettings{1023, false, 1.0}, SimulationSettings{65536, false, 1.0},
          SimulationSettings{4841, false, 0.09}, SimulationSettings{4841, false, 100.5},
          SimulationSettings{4841, false, nan}, SimulationSettings{4841, false, inf}}) {
        EXPECT_FALSE(server.start(settings)) << settings.port << " " << settings.speed;
    }
    // A refusal leaves no trace: the status is not "failed", and the change callback has not run.
    EXPECT_EQ(field(server.state(), "status"), "stopped");
    EXPECT_EQ(changes.load(), 0);
}

TEST(SimulationServerRun, StartsTheRealChildAndStopsIt) {
    std::uint16_t const port = xq::test::freePort();
    std::atomic<int> changes{0};
    SimulationServer server(
        SimulationSettings{}, [&] { ++changes; }, XQ_TORVAN_EXECUTABLE);
    ASSERT_TRUE(server.start(SimulationSettings{port, false, 2.5}));
    EXPECT_FALSE(server.start(SimulationSettings{port, false, 2.5}));  // a run is active
    // start returns before the child is ready, so the state has to be polled. ASSERT ends the test
    // here because the checks below need a live run.
    ASSERT_TRUE(eventually([&] { return field(server.state(), "status") == "running"; }, 20s)) << server.state();
    EXPECT_TRUE(accepts(port));
    std::string const running = server.state();
    EXPECT_EQ(field(running, "speed"), "2.500000");
    EXPECT_EQ(field(running, "endpointUrl"), "opc.tcp://localhost:" + std::to_string(port));
    // The ready line is taken as a signal to the supervisor and does not show up among the logs.
    EXPECT_EQ(running.find("XQ_SIMULATION_READY"), std::string::npos);
    EXPECT_GT(changes.load(), 0);

    // stop only begins the shutdown: the status is "stopping" when it returns, and "stopped"
    // follows once the child has ended.
    server.stop();
    EXPECT_EQ(field(server.state(), "status"), "stopping");
    ASSERT_TRUE(eventually([&] { return field(server.state(), "status") == "stopped"; }, 10s)) << server.state();
    std::string const stopped = server.state();
    EXPECT_EQ(field(stopped, "error"), "");
    EXPECT_NE(stopped.find("\"Server stopped.\""), std::string::npos) << stopped;
    EXPECT_FALSE(accepts(port));

    // A new run starts with an empty log; the sequence keeps counting.
    std::uint64_t const sequence = std::stoull(field(stopped, "logSequence"));
    ASSERT_TRUE(server.start(SimulationSettings{port, false, 1.0}));
    std::string const restarted = server.state();
    EXPECT_EQ(field(restarted, "status"), "starting");
    EXPECT_EQ(field(restarted, "logSequence"), std::to_string(sequence));
    EXPECT_NE(restarted.find("\"logs\":[]"), std::string::npos);
    // Destroying it while it runs stops the child.
}

// A forked process plays the workbench and owns the supervisor. SIGKILL lets it run neither
// destructors nor stop, so the simulation child has to end by itself.
TEST(SimulationServerRun, ChildEndsWhenTheWorkbenchIsKilled) {
    std::uint16_t const port = xq::test::freePort();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t const workbench = ::fork();
    if (workbench == 0) {
        ::close(report[0]);
        // Built after the fork because fork copies only the calling thread: a supervisor made
        // earlier would lack any threads it had started.
        SimulationServer server(
            SimulationSettings{}, [] {}, XQ_TORVAN_EXECUTABLE);
        server.start(SimulationSettings{port, false, 1.0});
        // Waits at most 400 times 50 ms, that is 20 seconds. The byte is written even if the child
        // is not running by then, and the parent's connection check then fails.
        for (int i = 0; i < 400 && field(server.state(), "status") != "running"; ++i) ::usleep(50'000);
        char const ready = 1;
        ssize_t written = ::write(report[1], &ready, 1);
        (void)written;
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    char ready = 0;
    ASSERT_EQ(::read(report[0], &ready, 1), 1);
    ::close(report[0]);
    EXPECT_TRUE(accepts(port));
    ::kill(workbench, SIGKILL);
    ::waitpid(workbench, nullptr, 0);
    // The simulation child needs a moment to notice and close its port, so refusal of the
    // connection is polled for.
    EXPECT_TRUE(eventually([&] { return !accepts(port); }, 10s));
}

TEST_F(ScriptedChild, PassesItsSettingsOnTheCommandLine) {
    std::string const args = dir_ + "/args";
    // The script saves its arguments as one line, so the comparison below fixes their order and
    // number format as well as their values.
    std::string const child = script("echo \"$@\" > " + args + "\necho XQ_SIMULATION_READY\nexit 0");
    std::string const state = runToEnd(child, SimulationSettings{4841, false, 2.5});
    EXPECT_EQ(readFile(args), "--simulation-server --sim --quiet --port 4841 --sim-speed 2.500000 --localhost-only\n");
    // Readiness and a clean exit without a stop request: stopped, no error.
    EXPECT_EQ(field(state, "status"), "stopped");
    EXPECT_EQ(field(state, "error"), "");

    // With remote access: no loopback restriction, and only addresses other hosts can reach.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // where available, "%f" would write a comma here
    std::string const remote = runToEnd(child, SimulationSettings{4842, true, 0.1});
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(readFile(args), "--simulation-server --sim --quiet --port 4842 --sim-speed 0.100000\n");
    EXPECT_NE(remote.find("\"allowRemote\":true"), std::string::npos);
    // On a machine with no address that others can reach, this list is empty and the loop checks
    // nothing.
    for (std::string const& url : remoteEndpointUrls(4842)) {
        EXPECT_EQ(url.rfind("opc.tcp://", 0), 0u) << url;
        EXPECT_EQ(url.find("127.0.0.1"), std::string::npos) << url;
        EXPECT_EQ(url.substr(url.size() - 5), ":4842") << url;
    }
}

TEST_F(ScriptedChild, HowAChildEndsIsClassified) {
    struct Case {
        std::string body;
        std::string status;
        std::string error;
    };
    // Text after "Error: " becomes the error; without such a line the message is built from the
    // exit code. Exit code 0 counts as a failure here because the child had not announced
    // readiness. A child killed by a signal is reported as 128 plus the signal number, so signal 9
    // gives 137.
    std::vector<Case> const cases{
        {"echo 'Error: no port for you'\nexit 1", "failed", "no port for you"},
        {"printf '\\033[31mError: red alert\\033[0m\\n'\nexit 1", "failed", "red alert"},
        {"exit 0", "failed", "Simulation server exited with code 0"},
        {"echo XQ_SIMULATION_READY\nexit 3", "failed", "Simulation server exited with code 3"},
        {"echo XQ_SIMULATION_READY\nkill -9 $$", "failed", "Simulation server exited with code 137"},
    };
    for (Case const& c : cases) {
        std::string const state = runToEnd(script(c.body));
        EXPECT_EQ(field(state, "status"), c.status) << c.body;
        EXPECT_EQ(field(state, "error"), c.error) << c.body;
    }
    // The whole error line is logged, without its colour sequences.
    std::string const coloured = runToEnd(script("printf '\\033[31mError: red alert\\033[0m\\n'\nexit 1"));
    EXPECT_NE(coloured.find("\"logs\":[\"Error: red alert\"]"), std::string::npos) << coloured;
}

TEST_F(ScriptedChild, LogIsBoundedInLinesAndBytes) {
    std::string const many = runToEnd(script(
        "i=1\nwhile [ $i -le 250 ]; do echo \"line $i\"; echo; i=$((i+1)); done\necho XQ_SIMULATION_READY\nexit 0"));
    EXPECT_EQ(field(many, "logSequence"), "250");
    EXPECT_EQ(many.find("\"line 50\""), std::string::npos);
    EXPECT_NE(many.find("\"logs\":[\"line 51\","), std::string::npos);
    EXPECT_NE(many.find("\"line 250\"]"), std::string::npos);

    std::string const longLines = runToEnd(script("head -c 5000 /dev/zero | tr '\\0' a; echo\n"
                                                  "head -c 10000 /dev/zero | tr '\\0' b\nsleep 0.3\nexit 0"));
    // Lines are cut to 2048 bytes. The quotes on both sides prove the exact length, and the second
    // line shows that output without a final newline is logged too.
    EXPECT_NE(longLines.find("\"" + std::string(2048, 'a') + "\""), std::string::npos);
    EXPECT_NE(longLines.find("\"" + std::string(2048, 'b') + "\""), std::string::npos);
    // The cut-off rest, 5000 - 2048 = 2952 bytes for the first line, is dropped and does not turn
    // into further log entries.
    EXPECT_EQ(field(longLines, "logSequence"), "2");
}

// A child that prints bytes that are not UTF-8 still leaves a state message every JSON reader
// takes (the session reads it before it starts the server again): they are written as U+FFFD.
TEST_F(ScriptedChild, LogBytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    // Octal 377 is the byte 0xFF, which cannot occur in UTF-8. The three bytes expected below are
    // U+FFFD in UTF-8.
    std::string const state = runToEnd(script("printf 'bad \\377 byte\\n'\nsleep 0.3\nexit 0"));
    EXPECT_NE(state.find("\"bad \xEF\xBF\xBD byte\""), std::string::npos) << state;
    EXPECT_TRUE(nlohmann::json::accept(state)) << state;
}

TEST_F(ScriptedChild, StopClosesInputAndKillsAChildThatIgnoresIt) {
    // This child announces readiness and then ignores the end of its input.
    std::string const stubborn = script("trap '' TERM\necho XQ_SIMULATION_READY\nwhile true; do sleep 1; done");
    SimulationServer server(
        SimulationSettings{}, [] {}, stubborn);
    ASSERT_TRUE(server.start(SimulationSettings{4841, false, 1.0}));
    ASSERT_TRUE(eventually([&] { return field(server.state(), "status") == "running"; }, 10s));
    auto const stopAt = std::chrono::steady_clock::now();
    server.stop();
    ASSERT_TRUE(eventually([&] { return field(server.state(), "status") == "stopped"; }, 10s)) << server.state();
    auto const took = std::chrono::steady_clock::now() - stopAt;
    // The lower bound proves that the child is given time to end by itself before it is killed.
    // The upper bound proves that the wait is limited.
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 6s);
    // A kill that follows a stop request is not an error, whereas a child killed without one is
    // reported as failed with code 137.
    EXPECT_EQ(field(server.state(), "error"), "");
}

TEST_F(ScriptedChild, StopWhileStartingEndsStoppedEvenWhenTheChildMustBeKilled) {
    std::atomic<int> changes{0};
    SimulationServer server(
        SimulationSettings{}, [&] { ++changes; }, script("exec sleep 60"));
    ASSERT_TRUE(server.start(SimulationSettings{4841, false, 1.0}));
    EXPECT_EQ(field(server.state(), "status"), "starting");
    int const before = changes.load();
    server.stop();
    EXPECT_EQ(field(server.state(), "status"), "stopping");
    // Exactly one change is reported, and before stop returns. The second stop must add none.
    EXPECT_EQ(changes.load(), before + 1);
    server.stop();  // already stopping: nothing happens
    EXPECT_EQ(changes.load(), before + 1);
    // A run that is still stopping blocks a new start just as an active one does.
    EXPECT_FALSE(server.start(SimulationSettings{4841, false, 1.0}));
    ASSERT_TRUE(eventually([&] { return field(server.state(), "status") == "stopped"; }, 10s)) << server.state();
    EXPECT_EQ(field(server.state(), "error"), "");
}

TEST_F(ScriptedChild, AChildThatNeverBecomesReadyFails) {
    // The child stays alive and silent after one line, so only the readiness limit can end this
    // run. The line it printed is still in the log afterwards.
    std::string const state = runToEnd(script("echo 'loading forever'\nexec sleep 60"));
    EXPECT_EQ(field(state, "status"), "failed");
    EXPECT_EQ(field(state, "error"), "Simulation server did not become ready within 10 seconds");
    EXPECT_NE(state.find("\"loading forever\""), std::string::npos);
}

TEST_F(ScriptedChild, LaunchFailureIsReported) {
    // Nothing was written at this path. runToEnd expects start to return true even so: a failed
    // launch shows up in the state, not in the return value.
    std::string const state = runToEnd(dir_ + "/missing");
    EXPECT_EQ(field(state, "status"), "failed");
    EXPECT_EQ(field(state, "error"), "Could not launch simulation server: No such file or directory");
}

}  // namespace
}  // namespace xq::torvan::test

namespace xq::torvan::test {
namespace {

// One interface entry of a hand-made getifaddrs list.
struct Interface {
    ifaddrs entry{};
    sockaddr_storage address{};
};

TEST(RemoteEndpointUrls, OnlyAddressesOtherHostsCanReachInOrder) {
    struct Row {
        char const* address;
        unsigned flags;
    };
    std::vector<Row> const rows{{"192.168.1.20", IFF_UP}, {"10.0.0.5", IFF_UP}, {"127.0.0.1", IFF_UP | IFF_LOOPBACK},
                                {"169.254.3.3", IFF_UP},  {"fe80::1", IFF_UP},  {"172.16.0.9", 0},
                                {"2001:db8::7", IFF_UP},  {"fd00::1", IFF_UP},  {"224.0.0.1", IFF_UP},
                                {"10.0.0.5", IFF_UP}};
    // Sized once before linking: growing the vector later would move the items and leave the
    // stored pointers dangling.
    std::vector<Interface> list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Interface& item = list[i];
        item.entry.ifa_flags = rows[i].flags;
        item.entry.ifa_addr = reinterpret_cast<sockaddr*>(&item.address);
        item.entry.ifa_next = i + 1 < rows.size() ? &list[i + 1].entry : nullptr;
        if (std::string(rows[i].address).find(':') != std::string::npos) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&item.address);
            v6->sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, rows[i].address, &v6->sin6_addr);
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&item.address);
            v4->sin_family = AF_INET;
            ::inet_pton(AF_INET, rows[i].address, &v4->sin_addr);
        }
    }
    EXPECT_EQ(remoteEndpointUrls(4840, &list[0].entry),
              (std::vector<std::string>{"opc.tcp://10.0.0.5:4840", "opc.tcp://192.168.1.20:4840",
                                        "opc.tcp://[2001:db8::7]:4840", "opc.tcp://[fd00::1]:4840"}));
    EXPECT_TRUE(remoteEndpointUrls(4840, nullptr).empty());
}

}  // namespace
}  // namespace xq::torvan::test
