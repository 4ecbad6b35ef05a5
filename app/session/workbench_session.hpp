// WorkbenchSession: everything one window uses to talk to OPC UA servers: the connection
// form, the pending operations, the connection with its client, the discovery, address-space,
// value, method and monitoring services, the session's own operations (settings, profiles,
// start-up, connection information, performance statistics, the certificate store) and the
// command half.
//
//   WorkbenchSession session(deliver, post, bindToGtkLoop, profiles, settings, postDelayed, logSink);
//   session.execute(OperationRequest::decode(json), [](OperationResult r) { reply(r); });
//   session.executeCommand(handle, decodeCommand(kind, params));   // answered through deliver
//   session.iterate();                                            // the bridge pump, each tick
//   session.shutdown();                                           // the window group closed
//
// Every operation is answered exactly once, from a posted task on a later loop turn: by its
// service or handler, with BadNotConnected when there is no connection to send it on,
// BadConnectionClosed when the connection its request went out on closed, BadDecodingError
// with a null result when it has no route or its handler or service lets an exception out.
// Every command is answered exactly once by a CommandCompletion, also when running it throws
// (BadUnexpectedError). After shutdown() nothing is answered or delivered any more: pending
// operations and queued deliveries are dropped.
//
// Threads: every member runs on the GTK main thread; `post` must queue on that loop. Other
// threads: the certificate store's work (listings, trust, creation, validation), one request
// at a time in the order asked, each answering through `post`; and the performance run's
// client threads (they share only the run's counters).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <xq/types/sequence_checker.hpp>

#include "connection/connection_preferences.hpp"
#include "connection/connection_session.hpp"
#include "connection/log_sink.hpp"
#include "datatype/schema_metadata.hpp"
#include "discovery/discovery_service.hpp"
#include "monitoring/monitoring_service.hpp"
#include "requests/operation_runtime.hpp"
#include "requests/operation_service.hpp"
#include "requests/session_requests.hpp"
#include "services/address_space_service.hpp"
#include "services/method_service.hpp"
#include "services/value_service.hpp"
#include "session/delivery.hpp"
#include "session/session_command.hpp"
#include "session/session_commands.hpp"
#include "store/connection_profile_store.hpp"
#include "store/settings_store.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class WorkbenchSession final : public OperationService {
public:
    using DeliverFunction = std::function<void(Delivery)>;
    using PostFunction = std::function<void(std::function<void()>)>;
    using PostDelayedFunction = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using ConfigureClientFunction = std::function<void(xq::ClientConfig&)>;

    // Empty store pointers are replaced by stores in memory; an empty log sink by one that
    // discards everything. `post` must not be empty.
    WorkbenchSession(DeliverFunction deliver, PostFunction post, ConfigureClientFunction configureClient,
                     std::shared_ptr<ConnectionProfileStore> profileStore, std::shared_ptr<SettingsStore> settingsStore,
                     PostDelayedFunction postDelayed, std::shared_ptr<LogSink> logSink);
    ~WorkbenchSession() override;
    WorkbenchSession(WorkbenchSession const&) = delete;
    WorkbenchSession& operator=(WorkbenchSession const&) = delete;

    void execute(OperationRequest request, std::function<void(OperationResult)> completion) override;
    // The completion runs inside the frame that answers the operation (see OperationRuntime).
    void executeHandingOver(OperationRequest request, std::function<void(OperationResult)> completion) override;
    // Routes one registered operation; throws std::invalid_argument "Unregistered operation"
    // for a kind without a route.
    void dispatch(std::uint64_t id, OperationRequest const& request);
    // Answers an operation with `status` and the result JSON text (empty: null). Throws on a
    // malformed text, leaving the operation pending.
    void completeOperation(std::uint64_t id, std::uint32_t status, std::string const& resultJson);
    // Answers every operation waiting for the connection with `status` and a null result.
    void cancelPendingOperations(std::uint32_t status);

    void executeCommand(std::uint64_t handle, SessionCommand const& command);
    void deliverOnEventLoop(Delivery delivery);
    void sendConnectionProfilesNotification(bool preserveSelection);

    void iterate();
    bool hasActiveClient() const;
    std::string applicationSettingsJson() const;
    void sendLog(xq::LogLevel level, xq::LogCategory category, std::string const& text);
    void shutdown();

    SessionCommands& sessionCommands() { return commands; }
    ConnectionSession& connection() { return connectionSession; }
    ValueService& values() { return valueService; }

