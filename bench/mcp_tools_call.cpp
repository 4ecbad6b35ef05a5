// tools/call round trips over loopback with 8 concurrent MCP sessions: the C++ MCP library
// against the official TypeScript SDK's streamable-HTTP server, both exposing the same echo
// tool, in the same run. Prints throughput and p99 latency of each and their ratios.
//
// Needs node and the SDK installed in test-peers/ (scripts/setup.sh does both).
#include "mcp/server.hpp"
#include "mcp/tool_builder.hpp"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Stays within `max_sessions` (16), which `main` sets for the C++ server. Together with the next
// constant it gives 8 * 250 = 2000 calls per benchmark iteration.
constexpr int kSessions = 8;
constexpr int kCallsPerSessionPerIteration = 250;

// One keep-alive HTTP/1.1 connection to 127.0.0.1 that reconnects when the server closes it.
class connection {
public:
    explicit connection(int port) : port_(port) {}
    ~connection() { drop(); }

    // `session` stays empty when the reply has no Mcp-Session-Id header, and `body` when it
    // announces neither a length nor chunks.
    struct reply {
        int status = 0;
        std::string session;
        std::string body;
    };

    // Sends one request and blocks until its whole reply has been read, so a connection carries
    // one request at a time and must not be shared between threads. Throws when the second attempt
    // fails too.
    reply post(std::string const& body, std::string const& session) {
        std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Accept: application/json, text/event-stream\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n";
        if (!session.empty()) request += "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-03-26\r\n";
        request += "\r\n" + body;
        // A retry sends the whole request again and starts from a fresh `reply`, so nothing
        // half-read leaks into the result. The session outlives the socket because its id travels
        // in a header. A request whose reply was lost may reach the server twice, so post only
        // what can be repeated.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) open();
            reply r;
            bool close_after = false;
            if (send_all(request) && read_reply(r, close_after)) {
                if (close_after) drop();
                return r;
            }
            drop();  // the server closed an idle keep-alive connection: reconnect once
        }
        throw std::runtime_error("request failed");
    }

private:
    void open() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Without TCP_NODELAY the kernel may hold back a small segment until earlier data is
        // acknowledged, and that wait would count as server latency.
        int yes = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
        buffer_.clear();
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
    }
    bool send_all(std::string const& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // `send` may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
            // to a closed connection into an error return; otherwise SIGPIPE would end the process
            // before `post` could reconnect.
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Blocks until some bytes arrive, so call it only while the buffer lacks something the reply
    // still owes. False means the peer closed the connection or the read failed.
    bool fill() {
        char chunk[16384];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    // Takes exactly one reply off the front of `buffer_`, reading more whenever a part is
    // incomplete. False means the connection ended midway, and `post` then drops it.
    bool read_reply(reply& r, bool& close_after) {
        std::size_t head_end;
        while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!fill()) return false;
        }
        std::string head = buffer_.substr(0, head_end);
        buffer_.erase(0, head_end + 4);
        // In "HTTP/1.1 200 OK" the status code is the three characters from offset 9.
        r.status = std::stoi(head.substr(9, 3));
        std::istringstream lines(head);
        std::string line;
        std::getline(lines, line);
        long long length = -1;
        bool chunked = false;
        while (std::getline(lines, line)) {
            // `getline` splits at the line feed only, so the carriage return is still at the end
            // of the line. The last header has none, because `head` was cut before it.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            if (strcasecmp(name.c_str(), "Content-Length") == 0) length = std::stoll(value);
            if (strcasecmp(name.c_str(), "Transfer-Encoding") == 0 && value == "chunked") chunked = true;
            if (strcasecmp(name.c_str(), "Mcp-Session-Id") == 0) r.session = value;
            if (strcasecmp(name.c_str(), "Connection") == 0 && strcasecmp(value.c_str(), "close") == 0)
                close_after = true;
        }
        if (chunked) {
            // A chunk is a hexadecimal size line, the data and a closing CRLF. For
            // "5\r\nhello\r\n", `line_end` is 1 and `size` 5, so 1 + 2 + 5 + 2 = 10 bytes must be
            // buffered, and the data starts at offset 3. The chunk of size 0 ends the body and is
            // consumed as well, which leaves the buffer at the start of the next reply.
            for (;;) {
                std::size_t line_end;
                while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
                    if (!fill()) return false;
                }
                std::size_t size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
                while (buffer_.size() < line_end + 2 + size + 2) {
                    if (!fill()) return false;
                }
                r.body += buffer_.substr(line_end + 2, size);
                buffer_.erase(0, line_end + 2 + size + 2);
                if (size == 0) break;
            }
        } else if (length >= 0) {
            while (buffer_.size() < static_cast<std::size_t>(length)) {
                if (!fill()) return false;
            }
            r.body = buffer_.substr(0, static_cast<std::size_t>(length));
            buffer_.erase(0, static_cast<std::size_t>(length));
        }
        return true;
    }

    int port_;
    // -1 means not connected; the next `post` then opens a socket.
    int fd_ = -1;
    // Bytes received but not yet parsed. They belong to the current socket, so they are discarded
    // with it.
    std::string buffer_;
};

