// SessionCommands: the command half of a workbench session. It runs every decoded bridge
// command and answers each with one CommandCompletion, except "connect" and "disconnect",
// which the connection session answers itself.
//
//   SessionCommands commands(connection, discovery, preferences, session, post,
//                            [&](Delivery d) { session.deliverOnEventLoop(std::move(d)); },
//                            [&](bool keep) { session.sendConnectionProfilesNotification(keep); });
//   commands.execute(handle, decodeCommand(kind, params));   // answered through `deliver`
//
// It owns the session's MCP host, its performance run and its information-model export (one
// at a time, on the session's own client; see session_export.cpp) and publishes the
// notifications a command causes (application settings, MCP state and history, simulation
// state, export progress). The MCP host's tool calls enter the owning session as ordinary
// operations; the session's connection and monitoring events reach the host through the event
// entries. Nothing is reported as started that did not.
//
// Threads: every member runs on the GTK main thread. Only the performance run's counters are
// shared with its client threads; the MCP host's worker threads and the export's save thread
// only post through `post`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connection/connection_preferences.hpp"
#include "connection/connection_session.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_value.hpp"
#include "discovery/discovery_service.hpp"
#include "model-export/save_thread.hpp"
#include "requests/operation_service.hpp"
#include "session/delivery.hpp"
#include "session/performance_commands.hpp"
#include "session/session_command.hpp"
#include "session/simulation_services.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class McpHost;
class SessionCommands {
public:
    using PostFunction = std::function<void(std::function<void()>)>;
    using PostDelayedFunction = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using DeliverFunction = std::function<void(Delivery)>;
    using ProfilesChangedFunction = std::function<void(bool preserveSelection)>;
    using ChooseDirectory = std::function<void(std::string const& title, std::function<void(std::string)> done)>;
    using RevealDirectory = std::function<void(std::string const& path)>;

    SessionCommands(ConnectionSession& connection, DiscoveryService& discovery, ConnectionPreferences& preferences,
                    OperationService& owner, PostFunction post, PostDelayedFunction postDelayed,
                    DeliverFunction deliver, ProfilesChangedFunction profilesChanged);
    ~SessionCommands();
    SessionCommands(SessionCommands const&) = delete;
    SessionCommands& operator=(SessionCommands const&) = delete;

    // Runs one command. Its answer goes out through `deliver` (or the connection session).
    void execute(std::uint64_t handle, SessionCommand const& command);
    void sendCommandResult(std::uint64_t handle, std::uint32_t status);
    void deliverOnEventLoop(Delivery delivery);

    // Whether `handle` has been answered since execute() began with it; the session uses it
    // to answer a command whose execution threw, and only then.
    bool answered(std::uint64_t handle) const { return handle == currentHandle_ && currentAnswered_; }
    // The connection session answered `handle` (connect and disconnect).
    void noteAnswered(std::uint64_t handle);

    std::uint32_t startPerformance(std::uint64_t handle, StartPerformanceCommand const& command);
    std::string performanceStatistics() const;

    void setDirectoryServices(ChooseDirectory choose, RevealDirectory reveal);
    ChooseDirectory const& directoryChooser() const { return chooseDirectory_; }
    void setSimulationServices(SimulationServices simulation);

    void exportInformationModel(std::uint64_t handle, json::Value const& params);
    void revealInformationModelExport(std::uint64_t handle, json::Value const& params);
    void cancelInformationModelExport();

    // Event entries, called from the session's hooks.
    void stopActivities();
    void connectionLost(bool retrying);
    void serviceEnd();
    // True when the MCP host took the sample (its handle is one of the agents' items).
    bool sample(std::uint64_t monitoredItemId, std::string const& sampleJson);
    void subscriptionDeleted(std::uint64_t subscriptionId);

    // Stops the performance run (joining its threads) and everything else this half runs.
    // Repeatable.
    void shutdown();

private:
    void runKind(std::uint64_t handle, CommandKind kind);
    void configureClient(std::uint64_t handle, ConfigureClientCommand const& command);
    void updateSettings(std::uint64_t handle, UpdateSettingsCommand const& command);
    void startMcpServer(std::uint64_t handle, StartMcpCommand const& command);
    McpHost& mcpHost();
    void stopMcpHost();
    void mcpConnectionLost(bool retrying);
    void startSimulation(std::uint64_t handle, StartSimulationCommand const& command);
    void publishSettings();
    void publishMcpState();
    void publishSimulationState();
    std::unique_ptr<xq::ClientConfig> performanceClientConfig() const;

    // The information-model export (session_export.cpp). Every step takes the export's
    // generation and does nothing once another export is current.
    struct ModelExport;
    void crawlInformationModel(std::uint64_t generation, std::string const& folder);
    void saveInformationModel(std::uint64_t generation);
    // A failure with its message ("" for none), or the save step's outcome.
    void finishInformationModelExport(std::uint64_t generation, std::uint32_t status, std::string const& message);
    void finishInformationModelExport(std::uint64_t generation, model_export::ExportEnd const& end);
    void endInformationModelExport(std::uint32_t status);
    void dropInformationModelExport();
    std::shared_ptr<ModelExport> currentExport_;
    std::uint64_t exportGeneration_ = 0;
    // The exports' saves, one at a time; its destructor waits for the one that runs.
    model_export::SaveThread saveThread_;

    ChooseDirectory chooseDirectory_;
    RevealDirectory revealDirectory_;
    std::string lastExportDirectory_;
    ConnectionSession& connection_;
    DiscoveryService& discovery_;
    ConnectionPreferences& preferences_;
    OperationService& owner_;
    PostFunction post_;
    PostDelayedFunction postDelayed_;  // may be empty
    DeliverFunction deliver_;
    ProfilesChangedFunction profilesChanged_;
    WeakAnchor lifetime_;
    PerformanceCommands performance_;
    // Made by the first "startMcpServer" that gets as far as the start; kept after a stop and
    // started again by the next one.
    std::unique_ptr<McpHost> mcpHost_;
    SimulationServices simulation_;
    std::uint64_t currentHandle_ = 0;
    bool currentAnswered_ = false;
};

}  // namespace xq::torvan
