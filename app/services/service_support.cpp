/*
 * Stands between the services and the connection: gates access to the client, ties continuations
 * to the lifetimes they depend on, reduces caught exceptions to status codes and writes node ids
 * for results.
 */
#include "services/service_support.hpp"

#include <stdexcept>
#include <string>
#include <utility>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/display_text.hpp"
#include "datatype/value_json.hpp"
#include "support/caught.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::services {

bool connectionReady(ConnectionServices const& connection) {
    // The pointer, then the client behind it, then the phase: each test guards the dereference
    // that follows it.
    return connection.client != nullptr && *connection.client != nullptr && connection.phase != nullptr &&
           *connection.phase == ConnectionPhase::Connected;
}

xq::Client& connectedClient(ConnectionServices const& connection) {
    if (!connectionReady(connection)) throw OperationError(UA_STATUSCODE_BADNOTCONNECTED, "Connection is not ready");
    return **connection.client;
}

CallbackToken serviceToken(WeakAnchor const& lifetime, ConnectionServices const& connection) {
    CallbackToken token;
    // Slot 0 follows the service and slot 1 the connection, so a reply is tied to both.
    token.anchors[0] = lifetime.weak();
    if (connection.generation != nullptr) token.anchors[1] = *connection.generation;
    token.count = 2;
    return token;
}

std::uint32_t currentExceptionStatus(std::uint32_t otherwise) { return caughtError(otherwise).code(); }

std::uint32_t reportFailure(LogSink* log, char const* service, std::uint32_t otherwise) noexcept {
    // Taken before the inner try, while the operation's exception is the current one, so that a
    // failure to log can't replace the status returned below.
    xq::Error const failure = caughtError(otherwise);
    if (log != nullptr && !failure.message().empty()) {
        try {
            log->append(xq::LogLevel::Warning, xq::LogCategory::Application,
                        std::string(service) + ": " + xq::StatusCodeException(failure).what());
        } catch (...) {
            // The answer still carries the status; only the sentence is lost.
            logCaught("Services: logging an operation's failure");
        }
    }
    return failure.code();
}

std::string targetText(xq::ExpandedNodeId const& target) {
    if (target.isLocal()) return support::nodeIdText(target.nodeId);
    return target.toString().toStdString();
}

std::string prefixedNodeIdText(xq::NodeId const& id) {
    if (id.idType() == UA_NODEIDTYPE_NUMERIC) return datatype::nodeIdText(xq::native(id));
    std::string text = id.toString().toStdString();
    // rfind from position 0 is a prefix test: a text of s=Pump becomes ns=0;s=Pump, while one that
    // already starts with ns= stays as it is.
    if (id.namespaceIndex == 0 && text.rfind("ns=", 0) != 0) text.insert(0, "ns=0;");
    return text;
}

}  // namespace xq::torvan::services
