/*
 * Routes operations and commands to the services that carry them out and brings their answers back
 * to the window. An operation is registered with the runtime under an id and then dispatched by
 * the route of its kind; the id, not the completion, travels through the services, and completing
 * it in the runtime hands the result over. Commands carry a handle chosen by the caller and are
 * answered by deliveries, which are posted to the loop rather than made in place. The hooks built
 * here tie the connection and monitoring services to the commands and the page. Shutdown sets a
 * flag that turns later calls to execute, executeCommand and iterate into no-ops.
 */
#include "session/workbench_session.hpp"

#include <open62541/types.h>

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "connection/connection_info.hpp"
#include "mcp-monitoring/monitor.hpp"
#include "session/operation_routes.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

using Json = nlohmann::ordered_json;

// The rest of the class calls through the sink without a null check, which holds only because an
// empty pointer is replaced here. The condition is evaluated before the move, so testing and
// moving the same pointer is sound.
std::shared_ptr<LogSink> orNullSink(std::shared_ptr<LogSink> sink) {
    return sink ? std::move(sink) : std::make_shared<NullLogSink>();
}

}  // namespace

// Members are initialized in the order the class declares them, and the initializers read members
// rather than the moved-from parameters with a trailing underscore. A member passed to a later
// one, such as post, logSink or connectionSession.services, must therefore stay declared ahead of
// it. The hooks capture this while commands, declared after the services, does not exist yet, so
// none of those that use it may be called before the constructor ends.
WorkbenchSession::WorkbenchSession(DeliverFunction deliver_, PostFunction post_,
                                   ConfigureClientFunction configureClient_,
                                   std::shared_ptr<ConnectionProfileStore> profileStore,
                                   std::shared_ptr<SettingsStore> settingsStore, PostDelayedFunction postDelayed_,
                                   std::shared_ptr<LogSink> logSink_)
    : deliver(std::move(deliver_)),
      post(std::move(post_)),
      postDelayed(std::move(postDelayed_)),
      logSink(orNullSink(std::move(logSink_))),
      preferences(std::move(profileStore), std::move(settingsStore)),
      runtime(post),
      configureClient(std::move(configureClient_)),
      discoveryService(post, configureClient, logSink, preferences, runtime),
      connectionSession(post, postDelayed, configureClient, logSink, preferences, discoveryService, connectionHooks(),
                        &runtime, &schemaMetadata),
      monitoringService(
          connectionSession.services, runtime, post, [this](std::string items) { publishMonitoring(std::move(items)); },
          logSink, monitoringHooks()),
      addressSpaceService(connectionSession.services, runtime, &schemaMetadata, post, logSink),
      valueService(connectionSession.services, runtime, schemaMetadata, post, logSink),
      methodService(connectionSession.services, runtime, schemaMetadata, post, logSink),
      commands(
          connectionSession, discoveryService, preferences, *this, post, postDelayed,
          [this](Delivery delivery) { deliverOnEventLoop(std::move(delivery)); },
          [this](bool preserveSelection) { sendConnectionProfilesNotification(preserveSelection); }) {}

WorkbenchSession::~WorkbenchSession() {
    // A destructor is noexcept by default, so an exception leaving it would end the process; it is
    // logged instead. After an earlier explicit shutdown() this call returns at once.
    try {
        shutdown();
    } catch (...) {
        logCaught("WorkbenchSession: shutdown in the destructor");
    }
}

