/*
 * Runs the simulation server as a child process and keeps a record of its state for the workbench.
 * start() creates a worker thread, and run() on that thread forks the child, feeds its output to
 * line(), and watches for exit, timeout and stop request. stop() only raises a flag, which the
 * worker turns into closing the child's input. Status, error, logs, URLs and settings are shared
 * under lock_. onChange_ is called with the lock released, so the callback may call state(); it
 * runs on the caller's thread or on the worker.
 */
#include "simulation/simulation_server.hpp"

#include "datatype/json_writer.hpp"
#include "simulation/distillery_sim.hpp"
#include "simulation/number_text.hpp"
#include "simulation/simulation_child.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <set>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace xq::torvan {

namespace {

constexpr std::size_t kMaxLogLines = 200;
constexpr std::size_t kMaxLineBytes = 2048;
constexpr std::size_t kMaxPendingBytes = 8192;
constexpr std::size_t kReadChunk = 8192;
// Bounds one pass to 32 * 8192 bytes, 256 KiB, so a child that prints without pause cannot keep
// run() from checking for exit, timeout or a stop.
constexpr int kReadsPerCycle = 32;
constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kKillGrace = std::chrono::seconds(3);

bool validSettings(SimulationSettings const& settings) {
    return settings.port >= 1024 && settings.port <= 65535 && distillery::validSpeed(settings.speed);
}

void closeDescriptor(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void sleepCycle() {
    timespec remaining{0, 25'000'000};
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {}
}

std::string executablePath() {
    std::string buffer(65536, '\0');
    ssize_t const length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // is taken as a path that was cut.
    if (length < 1 || static_cast<std::size_t>(length) == buffer.size())
        throw std::runtime_error("Could not locate Torvan executable");
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// dup2 onto `target`, keeping the descriptor open across exec also when it already is `target`.
void moveOnto(int fd, int target) {
    if (fd == target) {
        ::fcntl(fd, F_SETFD, 0);
    } else {
        ::dup2(fd, target);
    }
}

// Removes the text from ESC [ up to the next "m", so "\x1b[31mError: x\x1b[0m" becomes "Error: x".
// Without a closing "m" the rest stays as it is.
std::string stripColourSequences(std::string text) {
    for (;;) {
        std::size_t const start = text.find("\x1b[");
        if (start == std::string::npos) break;
        std::size_t const end = text.find('m', start + 2);
        if (end == std::string::npos) break;
        text.erase(start, end - start + 1);
    }
    return text;
}

}  // namespace

// The sets drop addresses that appear on several interfaces and give a stable text order; IPv4
// hosts come first in the result. The interface list stays the caller's to free.
std::vector<std::string> remoteEndpointUrls(std::uint32_t port, ifaddrs const* interfaces) {
    std::set<std::string> v4;
    std::set<std::string> v6;
    for (ifaddrs const* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            auto const* address = reinterpret_cast<sockaddr_in const*>(entry->ifa_addr);
            auto const* bytes = reinterpret_cast<unsigned char const*>(&address->sin_addr);
            // The address is in network byte order, so bytes[0] is the first octet. Left out are
            // ranges that are no use as a remote endpoint: 0, loopback 127, multicast and reserved
            // from 224 up, and link-local 169.254.
            if (bytes[0] == 0 || bytes[0] == 127 || bytes[0] >= 224 || (bytes[0] == 169 && bytes[1] == 254)) continue;
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) v4.insert(text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            auto const* address = reinterpret_cast<sockaddr_in6 const*>(entry->ifa_addr);
            unsigned char const first = address->sin6_addr.s6_addr[0];
            // The first mask tests the top three bits and the second the top seven: 0x2A & 0xE0 is
            // 0x20 and 0xFD & 0xFE is 0xFC, while a link-local address, starting with 0xFE, passes
            // neither test.
            bool const globalUnicast = (first & 0xE0) == 0x20;
            bool const uniqueLocal = (first & 0xFE) == 0xFC;
            if (!globalUnicast && !uniqueLocal) continue;
            if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr)
                v6.insert("[" + std::string(text) + "]");
        }
    }
    std::vector<std::string> urls;
    for (auto const* hosts : {&v4, &v6})
        for (std::string const& host : *hosts) urls.push_back("opc.tcp://" + host + ":" + std::to_string(port));
    return urls;
}

