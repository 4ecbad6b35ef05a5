// The road every discovery operation takes once its request is checked: the open-client
// limit, the client and its connection phase, the request, the response taken apart into
// records, and the posted delivery that closes the client and answers. Private to the
// discovery service's sources.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include <xq/types/status_code_exception.hpp>

#include "discovery/discovery_service.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {

namespace discovery_status {

// Good and its sub-codes; uncertain and bad are not.
inline bool isGood(std::uint32_t status) { return (status >> 30) == 0; }
}  // namespace discovery_status

// The stack's application description as an entry: texts copied, the name split into text
// and locale, the application type named.
DiscoveryService::ApplicationEntry applicationEntryOf(xq::ApplicationDescription const& description);

// The list's texts, in order.
std::vector<std::string> textsOf(requests::StringList const& list);

template <class Response, class Outcome>
struct DiscoveryService::Road {
    std::string endpointUrl;
    // Builds the client's configuration (may throw).
    std::function<xq::ClientConfig()> configure;
    // Sends the discovery request on the connected client (may throw).
    std::function<xq::AsyncResult<Response, xq::Error>(xq::Client&)> send;
    // Takes a response apart into the records the result writer needs.
    std::function<Outcome(Response const&)> convert;
    // Answers the operation once its client was found open and closed. `outcome` is null
    // when no response arrived.
    std::function<void(std::uint64_t clientId, std::uint32_t status, Outcome const* outcome)> deliver;
};

template <class Response, class Outcome>
void DiscoveryService::start(std::uint64_t operationId, Road<Response, Outcome> road) {
    using namespace discovery_status;
    using ResultType = xq::Result<Response, xq::Error>;
    if (clients.size() >= kOpenClientLimit) {
        fail(operationId, UA_STATUSCODE_BADTOOMANYOPERATIONS);
        return;
    }
    auto const shared = std::make_shared<Road<Response, Outcome>>(std::move(road));
    AnchorRef const anchor = lifetime_.ref();
    std::uint64_t clientId = 0;
    try {
        clientId = openClient(operationId, shared->endpointUrl, shared->configure());

        // Runs inside the client's callbacks: it only takes the response apart and posts the
        // delivery, which closes the client outside them.
        auto handle = [this, anchor, clientId, operationId, shared](ResultType result) {
            if (!anchor.alive()) return;
            std::uint32_t status = 0;
            std::shared_ptr<Outcome> outcome;
            if (result.hasError()) {
                status = static_cast<std::uint32_t>(result.error().code());
            } else if (!result.hasValue()) {
                status = UA_STATUSCODE_BADINVALIDSTATE;
            } else {
                status = static_cast<std::uint32_t>(result.value().responseHeader.serviceResult);
                try {
                    outcome = std::make_shared<Outcome>(shared->convert(result.value()));
                } catch (...) {
                    status = UA_STATUSCODE_BADOUTOFMEMORY;
                    outcome.reset();
                }
            }
            try {
                post_([this, anchor, clientId, operationId, shared, status, outcome] {
                    if (!anchor.alive()) return;
                    try {
                        if (!closeClient(clientId)) return;
                        shared->deliver(clientId, status, outcome.get());
                    } catch (std::exception const& e) {
                        logSink_->append(xq::LogLevel::Error, xq::LogCategory::Application,
                                         std::string("Discovery: ") + e.what());
                        fail(operationId, UA_STATUSCODE_BADUNEXPECTEDERROR);
                    } catch (...) {
                        fail(operationId, UA_STATUSCODE_BADUNEXPECTEDERROR);
                    }
                });
            } catch (...) {
                // Inside the stack's iteration: a delivery that cannot be posted is lost; the
                // client stays open until shutdown and the operation unanswered.
                logCaught("DiscoveryService: posting a discovery answer");
            }
        };

        connectDiscovery(clientId, [this, anchor, clientId, shared, handle](xq::StatusCode connected) {
            if (connected.isBad()) {
                handle(ResultType(connected));
                return;
            }
            try {
                if (!anchor.alive()) throw OperationError(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, std::string());
                shared->send(client(clientId)).then(handle);
            } catch (xq::StatusCodeException const& e) {
                handle(ResultType(e.code()));
            } catch (...) {
                handle(ResultType(xq::StatusCode(UA_STATUSCODE_BADUNEXPECTEDERROR)));
            }
        });
    } catch (xq::StatusCodeException const& e) {
        if (clientId != 0) closeClient(clientId);
        if (!e.message().empty())
            logSink_->append(xq::LogLevel::Error, xq::LogCategory::Application, "Discovery: " + e.message());
        fail(operationId, static_cast<std::uint32_t>(e.code()));
    } catch (std::exception const& e) {
        if (clientId != 0) closeClient(clientId);
        logSink_->append(xq::LogLevel::Error, xq::LogCategory::Application, std::string("Discovery: ") + e.what());
        fail(operationId, UA_STATUSCODE_BADUNEXPECTEDERROR);
    } catch (...) {
        if (clientId != 0) closeClient(clientId);
        fail(operationId, UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

}  // namespace xq::torvan
