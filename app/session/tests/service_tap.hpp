#pragma once
// ServiceTap: a TCP relay on 127.0.0.1 in front of a server that decodes every request its
// clients send (unsecured channels only), so a test sees exactly what went over the wire.
//
//   ServiceTap tap(server.url());
//   xq::Client client(tap.url().c_str());       // talks to the server through the tap
//   tap.requests();                             // {"ReadRequest": 120, "CreateSessionRequest": 1, ...}
//
// Threads: one acceptor thread and two relay threads per connection; the queries lock.

#include <open62541/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace xq::torvan::test {

class ServiceTap {
public:
    explicit ServiceTap(std::string const& serverUrl);
    ~ServiceTap();
    ServiceTap(ServiceTap const&) = delete;
    ServiceTap& operator=(ServiceTap const&) = delete;

    std::string const& url() const { return url_; }

    // Requests by the name of their type, e.g. "ReadRequest".
    std::map<std::string, std::uint64_t> requests() const;
    // The session names of the CreateSession requests.
    std::vector<std::string> sessionNames() const;
    // Read requests whose maxAge, timestampsToReturn or any attribute differed from
    // maxAge 0, Neither and Value, or that carried an index range or data encoding.
    std::uint64_t otherReads() const;
    // How often each node was read, by its printed NodeId ("ns=1;i=2").
    std::map<std::string, std::uint64_t> readNodes() const;

private:
    void accept();
    void relay(int from, int to, bool clientToServer);
    void inspect(std::vector<std::uint8_t>& pending);
    void decode(UA_NodeId const& typeId, UA_ByteString body);

    std::string url_;
    std::uint16_t serverPort_ = 0;
    int listener_ = -1;
    std::atomic<bool> running_{true};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<std::thread> relays_;
    std::vector<int> sockets_;
    std::map<std::string, std::uint64_t> requests_;
    std::vector<std::string> sessionNames_;
    std::uint64_t otherReads_ = 0;
    std::map<std::string, std::uint64_t> readNodes_;
};

}  // namespace xq::torvan::test
