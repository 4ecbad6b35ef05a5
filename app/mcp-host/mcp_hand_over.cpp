#include "mcp-host/mcp_hand_over.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "datatype/json_writer.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

constexpr char kStopped[] = "MCP server stopped";

// The failure of the current exception as the tool frame would read it, written down on the
// thread that caught it.
McpHandOver::Outcome failureOf(std::exception_ptr const& caught) {
    using Failure = McpHandOver::Outcome::Failure;
    McpHandOver::Outcome outcome;
    try {
        std::rethrow_exception(caught);
    } catch (nlohmann::json::exception const& error) {
        outcome.failure = Failure::InvalidArguments;
        outcome.message = error.what();
    } catch (std::exception const& error) {
        outcome.failure = Failure::Internal;
        outcome.message = error.what();
    } catch (...) {
        outcome.failure = Failure::Internal;
        outcome.message = "Unknown failure";
    }
    return outcome;
}

}  // namespace

mcp_contract::ToolError mcpStoppedError() {
    return mcp_contract::ToolError("connection", "MCP server is stopped", Json::object());
}

McpHandOver::McpHandOver(std::size_t maxWaiting, std::chrono::steady_clock::duration timeout)
    : maxWaiting_(maxWaiting), timeout_(timeout) {}

void McpHandOver::open() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

void McpHandOver::close() {
    decltype(waiting_) taken;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        taken.swap(waiting_);
    }
    for (auto& entry : taken) {
        Outcome stopped;
        stopped.failure = Outcome::Failure::Internal;
        stopped.message = kStopped;
        try {
            entry.second.set_value(std::move(stopped));
        } catch (std::future_error const&) {
            // Already answered: nothing waits for it any more.
        }
    }
}

McpHandOver::Ticket McpHandOver::enter() {
    // The call's promise and its place among the waiting are made before the lock is taken: the
    // main thread answers under the same lock, and must not wait while a worker allocates.
    decltype(waiting_) made;
    auto place = made.extract(made.emplace(0, std::promise<Outcome>()).first);
    Ticket ticket;
    ticket.outcome = place.mapped().get_future();
    std::lock_guard lock(mutex_);
    if (!open_) throw mcpStoppedError();
    if (waiting_.size() >= maxWaiting_) {
        throw mcp_contract::ToolError("capacity", "Too many concurrent OPC UA requests", Json::object());
    }
    ticket.handle = nextHandle_++;
    place.key() = ticket.handle;
    waiting_.insert(std::move(place));
    return ticket;
}

std::uint64_t McpHandOver::issue() {
    std::lock_guard lock(mutex_);
    return nextHandle_++;
}

McpHandOver::Answer McpHandOver::await(Ticket& ticket) {
    if (ticket.outcome.wait_for(timeout_) != std::future_status::ready) {
        {
            std::lock_guard lock(mutex_);
            waiting_.erase(ticket.handle);
        }
        throw mcp_contract::ToolError("timeout",
                                      "OPC UA request timed out; the outcome of a write or method call may be unknown",
                                      Json::object());
    }
    Outcome outcome = ticket.outcome.get();
    switch (outcome.failure) {
        case Outcome::Failure::None: return std::move(outcome.answer);
        case Outcome::Failure::InvalidArguments: throw std::invalid_argument(outcome.message);
        case Outcome::Failure::Internal: break;
    }
    throw std::runtime_error(outcome.message);
}

bool McpHandOver::complete(std::uint64_t handle, OperationResult result) noexcept {
    try {
        decltype(waiting_)::node_type taken;
        {
            std::lock_guard lock(mutex_);
            auto const found = waiting_.find(handle);
            if (found == waiting_.end()) return handle != 0 && handle < nextHandle_;
            taken = waiting_.extract(found);
        }
        Outcome outcome;
        outcome.answer.serviceResult = result.statusCode;
        try {
            // A result text is already compact JSON, exactly what the dump below would write of
            // its value. Server strings may hold invalid UTF-8: they are replaced, not refused.
            outcome.answer.resultText = !result.resultText.empty()
                                            ? std::move(result.resultText)
                                            : json::dump(result.result);
        } catch (...) {
            outcome = failureOf(std::current_exception());
        }
        taken.mapped().set_value(std::move(outcome));
        return true;
    } catch (...) {
        // Runs on the main thread: a failure here must never end the program.
        return false;
    }
}

}  // namespace xq::torvan