std::vector<std::string> remoteEndpointUrls(std::uint32_t port) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return {};
    std::vector<std::string> urls = remoteEndpointUrls(port, interfaces);
    ::freeifaddrs(interfaces);
    return urls;
}

SimulationServer::SimulationServer(SimulationSettings initial, std::function<void()> onChange, std::string executable)
    : onChange_(std::move(onChange)), executable_(std::move(executable)), settings_(initial) {
    // Tests the member because the parameter has been moved from; later calls of onChange_ rely on
    // this check.
    if (!onChange_) throw std::invalid_argument("SimulationServer needs a change callback");
}

// Waits for the worker, which can take the kill grace when the child does not react to its closed
// input. The callback may still be called until join returns, so whatever it uses must live until
// then.
SimulationServer::~SimulationServer() {
    stop();
    if (worker_.joinable()) worker_.join();
}

// Returns false without changing anything when the settings are refused or a run is active. It
// must not be called on the worker thread, for example from onChange_ there, because it joins that
// thread.
bool SimulationServer::start(SimulationSettings const& settings) {
    if (!validSettings(settings)) return false;
    {
        std::lock_guard guard(lock_);
        if (status_ == "starting" || status_ == "running" || status_ == "stopping") return false;
    }
    // The previous run has set its final status and is only finishing.
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard guard(lock_);
        settings_ = settings;
        status_ = "starting";
        error_.clear();
        logs_.clear();
        remoteUrls_.clear();
        // Cleared in the same locked section that sets "starting": stop() acts only after seeing
        // an active status, so a request for this run cannot be wiped out here.
        stopRequest_.store(false);
    }
    onChange_();
    try {
        // The worker gets its own copy of the settings and needs no lock for them. If the thread
        // cannot be created, the status must leave "starting", or later calls of start() would be
        // refused.
        worker_ = std::thread(&SimulationServer::run, this, settings);
    } catch (std::exception const& failure) {
        {
            std::lock_guard guard(lock_);
            status_ = "failed";
            error_ = failure.what();
        }
        onChange_();
        return false;
    }
    return true;
}

void SimulationServer::stop() {
    {
        std::lock_guard guard(lock_);
        if (status_ != "starting" && status_ != "running") return;
        status_ = "stopping";
        stopRequest_.store(true);
    }
    onChange_();
}

