// McpMonitoring: lets AI agents watch the connected OPC UA server through MCP. Agents create
// monitors (data-change and event monitored items owned by their MCP session) with four tools
// and collect what the monitors deliver by reading the resource "opcua://monitoring", a log of
// numbered batches; a subscribed client is told of every new batch with
// "notifications/resources/updated".
//
// The monitoring service plugs in through two contracts, both JSON texts:
//  - outgoing operations: `invokeOperation` runs one operation of the workbench session and
//    returns its reply {"serviceResult": status, "result": JSON}; `postOperation` hands one over
//    without waiting. The operations are "CreateSubscription" and "DeleteSubscriptions" for the
//    shared subscription (client handle 2^48), "CreateMonitoredItems", "ModifyMonitoredItems",
//    "SetMonitoringMode", "DeleteMonitoredItems" for data changes and
//    "CreateEventMonitoredItem", "ModifyEventMonitoredItem", "SetEventMonitoringMode",
//    "DeleteEventMonitoredItem" for events, on monitored items with client handles in
//    (2^48, 2^49);
//  - incoming deliveries: the service hands every data change or event of an item in that range
//    to `sample` ({"type":"attribute","dataValue":...} or {"type":"event","fields":[...]}),
//    ends each notification batch with `flush`, and reports a lost connection or shared
//    subscription with `lost`.
//
//     McpMonitoring monitoring(invoke, post, readPermitted, changed, std::chrono::milliseconds(60000));
//     monitoring.attach(server, true);               // before server.start()
//     monitoring.sample(handle, sampleText);         // GLib thread, per data change or event
//     monitoring.flush();                            // GLib thread, end of a notification batch
//     monitoring.stop();                             // before the servers are destroyed
//
// Threads: tool and resource handlers run on the MCP server's threads; `sample`, `flush` and
// `lost` on the thread that runs the OPC UA client (the GLib main thread) and never throw;
// a ticker thread expires quiet sessions once a second. `invokeOperation` is never called
// while the state lock is held, so the GLib thread can always deliver meanwhile. Lock order:
// the operation lock, the state lock, then the MCP server's own lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mcp {
class server;
}

namespace xq::torvan {

class McpMonitoring {
public:
    using InvokeOperation = std::function<std::string(std::string const& operation)>;
    using PostOperation = std::function<std::string(std::string const& operation)>;
    using ReadPermitted = std::function<bool(std::string const& nodeId)>;
    using Changed = std::function<void()>;

    // `timeout`: how long a session may stay silent before its monitors are invalidated
    // (the host gives 60000 ms). Starts the ticker thread.
    McpMonitoring(InvokeOperation invokeOperation, PostOperation postOperation, ReadPermitted readPermitted,
                  Changed changed, std::chrono::milliseconds timeout);
    ~McpMonitoring();
    McpMonitoring(McpMonitoring const&) = delete;
    McpMonitoring& operator=(McpMonitoring const&) = delete;

    // Offers the four tools and the resource on `server` (nothing when `enabled` is false).
    // Several servers may share one McpMonitoring.
    void attach(mcp::server& server, bool enabled);

    // False for a handle outside [2^48, 2^49): the sample is the UI's. True otherwise, whether
    // the sample was used or dropped; an unusable sample becomes a gap in its monitor's log.
    bool sample(std::uint64_t handle, std::string const& text) noexcept;
    // Cuts the pending updates of every session into a batch.
    void flush() noexcept;
    // "uaDisconnected" or "subscriptionLost": invalidates every monitor.
    void lost(std::string const& reason) noexcept;
    // {"uaSubscriptions","uaMonitoredItems","monitoringSessions","monitoringStreams",
    //  "monitoringGaps","monitoringBatchesSent"}
    std::string counters() const;
    // Ends the ticker, drops every monitor and session and deletes the shared subscription.
    // Safe to call twice.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace xq::torvan
