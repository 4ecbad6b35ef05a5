// What the address-space, value and method services share: the scaffold they are built on
// (ServiceBase), the connection check, the callback token of the continuation
// pattern, and the texts of node ids in results.
//
//     if (!connectionReady(connection_)) return completeOperation(id, UA_STATUSCODE_BADNOTCONNECTED, {});
//     CallbackToken const token = bindOperation(id);
//     connectedClient(connection_).readAsync(...).then([this, token, ...](auto result) { ... });
//
// GTK main thread only, like the connection view they read.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <xq/client/client.hpp>
#include <xq/types/error.hpp>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/result.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/connection_services.hpp"
#include "connection/log_sink.hpp"
#include "requests/callback_token.hpp"
#include "requests/operation_runtime.hpp"
#include "support/operation_error.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan::services {

inline constexpr std::uint32_t kGood = 0;

inline bool isBad(std::uint32_t status) { return (status & 0x80000000u) != 0; }

// The part of the address-space, value and method services that is the same in each: what
// they hold (the connection view, the runtime, the post function, the log sink, the lifetime
// anchor, the sequence checker), how an operation is bound to a token of the service's
// lifetime and the connection's generation, how a failure is answered, and how it is completed.
//
//     class ValueService : public services::ServiceBase { ... };
//     ValueService::ValueService(...) : ServiceBase(connection, runtime, std::move(post), "Value", logSink) {}
//     ValueService::~ValueService() { retire(); }
//
// GTK main thread only.
class ServiceBase {
public:
    using PostFunction = std::function<void(std::function<void()>)>;

    ServiceBase(ServiceBase const&) = delete;
    ServiceBase& operator=(ServiceBase const&) = delete;

    // Answers the operation with the status and the result JSON.
    void completeOperation(std::uint64_t operationId, std::uint32_t status, nlohmann::ordered_json value);

protected:
    // The connection view and the runtime must outlive the service. An empty `post` throws
    // std::invalid_argument("<service> service needs a post function").
    // The sentence of a failed operation goes to `logSink` (none: dropped).
    ServiceBase(ConnectionServices const& connection, OperationRuntime& runtime, PostFunction post, char const* service,
                std::shared_ptr<LogSink> logSink);
    ~ServiceBase() = default;

    // The first step of the service's destructor, before its own members go: every
    // continuation still in flight then finds its token dead, and nothing is posted any more.
    void retire();
    // The operation's token: the service's lifetime, the connection's generation and the
    // operation's own anchor.
    CallbackToken bindOperation(std::uint64_t operationId);
    // Inside a catch block: the status to answer with; the failure's sentence goes to the log.
    std::uint32_t failureStatus(std::uint32_t otherwise) noexcept;

    ConnectionServices const& connection_;
    OperationRuntime& runtime_;
    PostFunction post_;
    std::shared_ptr<LogSink> logSink_;
    WeakAnchor lifetime_;
    [[maybe_unused]] xq::SequenceChecker sequence_;  // checked only in builds with assertions

private:
    std::string label_;  // "<service> service", as failures are logged
};

// The status of a failed result: its error's code; UA_STATUSCODE_BADINVALIDSTATE should it hold a value.
template <typename T>
std::uint32_t outcomeStatus(xq::Result<T, xq::Error> const& result) {
    if (result.hasError()) return result.error().code();
    return UA_STATUSCODE_BADINVALIDSTATE;
}

// The failure to throw for a result without a value: its error as it stands, BadInvalidState
// should it hold neither.
template <typename T>
OperationError outcomeFailure(xq::Result<T, xq::Error> const& result) {
    if (result.hasError()) return OperationError(result.error());
    return OperationError(UA_STATUSCODE_BADINVALIDSTATE, "The answer holds neither a value nor an error");
}

// A client exists and the connection phase is Connected.
bool connectionReady(ConnectionServices const& connection);

// The client of a ready connection; OperationError BadNotConnected "Connection is not ready"
// otherwise. Never keep the reference across main-loop turns.
xq::Client& connectedClient(ConnectionServices const& connection);

// The two anchors of a service continuation: the service's lifetime and the connection's
// current generation. OperationRuntime::bind adds the operation's own.
CallbackToken serviceToken(WeakAnchor const& lifetime, ConnectionServices const& connection);

// The status an exception carries: an OperationError's or StatusCodeException's code, else
// `otherwise`. Call inside a catch block.
std::uint32_t currentExceptionStatus(std::uint32_t otherwise);

// The same at an operation's boundary, where the failure's sentence, if it has one, also goes
// to `log` (unless null) at Warning level as one line, "<service>: <operation> [<target>]:
// <sentence>: <status name>" (empty items left out). The answer carries the status alone.
// Call inside a catch block. Never throws.
std::uint32_t reportFailure(LogSink* log, char const* service, std::uint32_t otherwise) noexcept;

// A local target as its node id text with "ns=0;" for namespace 0, a remote one as the
// standard ExpandedNodeId text.
std::string targetText(xq::ExpandedNodeId const& target);

// The standard NodeId text with "ns=0;" in front in namespace 0 unless it begins with "ns=".
std::string prefixedNodeIdText(xq::NodeId const& id);

}  // namespace xq::torvan::services
