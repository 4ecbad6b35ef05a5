#pragma once
// StackReadLoad: the stack's own client connected to one server, keeping a fixed number of
// asynchronous Read requests in flight; the load the server benchmarks measure a server with.
// The requests cycle through the given slices of nodes (all of one size), one slice a request.
//
//   bench::StackReadLoad load(server.url(), {bench::valueReads(ids)}, &silentLogger, 100, 500);
//   double const seconds = load.round(4000);  // 4000 requests, 100 at a time
//
// Threads: made, driven and destroyed on one thread; round() iterates the client on it.

#include <open62541/client.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Reads of the Value attribute of the numeric nodes `ids` in namespace 1.
std::vector<UA_ReadValueId> valueReads(std::vector<std::uint32_t> const& ids);

class StackReadLoad {
public:
    // Connects to `url` logging through `logger` and warms up with one round of
    // `warmUpRequests`. Throws std::runtime_error when the client does not connect or a read
    // fails.
    StackReadLoad(std::string const& url, std::vector<std::vector<UA_ReadValueId>> slices, UA_Logger* logger,
                  int outstanding, int warmUpRequests);
    ~StackReadLoad();
    StackReadLoad(StackReadLoad const&) = delete;
    StackReadLoad& operator=(StackReadLoad const&) = delete;

    // Sends `total` requests, `outstanding` at a time; the seconds until the last reply. A
    // reply counts as failed unless it is Good and holds a value for every node of its slice;
    // throws std::runtime_error when any failed.
    double round(int total);

private:
    void sendOne();
    static void onRead(UA_Client* client, void* self, UA_UInt32 requestId, UA_ReadResponse* response);

    UA_Client* client_ = nullptr;
    std::vector<std::vector<UA_ReadValueId>> slices_;
    int outstanding_;
    std::size_t next_ = 0;
    int total_ = 0;
    int sent_ = 0;
    int done_ = 0;
    int failed_ = 0;
};

}  // namespace bench