private:
    ConnectionSession::Hooks connectionHooks();
    MonitoringService::Hooks monitoringHooks();
    void publishMonitoring(std::string items);
    void onConnectionClosed();
    void start(OperationRequest const& request, std::function<void(OperationResult)> completion,
               OperationRuntime::Delivery delivery);

    // The session's own operations. Each answers exactly once through completeOperation.
    // The handlers the session's rows of operations.def name.
    void onGetApplicationSettings(std::uint64_t id, requests::GetApplicationSettings const& request);
    void onListConnectionProfiles(std::uint64_t id, requests::ListConnectionProfiles const&) {
        sendConnectionProfilesResult(id);
    }
    void sendConnectionProfilesResult(std::uint64_t id);
    void onDeleteConnectionProfile(std::uint64_t id, requests::DeleteConnectionProfile const& request);
    void onGetPerformanceStatistics(std::uint64_t id, requests::GetPerformanceStatistics const&);
    void onGetConnectionInfo(std::uint64_t id, requests::GetConnectionInfo const&);
    void onBeginApplicationStartup(std::uint64_t id, requests::BeginApplicationStartup const&);
    void onInspectPkiStore(std::uint64_t id, requests::InspectPkiStore const& request);
    void onTrustPkiCertificate(std::uint64_t id, requests::TrustPkiCertificate const& request);
    void onChoosePkiFolder(std::uint64_t id, requests::ChoosePkiFolder const&);
    void onCreatePkiCertificate(std::uint64_t id, requests::CreatePkiCertificate const& request);
    void onSelectPkiCertificate(std::uint64_t id, requests::SelectPkiCertificate const& request);
    void onValidatePkiConfiguration(std::uint64_t id, requests::ValidatePkiConfiguration const& request);
    std::string pkiFolder(std::string const& requested) const;
    // A certificate store operation's answer: its status and result text (empty: null).
    struct PkiAnswer {
        std::uint32_t status = 0;
        std::string text;
    };
    // Runs `work` on a thread of its own once the store work before it has ended; throws when
    // no thread can be started (after waiting for the one before).
    void inPkiTurn(std::function<void()> work);
    // Runs `work` in turn and answers the operation with what it gives, from a posted task; a
    // std::exception it lets out answers BadConfigurationError with {"error": its text}.
    void answerPkiInTurn(std::uint64_t id, std::function<PkiAnswer(LogSink&)> work);
    void completePkiOperation(std::uint64_t id, PkiAnswer answer) noexcept;
    // completeOperation for answers that arrive from posted tasks, where nothing may throw.
    void completeLater(std::uint64_t id, std::uint32_t status, std::string const& resultJson) noexcept;

    DeliverFunction deliver;
    PostFunction post;
    PostDelayedFunction postDelayed;
    std::shared_ptr<LogSink> logSink;
    ConnectionPreferences preferences;
    OperationRuntime runtime;
    datatype::SchemaMetadata schemaMetadata;
    ConfigureClientFunction configureClient;
    DiscoveryService discoveryService;
    ConnectionSession connectionSession;
    MonitoringService monitoringService;
    AddressSpaceService addressSpaceService;
    ValueService valueService;
    MethodService methodService;
    WeakAnchor lifetime;
    [[maybe_unused]] xq::SequenceChecker sequence;  // checked only in builds with assertions
    SessionCommands commands;
    // The last started thread of the certificate store's work; it joins the one before it.
    std::thread certificateThread;
    std::atomic<bool> certificateBusy{false};
    bool shutDown = false;
};

}  // namespace xq::torvan
