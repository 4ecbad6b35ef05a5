// The MCP host's test world: an in-process OPC UA server with a small plant, a stand-in for the
// GLib main thread, and an operation service that runs the host's operations there with the
// SDK client against that server.
//
// The server (ns=2): variables Temperature (Double, read-only) and Setpoint (Double,
// writable) under Objects; a folder Plant with the objects Motor, Pump1 and Pump2; one method
// Start that both pumps reference with HasComponent; under Motor the methods Fail (answers
// BadInvalidState) and Estimate (answers Uncertain). Every write and every method call that
// reaches the server is appended to its log, and it counts the monitored items of all its
// sessions.
#pragma once

#include <open62541/server.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "requests/operation_service.hpp"

namespace xq::torvan::test {

class PlantServer {
public:
    PlantServer();
    ~PlantServer();
    PlantServer(PlantServer const&) = delete;
    PlantServer& operator=(PlantServer const&) = delete;

    std::string const& url() const { return url_; }
    // "write ns=2;s=Setpoint", "call ns=2;s=Pump1 ns=2;s=Start", ... in arrival order.
    std::vector<std::string> log() const;
    void append(std::string entry);
    // The data-change monitored items that exist on the server now, of every session.
    std::size_t monitoredItems() const { return monitoredItems_; }
    void countMonitoredItem(bool removed) { removed ? --monitoredItems_ : ++monitoredItems_; }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> monitoredItems_{0};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> log_;
};

// Runs posted tasks one after another on its own thread, as the GLib main loop would.
class MainThread {
public:
    MainThread();
    ~MainThread();
    void post(std::function<void()> task);
    // Runs `task` on the thread and waits for it.
    void run(std::function<void()> const& task);
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;
};

// The operations the host sends, answered with the SDK client on the main thread. With
// `stall` set, operations are accepted and never answered. The monitoring operations
// (subscription and data-change items by client handle) use the SDK's subscriptions, and
// every data change goes to `sample` as the session's monitoring hook would hand it on.
class PlantOperations : public OperationService {
public:
    explicit PlantOperations(std::string const& url);
    ~PlantOperations() override;
    void execute(OperationRequest request, std::function<void(OperationResult)> completion) override;

    // Main thread: lets the client take in publish responses for up to `timeoutMs`, then
    // ends the batch with `flush`.
    void pump(std::uint32_t timeoutMs);
    // Main thread: deletes every subscription and item, as a reconnect leaves the session's
    // monitoring service empty.
    void clearMonitoring();
    // Main thread: the data-change items that exist on the server.
    std::size_t monitoredItems() const;

    // Main thread only; set before the first monitoring operation.
    std::function<void(std::uint64_t, std::string const&)> sample;
    std::function<void()> flush;

    std::atomic<bool> stall{false};
    std::atomic<int> executed{0};

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace xq::torvan::test
