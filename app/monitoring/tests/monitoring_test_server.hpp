// An in-process stack server for the monitoring tests: 127.0.0.1 on a free port, served on its
// own thread, with an Int32 and a String variable written on the server side and
// BaseEventType events from the Server object on demand.
#pragma once

#include <open62541/server.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace xq::torvan::test {

inline constexpr std::uint32_t kInt32Node = 50001;
inline constexpr std::uint32_t kStringNode = 50002;

// The monitored-item services a test can count, per session.
enum class ItemService { Create, Modify, Delete };

class MonitoringTestServer {
public:
    // `maxMonitoredItemsPerCall` 0: the server states no limit.
    explicit MonitoringTestServer(std::uint32_t maxMonitoredItemsPerCall = 0);
    ~MonitoringTestServer();
    MonitoringTestServer(MonitoringTestServer const&) = delete;
    MonitoringTestServer& operator=(MonitoringTestServer const&) = delete;

    std::string const& url() const { return url_; }
    void writeInt32(std::int32_t value);
    // The bytes as they are, valid UTF-8 or not.
    void writeString(std::string const& bytes);
    void triggerEvent(std::uint16_t severity, std::string const& message);
    // Ends every session, as a server's administrator does; the channels stay open.
    void closeSessions();
    // How many requests of `service` the server took, summed over its sessions.
    std::uint32_t requestCount(ItemService service);

private:
    // Visits the diagnostics of every session the server holds.
    void forEachSession(std::function<void(UA_SessionDiagnosticsDataType const&)> const& visit);
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace xq::torvan::test
