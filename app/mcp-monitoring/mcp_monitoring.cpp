// The public face of MCP monitoring: construction, attaching to MCP servers (tools, resource
// methods, session clean-up), the deliveries of the monitoring service, counters and stopping.
#include "mcp-monitoring/mcp_monitoring.hpp"

#include "mcp-monitoring/mcp_monitoring_impl.hpp"
#include "mcp-monitoring/monitoring_tool_definitions.hpp"
#include "mcp-monitoring/sample_text.hpp"
#include "mcp-monitoring/tool_description.hpp"
#include "mcp-monitoring/tool_error.hpp"
#include "mcp-monitoring/tool_schema.hpp"

#include "mcp/logger.hpp"
#include "mcp/server.hpp"

#include <stdexcept>

namespace xq::torvan {

using json = mcp::json;

namespace {

// Split in two because the resources/list handler puts a generated example log between the halves;
// this one therefore ends in an open sentence.
constexpr char kResourceDescription[] =
    "Session monitoring log of retained batches. Subscribe once on the existing SSE connection, then read on "
    "updates; deduplicate by sequence. If your processed sequence is below evictedThroughSequence, report a gap. "
    "receivedAt is application receipt time; DataValues preserve UA quality and source/server timestamps. Without "
    "active subscribed SSE, read within 60 seconds to keep monitors active. UA connection loss invalidates monitor "
    "IDs. Standard notifications carry the resource URI, not measurements. resources/read returns contents[].text; "
    "parse that string as JSON. Example decoded log: ";
constexpr char kResourceDescriptionEnd[] =
    "\nWith cursor=0, process batch 1 and advance to 1. Reading the same log again produces no new updates. With "
    "cursor=0 and evictedThroughSequence=1, report a gap before processing any retained batches above 1.";

void log(char const* what, char const* detail) {
    mcp::logger::instance().log(mcp::log_level::error, "MCP monitoring: ", what, ": ", detail);
}

// Builds the tool result for an error and copies the target's id from the call into it, so the
// agent can tell which node, method or monitor failed. Arguments {"nodeId":"i=85"} add nodeId
// "i=85" unless the error already names one; values that are not strings are left out.
json failure(json const& arguments, json error) {
    for (char const* key : {"nodeId", "methodId", "monitorId"}) {
        if (error.contains(key) || !arguments.is_object()) continue;
        auto it = arguments.find(key);
        if (it != arguments.end() && it->is_string()) error[key] = *it;
    }
    return mcp_contract::result(json{{"error", std::move(error)}}, true);
}

json plainError(char const* category, std::string const& toolName, char const* message) {
    json error = json::object();
    error["category"] = category;
    error["operation"] = toolName;
    error["message"] = message;
    return error;
}

// Runs one tool call and turns each std::exception into an error result. The specific handlers
// stand before the std::exception one, which would otherwise take their cases and report them as
// "internal".
json callTool(std::weak_ptr<McpMonitoring::Impl> const& weak, mcp::server& server, std::string const& sessionId,
              std::string const& toolName, json const& arguments) {
    try {
        // The locked pointer keeps the state alive until the tool returns, even if the owner is
        // destroyed meanwhile. Throwing inside the try makes a vanished owner an "internal" error
        // result.
        auto impl = weak.lock();
        if (!impl) throw std::runtime_error("Monitoring stopped");
        return mcp_contract::result(impl->tool(server, sessionId, toolName, arguments), false);
    } catch (mcp_contract::ToolError const& e) {
        json error = e.error;
        // "operation" is to name the tool the agent called, so a different name found there moves
        // to "uaOperation" first. An error from "CreateMonitoredItems" under monitor_attribute
        // ends with both names.
        if (auto it = error.find("operation"); it != error.end() && *it != toolName) error["uaOperation"] = *it;
        error["operation"] = toolName;
        return failure(arguments, std::move(error));
    } catch (std::invalid_argument const& e) {
        return failure(arguments, plainError("invalid_arguments", toolName, e.what()));
    } catch (nlohmann::json::exception const& e) {
        // A missing key or a wrong JSON type met while the tool runs is put down to the arguments.
        return failure(arguments, plainError("invalid_arguments", toolName, e.what()));
    } catch (std::exception const& e) {
        return failure(arguments, plainError("internal", toolName, e.what()));
    }
}

bool isOverflowEventType(json const& value) {
    if (!value.is_object()) return false;
    auto it = value.find("Value");
    // Two spellings of the same node id: namespace 0 may be left out or written.
    return it != value.end() && (*it == "i=3035" || *it == "ns=0;i=3035");
}

}  // namespace

McpMonitoring::McpMonitoring(InvokeOperation invokeOperation, PostOperation postOperation, ReadPermitted readPermitted,
                             Changed changed, std::chrono::milliseconds timeout)
    : impl_(std::make_shared<Impl>(std::move(invokeOperation), std::move(postOperation), std::move(readPermitted),
                                   std::move(changed), timeout)) {
    Impl* impl = impl_.get();
    // The thread takes a plain pointer because a shared one would let the ticker keep its own
    // state alive. It stays valid since the destructor calls stop(), which joins the thread before
    // impl_ is released. Exceptions are caught here because one leaving a thread function
    // terminates the process; after a catch the ticker does not run again.
    impl->thread = std::thread([impl] {
        try {
            impl->tick();
        } catch (std::exception const& e) {
            log("ticker ended", e.what());
        } catch (...) {
            log("ticker ended", "unknown failure");
        }
    });
}

McpMonitoring::~McpMonitoring() { stop(); }

void McpMonitoring::attach(mcp::server& server, bool enabled) {
    if (!enabled) return;
    json capabilities = json::object();
    capabilities["tools"] = json::object();
    capabilities["resources"] = json{{"subscribe", true}};
    capabilities["experimental"] = json{{"opcuaMonitoring", json{{"version", 1}}}};
    server.set_capabilities(capabilities);

    // The handlers stored in the server may outlive this object. Holding the state weakly lets
    // them notice that and fail, where a shared pointer would keep it alive for as long as the
    // server exists.
    std::weak_ptr<Impl> weak = impl_;
    mcp::server* target = &server;
    for (char const* name : {"monitor_attribute", "monitor_events", "update_monitoring", "remove_monitoring"}) {
        std::string toolName = name;
        server.register_tool(monitoring::toolDefinition(toolName),
                             [weak, target, toolName](json const& arguments, std::string const& sessionId) {
                                 return callTool(weak, *target, sessionId, toolName, arguments);
                             });
    }
    // The listing is the same for all sessions and needs no monitoring state, so this handler
    // captures nothing.
    server.register_method("resources/list", [](json const&, std::string const&) {
        json entry = json::object();
        entry["uri"] = "opcua://monitoring";
        entry["name"] = "monitoring";
        entry["title"] = "OPC UA monitoring";
        entry["mimeType"] = "application/json";
        entry["description"] = std::string(kResourceDescription) + mcp::dump(mcp_description::monitoringExample()) +
                               kResourceDescriptionEnd;
        return json{{"resources", json::array({std::move(entry)})}};
    });
    for (char const* name : {"resources/read", "resources/subscribe", "resources/unsubscribe"}) {
        std::string method = name;
        server.register_method(method, [weak, target, method](json const& params, std::string const& sessionId) {
            auto impl = weak.lock();
            // Unlike in callTool, the exception leaves the handler here: these are protocol
            // methods, and their failures are not tool results.
            if (!impl) throw std::runtime_error("Monitoring stopped");
            return impl->resource(*target, method, params, sessionId);
        });
    }
    // Marks the session as closed and cuts its link to the server; its monitors and its record
    // stay in place for the ticker to deal with.
    server.register_session_cleanup("monitoring", [weak](std::string const& sessionId) {
        auto impl = weak.lock();
        if (!impl) return;
        {
            std::lock_guard state(impl->stateMutex);
            impl->closedSessions.insert(sessionId);
            // The server has forgotten the session and may be destroyed before the ticker's
            // next turn: nothing may reach it through this record any more.
            if (auto it = impl->sessions.find(sessionId); it != impl->sessions.end()) {
                it->second.server = nullptr;
                it->second.subscribed = false;
            }
        }
        // Notified after the lock is released, so the woken ticker does not block on it at once.
        impl->wakeup.notify_all();
    });
}

bool McpMonitoring::sample(std::uint64_t handle, std::string const& text) noexcept {
    // Decided before locking, so samples meant for the UI never wait for the monitoring state.
    if (!monitoring::isAgentHandle(handle)) return false;
    try {
        std::lock_guard state(impl_->stateMutex);
        auto owner = impl_->handles.find(handle);
        // An agent handle without a monitor, such as a late sample for one just removed, still
        // returns true: the caller must not take it for a UI sample.
        if (owner == impl_->handles.end() || owner->second.session == nullptr) return true;
        monitoring::Monitor const& monitor = *owner->second.monitor;
        Impl::Session& record = *owner->second.session;
        // The inner try exists because only here is the session known in which the gap can be
        // recorded; failures outside it can merely be logged.
        try {
            impl_->sampleLocked(monitor, record, text);
        } catch (std::exception const& e) {
            // Samples never fail their caller (the stack's callback on the GLib thread): the
            // agent reads a gap where the sample would have been.
            log("dropped a sample", e.what());
            impl_->recordDeliveryGap(record, monitor.id);
        }
    } catch (std::exception const& e) {
        log("dropped a sample", e.what());
    } catch (...) {
        log("dropped a sample", "unknown failure");
    }
    return true;
}

// Turns one sample into a pending update of its session and records a gap when the server's queue
// overflowed. Text in the known attribute form is copied without parsing; anything else is parsed,
// checked and rebuilt. Whatever it throws, sample() turns into a delivery gap.
void McpMonitoring::Impl::sampleLocked(monitoring::Monitor const& monitor, Session& record, std::string const& text) {
    // A data change in the writer's own form goes into the batch as it came, written straight
    // into the pending updates.
    if (auto overflow = monitoring::attributeSampleOverflow(text, monitor.id)) {
        // The length is needed before writing, to make room, and must equal what
        // appendAttributeUpdate writes, or pendingBytes no longer matches the text in pending.
        std::size_t const length = monitoring::attributeUpdateSize(text, monitor.id);
        if (openUpdate(record, length)) {
            monitoring::appendAttributeUpdate(record.pending, text, monitor.id);
            counted(record, length);
        } else {
            // Longer than a batch may be: queue() gets the whole text and puts a gap in its place.
            std::string update;
            monitoring::appendAttributeUpdate(update, text, monitor.id);
            queue(record, update, monitor.id);
        }
        // The value that carries the overflow mark is itself delivered, so its gap follows it, as
        // on the parsed path below.
        if (*overflow) recordGap(record, "opcua", "uaQueueOverflow", monitor.id);
        return;
    }
    json sample = json::parse(text);
    if (!sample.is_object()) throw std::invalid_argument("Malformed monitoring sample");
    auto type = sample.find("type");
    bool attribute = type != sample.end() && *type == "attribute";
    bool event = type != sample.end() && *type == "event";
    if ((!attribute && !event) || (attribute && !sample.contains("dataValue"))) {
        throw std::invalid_argument("Malformed monitoring sample");
    }
    sample["monitorId"] = monitor.id;
    if (event) {
        auto values = sample.find("fields");
        if (values == sample.end() || !values->is_array()) throw std::invalid_argument("Malformed monitoring sample");
        // Names sent along with the sample win over the settings, which may have been modified
        // since the event was selected.
        json names = sample.contains("fieldNames") ? sample.at("fieldNames") : monitor.settings.at("selectFields");
        if (!names.is_array()) throw std::invalid_argument("Malformed monitoring sample");
        // Names and values are paired by position, so with unequal counts values could end up
        // under the wrong path; the event becomes a gap instead.
        if (names.size() != values->size()) throw std::runtime_error("Event field count mismatch");
        json fields = json::array();
        bool overflow = false;
        for (std::size_t i = 0; i < names.size(); ++i) {
            json field = json::object();
            field["path"] = names[i].get<std::string>();
            // Each value is carried as JSON text inside a string, so the number 500 becomes "500"
            // and a reader has to parse it again.
            field["valueJson"] = mcp::dump((*values)[i]);
            if (names[i] == "/EventType" && isOverflowEventType((*values)[i])) overflow = true;
            fields.push_back(std::move(field));
        }
        // values points into sample, so the old array is replaced after the loop has read it for
        // the last time.
        sample["fields"] = std::move(fields);
        sample.erase("fieldNames");
        // An overflow event stands for the events the server dropped before it, so its gap
        // comes first.
        if (overflow) recordGap(record, "opcua", "uaQueueOverflow", monitor.id);
        update(record, sample);
        return;
    }
    bool overflow = false;
    json const& dataValue = sample.at("dataValue");
    if (dataValue.is_object()) {
        auto status = dataValue.find("Status");
        if (status != dataValue.end() && status->is_object()) {
            auto code = status->find("Code");
            // Bit 0x80 of the status code marks an overflow: code 1152 (0x480) has it, code 0 does
            // not. Codes with the top bit set do not fit a signed 32-bit integer, hence the wide
            // type. A code that is no number throws here, before the update is queued.
            if (code != status->end()) overflow = (code->get<std::uint64_t>() & 0x80u) != 0;
        }
    }
    update(record, sample);
    if (overflow) recordGap(record, "opcua", "uaQueueOverflow", monitor.id);
}

void McpMonitoring::flush() noexcept {
    try {
        std::lock_guard state(impl_->stateMutex);
        impl_->flushLocked();
    } catch (std::exception const& e) {
        log("flush failed", e.what());
    } catch (...) {
        log("flush failed", "unknown failure");
    }
}

void McpMonitoring::lost(std::string const& reason) noexcept {
    try {
        std::lock_guard state(impl_->stateMutex);
        impl_->lostLocked(reason);
    } catch (std::exception const& e) {
        log("connection loss", e.what());
    } catch (...) {
        log("connection loss", "unknown failure");
    }
}

void McpMonitoring::Impl::lostLocked(std::string const& reason) {
    // Losing a subscription that is not active, or that has no monitors, changes nothing. A
    // disconnect always goes on, so the generation rises even without monitors.
    if (reason == "subscriptionLost" && (!subscriptionActive || monitors.empty())) return;
    ++generation;
    // Copied because the loop erases from monitors and still needs each one's id, handle and
    // session afterwards.
    std::vector<monitoring::Monitor> lostMonitors;
    for (auto const& [id, monitor] : monitors) lostMonitors.push_back(monitor);
    char const* gapReason = reason == "uaDisconnected" ? "uaConnectionLost" : "uaSubscriptionLost";
    for (auto const& monitor : lostMonitors) {
        // Unregister first: whatever fails below, no sample may reach a monitor whose item is gone.
        bool registered = monitors.erase(monitor.id) != 0;
        // The handle entry points at the monitor just erased; the lock held throughout keeps
        // sample() from following it in between.
        if (registered) handles.erase(monitor.handle);
        auto record = sessions.find(monitor.session);
        if (record == sessions.end()) continue;
        try {
            recordGap(record->second, "opcua", gapReason, monitor.id);
            if (registered) {
                update(record->second, monitor.status("invalidated", reason.c_str()));
                // Cut after each monitor, so what was recorded for earlier ones is already in a
                // batch if a later one fails.
                flushLocked();
            }
        } catch (std::exception const& e) {
            log("connection loss", e.what());
            recordDeliveryGap(record->second, monitor.id);
        }
    }
    subscriptionActive = false;
}

std::string McpMonitoring::counters() const {
    std::lock_guard state(impl_->stateMutex);
    std::uint64_t streams = 0;
    for (auto const& [id, record] : impl_->sessions) {
        // The null check has to come before the call, because a closed session keeps its record
        // with the server pointer cleared. Asking the server under the state lock follows the lock
        // order.
        if (record.subscribed && record.server != nullptr && record.server->notification_stream_active(id)) ++streams;
    }
    json out = json::object();
    out["uaSubscriptions"] = impl_->subscriptionActive ? 1 : 0;
    out["uaMonitoredItems"] = impl_->monitors.size();
    out["monitoringSessions"] = impl_->sessions.size();
    out["monitoringStreams"] = streams;
    out["monitoringGaps"] = impl_->gaps;
    out["monitoringBatchesSent"] = impl_->batchesSent;
    return mcp::dump(out);
}

void McpMonitoring::stop() {
    Impl& impl = *impl_;
    {
        std::lock_guard state(impl.stateMutex);
        // Set under the lock, so the ticker cannot miss the wakeup between testing the flag and
        // starting to wait.
        impl.stopping = true;
    }
    impl.wakeup.notify_all();
    // Joined before either lock is taken: a ticker turn waiting for one of them would never end
    // otherwise. A second call finds nothing to join, and a thread that joined itself would get an
    // exception.
    if (impl.thread.joinable() && impl.thread.get_id() != std::this_thread::get_id()) impl.thread.join();
    std::lock_guard operation(impl.operationMutex);
    std::lock_guard state(impl.stateMutex);
    impl.monitors.clear();
    impl.handles.clear();
    // A failure to delete the subscription is logged, so that the sessions are still cleared
    // below.
    try {
        impl.emptySubscription();
    } catch (std::exception const& e) {
        log("could not delete the shared subscription", e.what());
    }
    impl.sessions.clear();
}

}  // namespace xq::torvan