ConnectionSession::Hooks WorkbenchSession::connectionHooks() {
    ConnectionSession::Hooks hooks;
    hooks.commandCompleted = [this](std::uint64_t handle, std::uint32_t status, bool retrying) {
        // Noted at once, while the completion itself is only queued: if the command throws
        // afterwards, executeCommand asks answered() and does not send a second result.
        commands.noteAnswered(handle);
        deliverOnEventLoop(CommandCompletion{handle, status, retrying});
    };
    hooks.clientStateChanged = [this](ClientStateChanged state) {
        NotificationBatch batch;
        batch.notifications.push_back(std::move(state));
        deliverOnEventLoop(std::move(batch));
    };
    // The connection session retires the ended generation right after this hook: every
    // operation still bound to it is answered BadConnectionClosed exactly once there.
    hooks.connectionClosed = [this](std::uint32_t) { onConnectionClosed(); };
    hooks.stopActivities = [this] { commands.stopActivities(); };
    hooks.connectionLost = [this](bool retrying) { commands.connectionLost(retrying); };
    hooks.profilesChanged = [this] { sendConnectionProfilesNotification(false); };
    hooks.serviceEnd = [this] { commands.serviceEnd(); };
    hooks.connectionInfo = [this](ConnectionSnapshot snapshot) { deliverOnEventLoop(std::move(snapshot)); };
    return hooks;
}

MonitoringService::Hooks WorkbenchSession::monitoringHooks() {
    MonitoringService::Hooks hooks;
    // The monitored items of the MCP agents: their samples bypass the page.
    hooks.isImmediate = [](std::uint64_t id) { return monitoring::isAgentHandle(id); };
    hooks.sample = [this](std::uint64_t id, std::string const& sample) { commands.sample(id, sample); };
    hooks.subscriptionDeleted = [this](std::uint64_t id) { commands.subscriptionDeleted(id); };
    return hooks;
}

void WorkbenchSession::onConnectionClosed() {
    monitoringService.clear();
    // Emptied in place, not replaced: the connection session and the address-space, value and
    // method services were given this same object at construction.
    schemaMetadata.clear();
}

// The monitoring service hands over finished item texts; they reach the page as they are,
// without another parse.
void WorkbenchSession::publishMonitoring(std::string items) {
    NotificationBatch batch;
    batch.notifications.emplace_back(WrittenNotifications{std::move(items)});
    deliverOnEventLoop(std::move(batch));
}

// ---- operations ----

void WorkbenchSession::execute(OperationRequest request, std::function<void(OperationResult)> completion) {
    start(request, std::move(completion), OperationRuntime::Delivery::Posted);
}

void WorkbenchSession::executeHandingOver(OperationRequest request, std::function<void(OperationResult)> completion) {
    start(request, std::move(completion), OperationRuntime::Delivery::Immediate);
}

// The request is borrowed for the length of this call. A service that goes on working after
// dispatch returns has to keep what it needs from it.
void WorkbenchSession::start(OperationRequest const& request, std::function<void(OperationResult)> completion,
                             OperationRuntime::Delivery delivery) {
    XQ_CHECK_SEQUENCE(sequence);
    // Without a completion the operation is not run at all, not even for its side effects.
    if (shutDown || !completion) return;
    std::uint64_t const id = runtime.add(std::move(completion), delivery);
    // Id 0 means that nothing was registered, so there is no operation to dispatch or answer.
    if (id == 0) return;
    try {
        dispatch(id, request);
    } catch (...) {
        logCaught("WorkbenchSession: an operation");
        // A handler that already answered keeps its answer: a second completion is ignored.
        runtime.complete(id, OperationResult{UA_STATUSCODE_BADDECODINGERROR, nullptr});
    }
}

void WorkbenchSession::dispatch(std::uint64_t id, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence);
    // Tested before kind() is read from the request. When the call comes through start, the
    // exception ends there as BadDecodingError with a null result.
    if (!request.request) throw std::invalid_argument("Unregistered operation");
    OperationKind const kind = request.kind();
    std::optional<Route> const route = operationRoute(kind);
    if (!route) throw std::invalid_argument("Unregistered operation");
    switch (*route) {
        case Route::Discovery: return discoveryService.execute(id, request);
        case Route::AddressSpace: return addressSpaceService.execute(id, request);
        case Route::Value: return valueService.execute(id, request);
        case Route::Method: return methodService.execute(id, request);
        case Route::Monitoring: return monitoringService.execute(id, request);
        case Route::Session:
            switch (kind) {
// Expands the session's rows of operations.def into cases that pass id and request to the handler
// named in the row. A kind routed to the session without such a case reaches default and is
// answered BadServiceUnsupported below.
#define XQ_SESSION_OPERATION(kind, Name, Record, decoding, handler) XQ_OPERATION_CASE(Name, handler, id, request)
#include "requests/operations.def"
                default: break;
            }
            break;
    }
    completeOperation(id, UA_STATUSCODE_BADSERVICEUNSUPPORTED, std::string());
}