// `connection` closes its descriptor when destroyed, so a copy would close it twice. The
// `unique_ptr` lets the client move into the vector without that.
struct session_client {
    std::unique_ptr<connection> link;
    std::string id;
};

// The totals grow over each run of the benchmark function, including the shorter ones the library
// makes to settle the iteration count. The closing summary therefore covers more calls than the
// library's last report.
struct target {
    std::string name;
    int port = 0;
    std::vector<session_client> sessions;
    std::vector<double> latencies_us;
    long long calls = 0;
    double seconds = 0;
};

// Performs the MCP handshake for each session before any timing starts: initialize yields the
// session id, and the initialized notification must already carry it.
void open_sessions(target& t) {
    for (int i = 0; i < kSessions; ++i) {
        session_client c{std::make_unique<connection>(t.port), ""};
        auto init =
            c.link->post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})",
                         "");
        if (init.status != 200 || init.session.empty()) throw std::runtime_error(t.name + ": initialize failed");
        c.id = init.session;
        c.link->post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", c.id);
        t.sessions.push_back(std::move(c));
    }
}

// The library passes a benchmark function nothing but its state, so the targets are reached
// through these pointers. They point at locals of `main`, which sets them before running the
// benchmarks.
target* g_cpp = nullptr;
target* g_ts = nullptr;

// Each iteration starts one thread per session and measures the wall time from before the first
// thread starts until the last has joined. Each thread writes only to its own latency vector, so
// no lock is needed; the vectors are merged after the join.
void BM_ToolsCall(benchmark::State& state) {
    target& t = state.range(0) == 0 ? *g_cpp : *g_ts;
    state.SetLabel(t.name);
    std::string const body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hello, bench"}}})";
    for (auto _ : state) {
        std::vector<std::vector<double>> per_thread(kSessions);
        std::atomic<bool> failed{false};
        auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int s = 0; s < kSessions; ++s) {
            // `s` is captured by value because the loop goes on changing it while the threads run.
            // The captured references stay valid because the threads are joined within the same
            // iteration.
            workers.emplace_back([&, s] {
                auto& session = t.sessions[static_cast<std::size_t>(s)];
                per_thread[static_cast<std::size_t>(s)].reserve(kCallsPerSessionPerIteration);
                for (int i = 0; i < kCallsPerSessionPerIteration; ++i) {
                    auto begin = std::chrono::steady_clock::now();
                    auto r = session.link->post(body, session.id);
                    auto end = std::chrono::steady_clock::now();
                    // A substring search works whether the reply is plain JSON or an event stream,
                    // both of which the Accept header allows.
                    if (r.status != 200 || r.body.find("hello, bench") == std::string::npos) failed = true;
                    per_thread[static_cast<std::size_t>(s)].push_back(
                        std::chrono::duration<double, std::micro>(end - begin).count());
                }
            });
        }
        for (auto& w : workers) w.join();
        // Read before the latencies are merged, so that copying them does not count.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed) state.SkipWithError("a call failed");
        t.seconds += seconds;
        t.calls += kSessions * kCallsPerSessionPerIteration;
        for (auto& v : per_thread) t.latencies_us.insert(t.latencies_us.end(), v.begin(), v.end());
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * kSessions * kCallsPerSessionPerIteration);
}
BENCHMARK(BM_ToolsCall)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Takes a copy because sorting reorders it. For 2000 samples the index is 0.99 * 1999 = 1979.01,
// cut to 1979, the 1980th smallest value. No samples give 0, which `main` checks before dividing.
double p99(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(0.99 * static_cast<double>(v.size() - 1))];
}

