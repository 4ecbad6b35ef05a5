// McpHandOver: the waiting half of the MCP host's hand-over. A tool call on an MCP server thread
// takes a ticket, the host posts its operation to the main thread, and the worker waits here
// until the main thread answers, the host stops or the time-out passes.
//
//     McpHandOver::Ticket ticket = handOver.enter();          // worker
//     post([&, handle = ticket.handle] { ...execute, then handOver.complete(handle, result); });
//     McpHandOver::Answer answer = handOver.await(ticket);    // worker, throws on failure
//
// What crosses between the threads is a value: the operation's answer, or the kind and text of
// a failure. Every exception is thrown on the worker's own thread, by `enter` and `await`, as
// the tool frame reads it: the ToolError of the stopped host, of too many waiting calls and of
// the time-out; std::runtime_error "MCP server stopped" when the host stops while the call
// waits.
//
// Threads: `open`, `close` and `complete` on the main thread; `enter` and `await` on workers;
// `issue` anywhere. One mutex guards the waiting calls; it is never held while anything waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "mcp-monitoring/tool_error.hpp"
#include "requests/operation_result.hpp"

namespace xq::torvan {

// The failure of a tool call while the host is stopped: category "connection", "MCP server is
// stopped".
mcp_contract::ToolError mcpStoppedError();

class McpHandOver {
public:
    // One operation's answer: its status and its result as compact JSON text.
    struct Answer {
        std::uint32_t serviceResult = 0;
        std::string resultText;
    };

    // What the main thread delivers: the answer, or why there is none.
    struct Outcome {
        enum class Failure { None, Internal, InvalidArguments };
        Answer answer;
        Failure failure = Failure::None;
        std::string message;
    };

    struct Ticket {
        std::uint64_t handle = 0;
        std::future<Outcome> outcome;
    };

    McpHandOver(std::size_t maxWaiting, std::chrono::steady_clock::duration timeout);

    // Calls are accepted from here on.
    void open();
    // Calls are refused from here on, and those waiting fail with "MCP server stopped".
    void close();

    // A handle whose answer `await` waits for. Throws the stopped host's ToolError when closed,
    // ToolError "capacity" when `maxWaiting` calls wait already.
    Ticket enter();
    // A handle for an operation that nobody waits for; its answer is dropped.
    std::uint64_t issue();
    // Waits for the ticket's answer and throws what the main thread delivered as a failure, or
    // ToolError "timeout" once the time-out has passed.
    Answer await(Ticket& ticket);
    // The answer of a handle: true for a handle issued here (also one nobody waits for any
    // more), false for any other or when the answer cannot be passed on.
    bool complete(std::uint64_t handle, OperationResult result) noexcept;

private:
    std::size_t const maxWaiting_;
    std::chrono::steady_clock::duration const timeout_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::promise<Outcome>> waiting_;
    std::uint64_t nextHandle_ = 1;
    bool open_ = false;
};

}  // namespace xq::torvan
