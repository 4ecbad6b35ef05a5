/*
 * Loads a server with asynchronous reads from one stack client and times them. round() resets the
 * counters, sends the first window and iterates the client; from there onRead checks each reply
 * and sends the next request itself, so sending goes on inside UA_Client_run_iterate. The
 * constructor connects and then uses round() as its warm-up, so slices_ and outstanding_ must be
 * set before that.
 */
#include "support/stack_read_load.hpp"

#include <open62541/client_config_default.h>
#include <open62541/client_highlevel_async.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace bench {

std::vector<UA_ReadValueId> valueReads(std::vector<std::uint32_t> const& ids) {
    std::vector<UA_ReadValueId> items(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        UA_ReadValueId_init(&items[i]);
        items[i].nodeId = UA_NODEID_NUMERIC(1, ids[i]);
        items[i].attributeId = UA_ATTRIBUTEID_VALUE;
    }
    return items;
}

StackReadLoad::StackReadLoad(std::string const& url, std::vector<std::vector<UA_ReadValueId>> slices, UA_Logger* logger,
                             int outstanding, int warmUpRequests)
    : slices_(std::move(slices)), outstanding_(outstanding) {
    if (slices_.empty()) throw std::invalid_argument("a read load needs at least one slice");
    // onRead compares each reply with the size of the first slice, which works only when the
    // slices are equally long.
    for (auto const& slice : slices_)
        if (slice.size() != slices_.front().size())
            throw std::invalid_argument("the slices of a read load differ in size");
    UA_ClientConfig config{};
    config.logging = logger;
    UA_ClientConfig_setDefault(&config);
    client_ = UA_Client_newWithConfig(&config);
    if (client_ == nullptr) throw std::runtime_error("no client");
    if (UA_Client_connect(client_, url.c_str()) != UA_STATUSCODE_GOOD) {
        UA_Client_delete(client_);
        throw std::runtime_error("client did not connect to " + url);
    }
    try {
        round(warmUpRequests);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // released here.
        UA_Client_disconnect(client_);
        UA_Client_delete(client_);
        throw;
    }
}

StackReadLoad::~StackReadLoad() {
    UA_Client_disconnect(client_);
    UA_Client_delete(client_);
}

double StackReadLoad::round(int total) {
    total_ = total;
    // next_ is left alone, so a new round carries on in the slice cycle where the last one
    // stopped.
    sent_ = done_ = failed_ = 0;
    auto const start = std::chrono::steady_clock::now();
    for (int i = 0; i < outstanding_ && sent_ < total_; ++i) sendOne();
    while (done_ < total_) {
        if (UA_Client_run_iterate(client_, 10) != UA_STATUSCODE_GOOD) throw std::runtime_error("client failed");
    }
    double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed_ != 0) throw std::runtime_error("reads failed");
    return seconds;
}

void StackReadLoad::sendOne() {
    // With three slices, successive requests take slices 0, 1, 2, 0 and so on.
    std::vector<UA_ReadValueId>& items = slices_[next_++ % slices_.size()];
    UA_ReadRequest request;
    UA_ReadRequest_init(&request);
    // The request borrows the slice's storage; clearing it would free memory the vector owns.
    request.nodesToRead = items.data();
    request.nodesToReadSize = items.size();
    ++sent_;
    if (UA_Client_sendAsyncReadRequest(client_, &request, &StackReadLoad::onRead, this, nullptr) !=
        UA_STATUSCODE_GOOD) {
        // No reply comes for a request that was not sent, so it is counted as done here.
        ++failed_;
        ++done_;
    }
}

void StackReadLoad::onRead(UA_Client*, void* self, UA_UInt32, UA_ReadResponse* response) {
    auto& load = *static_cast<StackReadLoad*>(self);
    ++load.done_;
    bool good = response != nullptr && response->responseHeader.serviceResult == UA_STATUSCODE_GOOD &&
                response->resultsSize == load.slices_.front().size();
    for (std::size_t i = 0; good && i < response->resultsSize; ++i) good = response->results[i].hasValue;
    if (!good) ++load.failed_;
    if (load.sent_ < load.total_) load.sendOne();
}

}  // namespace bench