void SimulationServer::run(SimulationSettings settings) {
    auto const startTime = std::chrono::steady_clock::now();
    pid_t child = -1;
    int inputWrite = -1;
    int outputRead = -1;
    try {
        std::string const path = executable_.empty() ? executablePath() : executable_;

        // Created close-on-exec at once: a process another thread of the workbench starts
        // meanwhile must not inherit the input's write end, or the child would never see its
        // input close when the workbench dies.
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("Could not create server input pipe");
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            throw std::runtime_error("Could not create server output pipe");
        }
        int launch[2];  // carries errno of a failed exec; closed unread by a successful one
        if (::pipe2(launch, O_CLOEXEC) != 0) {
            for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
            throw std::runtime_error("Could not create server output pipe");
        }

        // Everything the child needs is built before fork: after it, in a multi-threaded
        // process, only async-signal-safe calls are allowed.
        std::vector<std::string> args{
            path,     "--simulation-server",         "--sim",       "--quiet",
            "--port", std::to_string(settings.port), "--sim-speed", formatSpeed(settings.speed)};
        if (!settings.allowRemote) args.emplace_back("--localhost-only");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t const parent = ::getpid();

        child = ::fork();
        if (child == 0) {
            // The child must not outlive the workbench: the kernel sends SIGTERM when this
            // thread (which waits for the child until it is reaped) or the process dies.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent died before prctl took effect, no signal will come; the changed parent
            // id shows it.
            if (::getppid() != parent) ::_exit(127);
            moveOnto(input[0], STDIN_FILENO);
            moveOnto(output[1], STDOUT_FILENO);
            moveOnto(output[1], STDERR_FILENO);
            ::execve(path.c_str(), argv.data(), environ);
            int const error = errno;
            ssize_t ignored = ::write(launch[1], &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        }
        // Saved first, because the close calls may change errno. The parent's copy of launch[1]
        // must be closed before the read below, or that read would never see the end of the pipe.
        int const forkError = errno;
        ::close(input[0]);
        ::close(output[1]);
        ::close(launch[1]);
        inputWrite = input[1];
        outputRead = output[0];
        int launchError = 0;
        if (child < 0) {
            launchError = forkError;
        } else {
            ssize_t got;
            do {
                got = ::read(launch[0], &launchError, sizeof launchError);
            } while (got < 0 && errno == EINTR);
            if (got != static_cast<ssize_t>(sizeof launchError)) launchError = 0;
        }
        ::close(launch[0]);
        if (launchError != 0) {
            if (child > 0) {
                // Reaps the child whose exec failed, so that it does not remain as a zombie; the
                // -1 then keeps the cleanup at the end from signalling it.
                while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
                child = -1;
            }
            closeDescriptor(inputWrite);
            closeDescriptor(outputRead);
            throw std::runtime_error(std::string("Could not launch simulation server: ") + std::strerror(launchError));
        }

        ::fcntl(outputRead, F_SETFL, ::fcntl(outputRead, F_GETFL) | O_NONBLOCK);
        if (settings.allowRemote) {
            std::vector<std::string> urls = remoteEndpointUrls(static_cast<std::uint32_t>(settings.port));
            std::lock_guard guard(lock_);
            remoteUrls_ = std::move(urls);
        }

        std::string pending;
        bool readySeen = false;
        bool timedOut = false;
        bool inputClosed = false;
        std::chrono::steady_clock::time_point closedAt;
        int exitCode = 0;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            bool readSomething = false;
            for (int i = 0; i < kReadsPerCycle; ++i) {
                ssize_t const got = ::read(outputRead, chunk.data(), chunk.size());
                // Ends the pass on no data (the descriptor is non-blocking), end of file or an
                // error; waitpid below, not the pipe, decides when the run is over.
                if (got <= 0) break;
                readSomething = true;
                pending.append(chunk.data(), static_cast<std::size_t>(got));
                for (std::size_t newline = pending.find('\n'); newline != std::string::npos;
                     newline = pending.find('\n')) {
                    std::string text = pending.substr(0, newline);
                    pending.erase(0, newline + 1);
                    if (text.find(kSimulationReadyMarker) != std::string::npos) readySeen = true;
                    line(std::move(text));
                }
                // Output without a newline is not collected without limit: past 8192 bytes its
                // first 2048 become one line and the rest is dropped.
                if (pending.size() > kMaxPendingBytes) {
                    line(pending.substr(0, kMaxLineBytes));
                    pending.clear();
                }
            }
            if (readSomething) onChange_();

            int waitStatus = 0;
            pid_t const reaped = ::waitpid(child, &waitStatus, WNOHANG);
            if (reaped == child) {
                // Follows the shell's convention for a child ended by a signal: SIGKILL (9) gives
                // 137.
                exitCode = WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
                break;
            }
            if (reaped < 0 && errno != EINTR) {
                exitCode = 1;
                break;
            }

            auto const now = std::chrono::steady_clock::now();
            if (!readySeen && now - startTime > kReadyTimeout) timedOut = true;
            if (stopRequest_.load() || timedOut) {
                // The child is first asked to end by closing its input. Once more than three
                // seconds have passed it is killed, and the signal is repeated each cycle until
                // waitpid reaps it.
                if (!inputClosed) {
                    closeDescriptor(inputWrite);
                    inputClosed = true;
                    closedAt = now;
                } else if (now - closedAt > kKillGrace && child > 0) {
                    ::kill(child, SIGKILL);
                }
            }
            sleepCycle();
        }
        // The system may reuse a reaped pid, so the cleanup at the end must not signal it.
        child = -1;
        if (!pending.empty()) line(std::move(pending));

        std::lock_guard guard(lock_);
        // A timeout outranks the other outcomes. A requested stop counts as "stopped" whatever the
        // exit code, even 137 after a kill. Without a request, only a child that had been ready
        // and exits with 0 is "stopped"; exit code 0 before readiness is a failure. An error taken
        // from the child's own "Error: " line is kept in preference to the exit code.
        if (timedOut) {
            status_ = "failed";
            error_ = "Simulation server did not become ready within 10 seconds";
        } else if (stopRequest_.load()) {
            status_ = "stopped";
        } else if (readySeen && exitCode == 0) {
            status_ = "stopped";
        } else {
            status_ = "failed";
            if (error_.empty()) error_ = "Simulation server exited with code " + std::to_string(exitCode);
        }
    } catch (std::exception const& failure) {
        std::lock_guard guard(lock_);
        status_ = "failed";
        error_ = failure.what();
    }
    onChange_();
    closeDescriptor(inputWrite);
    closeDescriptor(outputRead);
    // True only when an exception left the code above with the child not yet reaped; the other
    // paths leave child at -1.
    if (child > 0) {
        ::kill(child, SIGKILL);
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

void SimulationServer::line(std::string text) {
    // Colours go first, since a leading escape sequence would hide the "Error: " prefix.
    text = stripColourSequences(std::move(text));
    std::lock_guard guard(lock_);
    if (text.find(kSimulationReadyMarker) != std::string::npos) {
        // Only "starting" turns into "running", so a marker that arrives after stop() does not
        // undo "stopping".
        if (status_ == "starting") status_ = "running";
        return;
    }
    if (text.size() > kMaxLineBytes) text.resize(kMaxLineBytes);
    if (text.empty()) return;
    if (text.rfind("Error: ", 0) == 0) error_ = text.substr(7);
    logs_.push_back(std::move(text));
    // Also counts lines that are no longer kept: after 250 logged lines in a run it has risen by
    // 250 while logs_ holds the last 200. start() does not reset it.
    logSequence_ += 1;
    if (logs_.size() > kMaxLogLines) logs_.pop_front();
}

std::string SimulationServer::state() const {
    using namespace json::literals;
    // Held for the whole text, so status, error and log lines belong to the same moment.
    std::lock_guard guard(lock_);
    auto const port = static_cast<std::uint32_t>(settings_.port);
    json::Writer out;
    out.beginObject();
    out.key("type"_key);
    out.string("simulationState");
    out.key("status"_key);
    out.string(status_);
    out.key("port"_key);
    out.number(port);
    // Locale-independent: under a comma locale "%f" would break the JSON.
    out.key("speed"_key);
    out.raw(formatSpeed(settings_.speed));
    out.key("allowRemote"_key);
    out.boolean(settings_.allowRemote);
    out.key("endpointUrl"_key);
    out.string("opc.tcp://localhost:" + std::to_string(port));
    out.key("remoteUrls"_key);
    out.beginArray();
    for (std::string const& url : remoteUrls_) out.string(url);
    out.endArray();
    out.key("error"_key);
    out.string(error_);
    out.key("logSequence"_key);
    out.number(logSequence_);
    // The child's lines as it printed them; bytes that are not UTF-8 become U+FFFD.
    out.key("logs"_key);
    out.beginArray();
    for (std::string const& line : logs_) out.string(line);
    out.endArray();
    out.endObject();
    return out.take();
}

}  // namespace xq::torvan
