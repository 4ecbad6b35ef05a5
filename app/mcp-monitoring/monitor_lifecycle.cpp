// Monitor lifecycle and tool dispatch: monitor_attribute, monitor_events, update_monitoring and
// remove_monitoring on the shared subscription, through the host's operation callbacks.
#include "mcp-monitoring/mcp_monitoring_impl.hpp"
#include "mcp-monitoring/tool_error.hpp"

#include "mcp/server.hpp"

#include "mcp/logger.hpp"

#include <openssl/rand.h>

#include <optional>

#include <stdexcept>

#include <xq/types/status_code.hpp>

namespace xq::torvan {

using monitoring::Monitor;
using monitoring::MonitorAction;

namespace {

// Runs the four monitor tools against one OPC UA subscription that all sessions share. A tool call
// holds operationMutex from start to end, while stateMutex covers only the short reads and writes
// of the shared maps and is released while the server is asked. Because sessions can close or the
// connection can change during that wait, a creation or update checks the shared state again
// before it stores its result. The subscription is created with the first monitor and deleted once
// no monitor is left.
constexpr std::size_t maxMonitors = 256;

// Codes with which a server says that the item or its subscription no longer exists: a delete
// that meets them has nothing left to delete.
bool alreadyGone(std::uint32_t code) {
    // The upper 16 bits of an OPC UA status code name the condition and the lower 16 carry flags,
    // so 0x80420400 is compared as 0x80420000.
    std::uint32_t condition = code & 0xFFFF0000u;
    return condition == UA_STATUSCODE_BADMONITOREDITEMIDINVALID || condition == UA_STATUSCODE_BADSUBSCRIPTIONIDINVALID;
}

mcp::json createSubscriptionOperation() {
    mcp::json op = mcp::json::object();
    op["operation"] = "CreateSubscription";
    op["subscription"] = monitoring::subscriptionHandle;
    // In milliseconds, and only a request that the server may revise. At 500 ms, a keep-alive
    // count of 10 means a sign of life about every 5 s, and a lifetime count of 10000 about 5000 s
    // without publish requests before the server drops the subscription.
    op["requestedPublishingInterval"] = 500;
    op["requestedLifetimeCount"] = 10000;
    op["requestedMaxKeepAliveCount"] = 10;
    // Zero means no limit in OPC UA.
    op["maxNotificationsPerPublish"] = 0;
    op["publishingEnabled"] = true;
    op["priority"] = 0;
    return op;
}

std::string newMonitorId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("Cannot allocate monitor ID");
    static constexpr char digits[] = "0123456789abcdef";
    std::string id = "mon_";
    for (unsigned char byte : bytes) {
        // High half first: byte 0xA7 becomes "a7", so 16 bytes give the 32 digits after "mon_".
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

}  // namespace

McpMonitoring::Impl::json McpMonitoring::Impl::tool(mcp::server& server, std::string const& sessionId,
                                                    std::string const& name, json const& arguments) {
    if (!arguments.is_object()) throw std::invalid_argument("Expected arguments object");
    // Always taken before stateMutex. Holding it throughout keeps another tool call from changing
    // a monitor between the copy made below and the moment it is written back.
    std::lock_guard operation(operationMutex);
    {
        std::lock_guard state(stateMutex);
        if (stopping) throw std::runtime_error("Monitoring stopped");
        // Called for its effect: it throws when no record can be made for the session, so the code
        // below runs only for an accepted one.
        session(server, sessionId);
    }
    if (name == "monitor_attribute") return create(sessionId, arguments, false);
    if (name == "monitor_events") return create(sessionId, arguments, true);

    std::string id = monitoring::requiredString(arguments, "monitorId");
    // Any name other than update_monitoring that gets this far is handled as a removal.
    bool update = name == "update_monitoring";
    for (auto const& [key, value] : arguments.items()) {
        if (key != "monitorId" && !(update && key == "changes")) throw std::invalid_argument("Unknown argument");
    }
    std::optional<Monitor> copy;
    {
        std::lock_guard state(stateMutex);
        auto it = monitors.find(id);
        // A monitor of another session is treated exactly like an unknown ID. The copy lets the
        // lock go before the server is asked.
        if (it != monitors.end() && it->second.session == sessionId) copy = it->second;
    }
    if (copy) return update ? modify(sessionId, std::move(*copy), arguments) : remove(std::move(*copy));
    // An update needs an existing monitor, but removing an absent one is no error: it answers with
    // "removed" false, so a repeated removal does no harm.
    if (update) throw mcp_contract::ToolError("not_found", "Monitor not found", json::object());
    json answer = json::object();
    answer["monitorId"] = id;
    answer["removed"] = false;
    return answer;
}

std::pair<std::uint32_t, McpMonitoring::Impl::json> McpMonitoring::Impl::invokeReply(json const& operation) {
    json reply = json::parse(invokeOperation(mcp::dump(operation)));
    (void)reply.get_ref<json::object_t const&>();  // a reply that is not an object is a type error
    // A reply without serviceResult counts as success, and one without result yields an empty
    // object.
    std::uint32_t code = 0;
    if (reply.contains("serviceResult")) code = reply.at("serviceResult").get<std::uint32_t>();
    return {code, reply.contains("result") ? reply.at("result") : json::object()};
}

McpMonitoring::Impl::json McpMonitoring::Impl::invoke(json const& operation, std::string const& target) {
    auto [code, result] = invokeReply(operation);
    // Every nonzero code is thrown, not only those of bad severity. Callers that must look at the
    // code themselves use invokeReply.
    if (code != 0) throw mcp_contract::uaError(code, operation.value("operation", std::string()), target, result);
    return result;
}

McpMonitoring::Impl::json McpMonitoring::Impl::create(std::string const& sessionId, json const& arguments,
                                                      bool events) {
    json settings = monitoring::parseSettings(arguments, events);
    std::string nodeId = settings.at("nodeId").get<std::string>();
    if (!readPermitted(nodeId)) throw mcp_contract::ToolError("mcp_policy", "Read access denied", json::object());

    std::uint64_t g = 0;
    bool active = false;
    {
        std::lock_guard state(stateMutex);
        // The limit is for all sessions together.
        if (monitors.size() >= maxMonitors) throw std::runtime_error("MonitoredItem limit reached");
        // Remembered so that a connection change during the unlocked waits below shows up as a
        // different number.
        g = generation;
        active = subscriptionActive;
    }
    if (!active) {
        try {
            invoke(createSubscriptionOperation(), "");
        } catch (mcp_contract::ToolError const&) {
            throw;  // the server refused: no subscription exists
        } catch (...) {
            // No answer in time: the subscription may still be created after all. Count it as
            // existing so that no later creation reuses its handle; with no monitor on it, the
            // next ticker turn deletes it.
            std::lock_guard state(stateMutex);
            if (generation == g) subscriptionActive = true;
            throw;
        }
        std::lock_guard state(stateMutex);
        // The subscription just created belonged to the earlier connection, so subscriptionActive
        // is left as it is.
        if (generation != g) throw mcp_contract::ToolError("connection", "UA connection changed", json::object());
        subscriptionActive = true;
        if (stopping || closedSessions.count(sessionId) != 0) {
            // No monitor will follow for this session, so the new subscription is deleted again
            // unless another monitor exists.
            emptySubscription();
            throw std::runtime_error("Monitoring session stopped");
        }
    }

    Monitor monitor;
    monitor.session = sessionId;
    monitor.id = newMonitorId();
    monitor.events = events;
    monitor.settings = settings;
    {
        std::lock_guard state(stateMutex);
        monitor.handle = nextHandle++;
        bool ownsOne = false;
        for (auto const& [id, existing] : monitors) {
            if (existing.session == sessionId) {
                ownsOne = true;
                break;
            }
        }
        // Only a session's first monitor restarts its inactivity clock; further ones leave it
        // alone.
        if (!ownsOne) {
            if (auto it = sessions.find(sessionId); it != sessions.end()) it->second.lastActivity = Clock::now();
        }
        // Entered before the server is asked, so that the handle is already known if a
        // notification overtakes the reply.
        monitoring::Monitor& entry = monitors[monitor.id];
        entry = monitor;
        auto record = sessions.find(sessionId);
        // The target points into both maps. A monitor and its handle must therefore be erased
        // together, as the handler below and remove() do.
        handles[monitor.handle] = Target{&entry, record == sessions.end() ? nullptr : &record->second};
    }

    try {
        monitor.revise(invoke(monitor.operation(MonitorAction::Create), nodeId));
        std::lock_guard state(stateMutex);
        if (!stopping && closedSessions.count(sessionId) == 0 && generation == g && monitors.count(monitor.id) != 0) {
            // Assigns to the existing entry, now with the revised settings, so the pointer held in
            // handles stays valid.
            monitors[monitor.id] = monitor;
            return monitor.result();
        }
        // Leaving the try block releases stateMutex before the handler locks it again, and the
        // handler then undoes the registration.
        throw mcp_contract::ToolError("connection", "Monitor invalidated during creation", json::object());
    } catch (...) {
        std::lock_guard state(stateMutex);
        monitors.erase(monitor.id);
        handles.erase(monitor.handle);
        try {
            // The item may exist on the server even though creation failed, for instance when the
            // reply came too late, so its deletion is posted without waiting for an answer.
            if (postOperation) postOperation(mcp::dump(monitor.removeOperation()));
            emptySubscription();
        } catch (std::exception const& e) {
            mcp::logger::instance().log(mcp::log_level::error,
                                        "MCP monitoring could not clean up a monitor: ", e.what());
        }
        // Rethrows the creation error; a failed cleanup has only been logged.
        throw;
    }
}

McpMonitoring::Impl::json McpMonitoring::Impl::modify(std::string const& sessionId, Monitor monitor,
                                                      json const& arguments) {
    json changes = arguments.contains("changes") ? arguments.at("changes") : json();
    // Works on the caller's copy, so a change refused here or by the server leaves the stored
    // monitor as it was.
    MonitorAction action = monitor.applyChanges(changes);
    std::string nodeId = monitor.settings.at("nodeId").get<std::string>();
    // Asked again for every change, since the permission may differ from the one at creation.
    if (!readPermitted(nodeId)) throw mcp_contract::ToolError("mcp_policy", "Read access denied", json::object());
    monitor.revise(invoke(monitor.operation(action), nodeId));

    std::lock_guard state(stateMutex);
    if (stopping || closedSessions.count(sessionId) != 0 || monitors.count(monitor.id) == 0) {
        throw mcp_contract::ToolError("connection", "Monitor invalidated during update", json::object());
    }
    monitors[monitor.id] = monitor;
    // Every mode other than "Reporting" is announced as "disabled".
    bool reporting = monitor.settings["monitoringMode"] == "Reporting";
    if (auto it = sessions.find(monitor.session); it != sessions.end()) {
        update(it->second, monitor.status(reporting ? "reporting" : "disabled", "settingsChanged"));
    }
    // Sends the status now instead of leaving it pending until the batch fills.
    flushLocked();
    return monitor.result();
}

McpMonitoring::Impl::json McpMonitoring::Impl::remove(Monitor monitor) {
    std::string nodeId = monitor.settings.at("nodeId").get<std::string>();
    json op = monitor.removeOperation();
    auto [code, result] = invokeReply(op);
    // An item the server already dropped is removed as far as anyone can tell; refusing it
    // would leave a monitor that can never be removed.
    if (code != 0 && !alreadyGone(code)) {
        throw mcp_contract::uaError(code, op.value("operation", std::string()), nodeId, result);
    }

    std::lock_guard state(stateMutex);
    // Zero when the monitor vanished during the wait; no second status is queued then.
    if (monitors.erase(monitor.id) != 0) {
        handles.erase(monitor.handle);
        if (auto it = sessions.find(monitor.session); it != sessions.end()) {
            update(it->second, monitor.status("removed", "removedByClient"));
        }
        flushLocked();
    }
    emptySubscription();
    json answer = json::object();
    answer["monitorId"] = monitor.id;
    answer["removed"] = true;
    return answer;
}

}  // namespace xq::torvan
