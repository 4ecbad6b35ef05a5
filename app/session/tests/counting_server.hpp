#pragma once
// CountingServer: the stack's server on 127.0.0.1 for the performance tests, with variables
// whose values come from a data source that counts every read by the reading session.
//
//   CountingServer server(3);                   // ns=1;i=1 .. ns=1;i=3, Int32 values
//   server.sessionNames();                      // names of the sessions reading right now
//
// Node ns=1;s=Failing answers every read with BadDeviceFailure; ns=1;s=Text holds a String.
// Threads: the server runs on a thread of its own; the queries lock the server.

#include <open62541/server.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xq::torvan::test {

class CountingServer {
public:
    explicit CountingServer(std::uint32_t variables);
    ~CountingServer();
    CountingServer(CountingServer const&) = delete;
    CountingServer& operator=(CountingServer const&) = delete;

    std::string const& url() const { return url_; }

    // Reads of the counting variables so far, over all sessions.
    std::uint64_t reads() const;
    // Blocks until the counting variables have been read `count` times in all, or `limit`
    // passed (false), woken by each read: the server's own thread sees the requests, so a
    // test learns that one reached it without turning the client's loop.
    bool waitForReads(std::uint64_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
    // Reads that asked for a source timestamp.
    std::uint64_t readsWithSourceTimestamp() const;
    // The "sessionName" of every session that has read a counting variable and is still open.
    std::vector<std::string> sessionNames();

private:
    static UA_StatusCode readValue(UA_Server* server, UA_NodeId const* sessionId, void* sessionContext,
                                   UA_NodeId const* nodeId, void* nodeContext, UA_Boolean includeSourceTimeStamp,
                                   UA_NumericRange const* range, UA_DataValue* value);

    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::atomic<bool> serving_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable readsChanged_;
    std::map<std::string, UA_NodeId> sessions_;  // by printed session id
    std::uint64_t reads_ = 0;
    std::uint64_t readsWithSourceTimestamp_ = 0;
};

}  // namespace xq::torvan::test
