// The monitoring ticker: once a second (at once for a closed MCP session) it keeps subscribed
// sessions with an open stream alive, invalidates the monitors of quiet or closed sessions,
// deletes the shared subscription once no monitor is left and lets the host republish.
#include "mcp-monitoring/mcp_monitoring_impl.hpp"

#include "mcp/logger.hpp"
#include "mcp/server.hpp"

#include <vector>

namespace xq::torvan {

void McpMonitoring::Impl::tick() {
    for (;;) {
        std::unique_lock state(stateMutex);
        if (stopping) return;
        auto deadline = Clock::now() + std::chrono::seconds(1);
        while (closedSessions.empty() && Clock::now() < deadline) {
            wakeup.wait_until(state, deadline);
            if (stopping) return;
        }
        if (stopping) return;
        state.unlock();
        // The expiry pass holds both locks, in the order tool calls take them, so it never
        // overlaps a tool call.
        std::unique_lock operation(operationMutex);
        state.lock();
        if (stopping) return;
        try {
            expiryPass();
        } catch (std::exception const& e) {
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring ticker: ", e.what());
        } catch (...) {
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring ticker failed");
        }
        state.unlock();
        operation.unlock();
        try {
            if (changed) changed();
        } catch (std::exception const& e) {
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring state callback: ", e.what());
        } catch (...) {
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring state callback failed");
        }
    }
}

void McpMonitoring::Impl::expiryPass() {
    auto now = Clock::now();
    std::vector<monitoring::Monitor> expired;
    for (auto& [id, record] : sessions) {
        bool closed = closedSessions.count(id) != 0;
        if (!closed && record.subscribed && record.server != nullptr && record.server->notification_stream_active(id)) {
            record.lastActivity = now;
        }
        if (!closed && now - record.lastActivity < timeout) continue;
        for (auto const& [monitorId, monitor] : monitors) {
            if (monitor.session == id) expired.push_back(monitor);
        }
    }
    for (auto const& monitor : expired) {
        try {
            if (postOperation) postOperation(mcp::dump(monitor.removeOperation()));
        } catch (std::exception const& e) {
            // The item stays on the server until its subscription goes; the registry forgets it
            // either way, as a delete that was handed over reports no outcome.
            mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring could not delete a monitor: ", e.what());
        }
        if (monitors.erase(monitor.id) == 0) continue;
        handles.erase(monitor.handle);
        if (auto it = sessions.find(monitor.session); it != sessions.end()) {
            update(it->second, monitor.status("invalidated", "monitoringTimeout"));
        }
        flushLocked();
    }
    emptySubscription();
    for (auto const& id : closedSessions) sessions.erase(id);
    closedSessions.clear();
}

}  // namespace xq::torvan
