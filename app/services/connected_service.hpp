// xq::torvan::services::ConnectedService: the scaffold of the services that work on the
// session's connection (address space, values, methods, monitoring): a ServiceBase with the
// connection view, and operations bound to the service's lifetime and the connection's
// generation.
//
//     class ValueService : public services::ConnectedService { ... };
//     ValueService::ValueService(...) : ConnectedService(connection, runtime, std::move(post), "Value", logSink) {}
//     ValueService::~ValueService() { retire(); }
//
//     if (!connected()) return completeOperation(id, UA_STATUSCODE_BADNOTCONNECTED, {});
//     CallbackToken const token = bindOperation(id);
//
// GTK main thread only, like the connection view it reads.
#pragma once

#include <cstdint>
#include <memory>

#include "connection/connection_services.hpp"
#include "requests/callback_token.hpp"
#include "services/service_base.hpp"
#include "services/service_support.hpp"

namespace xq::torvan::services {

class ConnectedService : public ServiceBase {
protected:
    // The connection view and the runtime must outlive the service; otherwise as ServiceBase.
    ConnectedService(ConnectionServices const& connection, OperationRuntime& runtime, PostFunction post,
                     char const* service, std::shared_ptr<LogSink> logSink)
        : ServiceBase(runtime, std::move(post), service, std::move(logSink)), connection_(connection) {}
    ~ConnectedService() = default;

    // A client exists and the connection phase is Connected.
    bool connected() const { return connectionReady(connection_); }
    // The service's lifetime and the connection's current generation, as serviceToken().
    CallbackToken serviceToken() const { return services::serviceToken(lifetime_, connection_); }
    // The operation's token: the service's lifetime, the connection's generation and the
    // operation's own anchor.
    CallbackToken bindOperation(std::uint64_t operationId) {
        XQ_CHECK_SEQUENCE(sequence_);
        return runtime_.bind(operationId, serviceToken());
    }

    ConnectionServices const& connection_;
};

}  // namespace xq::torvan::services