void WorkbenchSession::completeOperation(std::uint64_t id, std::uint32_t status, std::string const& resultJson) {
    // Parsed before the runtime is touched, so malformed text throws while the id can still be
    // completed with an error, as start and completeLater do.
    Json result = resultJson.empty() ? Json() : Json::parse(resultJson);
    runtime.complete(id, OperationResult{status, std::move(result)});
}

void WorkbenchSession::completeLater(std::uint64_t id, std::uint32_t status, std::string const& resultJson) noexcept {
    try {
        completeOperation(id, status, resultJson);
    } catch (...) {
        logCaught("WorkbenchSession: a late answer");
        // The fallback answer may throw too, and an exception leaving this noexcept function would
        // terminate the process.
        try {
            runtime.complete(id, OperationResult{UA_STATUSCODE_BADDECODINGERROR, nullptr});
        } catch (...) {
            logCaught("WorkbenchSession: a late answer's failure");
        }
    }
}

void WorkbenchSession::cancelPendingOperations(std::uint32_t status) { runtime.completeBound(status); }

// ---- commands and deliveries ----

void WorkbenchSession::executeCommand(std::uint64_t handle, SessionCommand const& command) {
    XQ_CHECK_SEQUENCE(sequence);
    if (shutDown) return;
    try {
        commands.execute(handle, command);
    } catch (...) {
        logCaught("WorkbenchSession: a command");
        if (!commands.answered(handle)) commands.sendCommandResult(handle, UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

void WorkbenchSession::deliverOnEventLoop(Delivery delivery) {
    // The anchor is tested before this is used, because the task can run after the session has
    // shut down or been destroyed. The lambda is mutable so that the delivery can be moved out,
    // and since std::function requires a copyable callable, Delivery has to stay copyable.
    post([this, anchor = lifetime.ref(), delivery = std::move(delivery)]() mutable {
        if (!anchor.alive()) return;
        if (deliver) deliver(std::move(delivery));
    });
}

void WorkbenchSession::sendConnectionProfilesNotification(bool preserveSelection) {
    NotificationBatch batch;
    // The profiles are read now, not when the task runs, so the page receives the list as it stood
    // at this call.
    batch.notifications.push_back(
        ProfilesChanged{Json::parse(preferences.profileStore->notificationJson()), preserveSelection});
    deliverOnEventLoop(std::move(batch));
}

// ---- the session's life ----

void WorkbenchSession::iterate() {
    XQ_CHECK_SEQUENCE(sequence);
    if (shutDown) return;
    discoveryService.iterate();
    connectionSession.iterate();
}

bool WorkbenchSession::hasActiveClient() const {
    // Waiting to reconnect counts as active even though no client need exist at that moment.
    return connectionSession.hasClient() || discoveryService.hasOpenClients() ||
           connectionSession.phase() == ConnectionSession::WaitingToReconnect;
}

std::string WorkbenchSession::applicationSettingsJson() const { return preferences.snapshotJson(); }

void WorkbenchSession::sendLog(xq::LogLevel level, xq::LogCategory category, std::string const& text) {
    logSink->append(level, category, text);
}

void WorkbenchSession::shutdown() {
    XQ_CHECK_SEQUENCE(sequence);
    if (shutDown) return;
    // Set before the teardown, so a call that re-enters during one of the steps below returns
    // early.
    shutDown = true;
    lifetime.retire();
    // Blocks until the certificate work has ended. As a started thread joins the one before it,
    // joining the last waits for the whole chain, and the members below are not torn down while
    // that work still runs.
    if (certificateThread.joinable()) certificateThread.join();
    commands.shutdown();
    // Drops every pending operation unanswered, and every answer already posted.
    runtime.shutdown();
    connectionSession.shutdown();
    discoveryService.shutdown();
    logSink->clear();
}

}  // namespace xq::torvan