// The TypeScript server as a child process.
pid_t start_ts_server(int& port) {
    std::filesystem::path here = std::filesystem::path(XQ_SOURCE_DIR) / "bench";
    std::string script = (here / "mcp_ts_echo_server.mjs").string();
    std::string modules = (here.parent_path() / "test-peers" / "node_modules").string();
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        setenv("MCP_NODE_MODULES", modules.c_str(), 1);
        execlp("node", "node", script.c_str(), static_cast<char*>(nullptr));
        // Reached only when node could not be executed. `_exit` skips the exit handlers and stream
        // buffers the child inherited from the parent.
        _exit(127);
    }
    // While the parent held the write end open, a child that died early would not show up as end
    // of file, and the loop below would wait for its timeout.
    close(out[1]);
    std::string line;
    char c = 0;
    // Reads byte by byte up to the first newline, waiting at most 10 seconds for each byte.
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // The prefix is 13 characters long, so "listening on 40123" gives 40123. With any other line
    // `port` keeps the caller's value, and the 0 set in `main` then signals the failure.
    if (line.rfind("listening on ", 0) == 0) port = std::stoi(line.substr(13));
    return pid;
}

// Swallows everything written to it.
class null_buffer : public std::streambuf {
protected:
    // Returning anything but EOF reports success, so the stream does not go into an error state.
    int overflow(int c) override { return c; }
    std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);

    // The library logs every call; keep those lines out of the benchmark's output.
    null_buffer discarded;
    // `discarded` is a local and `std::cerr` outlives it, so each way out of `main` has to put the
    // old buffer back first.
    std::streambuf* old_err = std::cerr.rdbuf(&discarded);

    mcp::server::configuration config;
    config.host = "127.0.0.1";
    // Port 0 lets the system pick a free port; `listening_port()` supplies the actual one below.
    config.port = 0;
    config.max_sessions = 16;
    config.threadpool_size = 4;
    mcp::server server(config);
    server.register_tool(mcp::tool_builder("echo")
                             .with_description("Returns the text it is given")
                             .with_string_param("text", "Text to return")
                             .build(),
                         [](mcp::json const& args, std::string const&) {
                             // The result is an array with one content object, here
                             // [{"type":"text","text":"hello, bench"}], whose text the benchmark
                             // looks for.
                             return mcp::json::array({{{"type", "text"}, {"text", args.at("text")}}});
                         });
    if (!server.start(false)) {
        std::cerr.rdbuf(old_err);
        std::cerr << "cannot start the C++ server\n";
        return 1;
    }
    int ts_port = 0;
    pid_t ts_pid = start_ts_server(ts_port);
    std::cerr.rdbuf(old_err);
    if (ts_port == 0) {
        std::cerr << "cannot start the TypeScript SDK server (is test-peers/ installed?)\n";
        if (ts_pid > 0) kill(ts_pid, SIGTERM);
        return 1;
    }
    std::cerr.rdbuf(&discarded);

    target cpp{"C++ mcp library", server.listening_port(), {}, {}, 0, 0};
    target ts{"TypeScript SDK", ts_port, {}, {}, 0, 0};
    g_cpp = &cpp;
    g_ts = &ts;
    int status = 0;
    // Exceptions are caught here so that the cleanup below still runs and the node process is not
    // left behind.
    try {
        open_sessions(cpp);
        open_sessions(ts);
        benchmark::RunSpecifiedBenchmarks();
        auto rate = [](target const& t) { return t.seconds > 0 ? static_cast<double>(t.calls) / t.seconds : 0.0; };
        std::printf("\n%-18s %12s %10s\n", "server", "calls/s", "p99 ms");
        for (target const* t : {&cpp, &ts}) {
            std::printf("%-18s %12.0f %10.3f\n", t->name.c_str(), rate(*t), p99(t->latencies_us) / 1000.0);
        }
        if (rate(ts) > 0 && p99(cpp.latencies_us) > 0) {
            std::printf("throughput ratio (C++ / TypeScript): %.2fx\n", rate(cpp) / rate(ts));
            // The latency ratio is the inverse of the throughput ratio's order, so that in both a
            // value above 1 favours the C++ library: 1.5 ms against 0.5 ms prints 3.00x.
            std::printf("p99 latency ratio (TypeScript / C++): %.2fx (above 1 means C++ is faster)\n",
                        p99(ts.latencies_us) / p99(cpp.latencies_us));
        }
    } catch (std::exception const& e) {
        std::cerr.rdbuf(old_err);
        std::cerr << "benchmark failed: " << e.what() << "\n";
        status = 1;
    }
    // Closes the client sockets while both servers are still running.
    cpp.sessions.clear();
    ts.sessions.clear();
    kill(ts_pid, SIGTERM);
    // Reaps the child, so that it has really ended before the program goes on.
    waitpid(ts_pid, nullptr, 0);
    server.stop();
    std::cerr.rdbuf(old_err);
    benchmark::Shutdown();
    return status;
}
