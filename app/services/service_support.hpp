// What the services share besides their scaffold (ServiceBase, ConnectedService): the
// connection check, the callback token of the continuation pattern, how a failure becomes
// its status, and the texts of node ids in results.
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
