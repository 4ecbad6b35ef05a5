#include "session/session_commands.hpp"

#include <open62541/types.h>

#include <utility>

#include "connection/client_connection_config.hpp"
#include "datatype/json_writer.hpp"
#include "mcp-host/mcp_host.hpp"

namespace xq::torvan {

namespace {

using Json = nlohmann::ordered_json;
using namespace json::literals;

// A JSON text parsed without exceptions; discarded when it does not parse.
Json parseQuietly(std::string const& text) { return Json::parse(text, nullptr, false); }

}  // namespace

// The functions given to performance_ capture this and read the connection and preferences when a
// run is started, so a run uses the endpoint and security of that moment. The object must
// therefore stay at its address. profilesChanged_ is called without a test for empty, unlike
// deliver_, so a callable one has to be passed.
SessionCommands::SessionCommands(ConnectionSession& connection, DiscoveryService& discovery,
                                 ConnectionPreferences& preferences, OperationService& owner, PostFunction post,
                                 PostDelayedFunction postDelayed, DeliverFunction deliver,
                                 ProfilesChangedFunction profilesChanged)
    : connection_(connection),
      discovery_(discovery),
      preferences_(preferences),
      owner_(owner),
      post_(std::move(post)),
      postDelayed_(std::move(postDelayed)),
      deliver_(std::move(deliver)),
      profilesChanged_(std::move(profilesChanged)),
      performance_(PerformanceCommands::Connection{
          .connected = [this] { return connection_.phase() == ConnectionSession::Connected; },
          .endpointUrl = [this] { return preferences_.endpointUrl; },
          .makeClientConfig = [this] { return performanceClientConfig(); },
          .prepareTransport = [](xq::Client& client, std::string const& url) { configureClientTransport(client, url); },
      }) {}

// Runs in the destructor's body because the members it stops and waits for are destroyed only
// after the body ends.
SessionCommands::~SessionCommands() { shutdown(); }

void SessionCommands::execute(std::uint64_t handle, SessionCommand const& command) {
    // Set before the dispatch, so that an answer sent while the command is still being dispatched
    // is noted for this handle.
    currentHandle_ = handle;
    currentAnswered_ = false;
    std::visit(
        [&](auto const& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CommandKind>) {
                runKind(handle, value);
            } else if constexpr (std::is_same_v<T, ConfigureClientCommand>) {
                configureClient(handle, value);
            } else if constexpr (std::is_same_v<T, UpdateSettingsCommand>) {
                updateSettings(handle, value);
            } else if constexpr (std::is_same_v<T, StartPerformanceCommand>) {
                sendCommandResult(handle, startPerformance(handle, value));
            } else if constexpr (std::is_same_v<T, StartMcpCommand>) {
                startMcpServer(handle, value);
            } else if constexpr (std::is_same_v<T, StartSimulationCommand>) {
                startSimulation(handle, value);
            } else if constexpr (std::is_same_v<T, ExportInformationModelCommand>) {
                json::Document const document(value.params);
                exportInformationModel(handle, document.root());
            } else {
                // A new alternative in SessionCommand fails to compile here until it gets a branch
                // of its own, instead of being treated as a reveal command.
                static_assert(std::is_same_v<T, RevealInformationModelExportCommand>);
                json::Document const document(value.params);
                revealInformationModelExport(handle, document.root());
            }
        },
        command);
}

void SessionCommands::runKind(std::uint64_t handle, CommandKind kind) {
    switch (kind) {
        case CommandKind::Connect:
            // A connection made while a form waits for its stored password would run on the
            // form before it.
            if (preferences_.configuring()) return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
            // No completion is sent here: the handle goes along with the request, as it does for a
            // disconnect.
            connection_.connect(handle);
            return;
        case CommandKind::Disconnect: connection_.disconnect(handle); return;
        case CommandKind::StopPerformance: sendCommandResult(handle, performance_.stop()); return;
        case CommandKind::GetMcpState:
            publishMcpState();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
            return;
        case CommandKind::StopMcpServer:
            stopMcpHost();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
            return;
        case CommandKind::CancelInformationModelExport:
            cancelInformationModelExport();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
            return;
        case CommandKind::GetSimulationState:
            publishSimulationState();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
            return;
        case CommandKind::StopSimulationServer:
            if (simulation_.stop) simulation_.stop();
            // Without a state function publishSimulationState() would fall back to a state made up
            // from the stored settings; a stop does not send that one, while GetSimulationState
            // does. The answer is Good even when no simulation services are set.
            if (simulation_.state) publishSimulationState();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
            return;
        default:
            // Unknown names, and a kind whose parameters were never decoded.
            sendCommandResult(handle, UA_STATUSCODE_BADNOTSUPPORTED);
            return;
    }
}

void SessionCommands::sendCommandResult(std::uint64_t handle, std::uint32_t status) {
    // Noted before the delivery, so that code reached through deliver_ already finds the command
    // answered.
    noteAnswered(handle);
    deliverOnEventLoop(CommandCompletion{handle, status, false});
}

void SessionCommands::noteAnswered(std::uint64_t handle) {
    // A late answer must not mark a newer command: if command 7 waits for a stored password while
    // command 8 is executed, the answer to 7 leaves the flag of 8 alone.
    if (handle == currentHandle_) currentAnswered_ = true;
}

void SessionCommands::deliverOnEventLoop(Delivery delivery) {
    if (deliver_) deliver_(std::move(delivery));
}

void SessionCommands::configureClient(std::uint64_t handle, ConfigureClientCommand const& command) {
    if (connection_.hasClient() || connection_.phase() == ConnectionSession::WaitingToReconnect)
        return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
    json::Document const document(command.jsonConfig);
    Json const form = parseQuietly(command.jsonConfig);
    if (!form.is_object()) return sendCommandResult(handle, UA_STATUSCODE_BADDECODINGERROR);
    auto const save = form.find("saveProfile");
    if (save != form.end() && !save->is_boolean()) return sendCommandResult(handle, UA_STATUSCODE_BADDECODINGERROR);
    bool const saveProfile = save != form.end() && save->get<bool>();
    preferences_.configure(document.root(), [this, alive = lifetime_.ref(), handle,
                                             saveProfile](ConnectionPreferences::Configured outcome) {
        if (!alive.alive()) return;
        using Configured = ConnectionPreferences::Configured;
        switch (outcome) {
            case Configured::Applied: break;
            case Configured::Refused: return sendCommandResult(handle, UA_STATUSCODE_BADDECODINGERROR);
            case Configured::PasswordUnavailable: return sendCommandResult(handle, UA_STATUSCODE_BADNOTFOUND);
            case Configured::Replaced: return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
        }
        if (!saveProfile) {
            publishSettings();
            return sendCommandResult(handle, UA_STATUSCODE_GOOD);
        }
        preferences_.saveConnectionDraft([this, alive, handle](bool saved) {
            if (!alive.alive()) return;
            if (!saved) {
                // Why the profile was not written (an unwritable folder, a full disk), when known.
                std::string const& problem = preferences_.profileStore->loadProblem().empty()
                                                 ? preferences_.profileStore->saveProblem()
                                                 : preferences_.profileStore->loadProblem();
                noteAnswered(handle);
                return deliverOnEventLoop(CommandCompletion{handle, UA_STATUSCODE_BADINTERNALERROR, false, problem});
            }
            profilesChanged_(false);
            publishSettings();
            sendCommandResult(handle, UA_STATUSCODE_GOOD);
        });
    });
}

void SessionCommands::updateSettings(std::uint64_t handle, UpdateSettingsCommand const& command) {
    json::Document const document(command.settings);
    json::Value const root = document.root();
    json::Value const workspace = root.field("connectionWorkspace");
    // A connectionWorkspace member claims the whole command: other settings in the same object are
    // not applied, and no settings notification follows.
    if (workspace.valid()) {
        std::string profileId;
        // The store is asked only once profileId has been read as a string; a missing id and a
        // refused update get the same status.
        if (!workspace.field("profileId").string(profileId) ||
            !preferences_.profileStore->updateWorkspace(profileId, workspace.field("workspace").raw()))
            return sendCommandResult(handle, UA_STATUSCODE_BADNOTWRITABLE);
        profilesChanged_(true);
        return sendCommandResult(handle, UA_STATUSCODE_GOOD);
    }
    if (!preferences_.update(root)) return sendCommandResult(handle, UA_STATUSCODE_BADNOTWRITABLE);
    if (root.field("mcp").valid()) profilesChanged_(true);
    publishSettings();
    sendCommandResult(handle, UA_STATUSCODE_GOOD);
}

void SessionCommands::startSimulation(std::uint64_t handle, StartSimulationCommand const& command) {
    if (!simulation_.start || !simulation_.state) return sendCommandResult(handle, UA_STATUSCODE_BADNOTSUPPORTED);
    Json const state = parseQuietly(simulation_.state());
    if (state.is_object()) {
        auto const status = state.find("status");
        // Only these three states block a start. A state text that does not parse, or that has no
        // status string, does not.
        if (status != state.end() && status->is_string()) {
            std::string const text = status->get<std::string>();
            if (text == "starting" || text == "running" || text == "stopping")
                return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
        }
    }
    // Wraps the settings as {"simulation":...}, so that they pass through the same preferences
    // update as a settings command. They are stored and published before the start, and remain so
    // if the start fails.
    json::Writer change;
    change.beginObject();
    change.key("simulation"_key);
    change.raw(command.settings.json());
    change.endObject();
    json::Document const update(change.take());
    if (!preferences_.update(update.root())) return sendCommandResult(handle, UA_STATUSCODE_BADNOTWRITABLE);
    publishSettings();
    bool const started = simulation_.start(command.settings);
    // Published whether or not the start succeeded, so the receiver sees the resulting state
    // before the answer.
    publishSimulationState();
    sendCommandResult(handle, started ? UA_STATUSCODE_GOOD : UA_STATUSCODE_BADINVALIDSTATE);
}

void SessionCommands::publishSettings() {
    NotificationBatch batch;
    // This parse throws on malformed text, unlike parseQuietly(), so it relies on snapshotJson()
    // giving valid JSON.
    batch.notifications.push_back(SettingsChanged{Json::parse(preferences_.snapshotJson())});
    deliverOnEventLoop(std::move(batch));
}

void SessionCommands::publishSimulationState() {
    Json state;
    if (simulation_.state) {
        state = parseQuietly(simulation_.state());
        // The simulation server always writes an object; anything else is not passed on.
        if (!state.is_object()) return;
    } else {
        // Without a simulation service the stored simulation settings serve as the base, and the
        // fields of a stopped server are written over them. The contains() test has to come first,
        // because operator[] on a const object requires the key to exist.
        Json const settings = parseQuietly(preferences_.snapshotJson());
        if (settings.is_object() && settings.contains("simulation") && settings["simulation"].is_object())
            state = settings["simulation"];
        else
            state = Json::object();
        state["type"] = "simulationState";
        state["status"] = "stopped";
        state["endpointUrl"] = "";
        state["remoteUrls"] = Json::array();
        state["logs"] = Json::array();
        state["logSequence"] = 0;
        state["error"] = "";
    }
    NotificationBatch batch;
    batch.notifications.push_back(SimulationNotification{std::move(state)});
    deliverOnEventLoop(std::move(batch));
}

// The handle is unused because execute() sends the returned status as the answer.
std::uint32_t SessionCommands::startPerformance(std::uint64_t, StartPerformanceCommand const& command) {
    return performance_.start(command);
}

std::string SessionCommands::performanceStatistics() const { return performance_.statistics(); }

std::unique_ptr<xq::ClientConfig> SessionCommands::performanceClientConfig() const {
    // Secured and identified exactly as the session's own connection, but on the stack's own
    // event loop: each run thread iterates its client itself.
    auto config = std::make_unique<xq::ClientConfig>();
    configureClientApplicationDescription(*config, preferences_.settingsStore->clientDescription);
    std::string const& url = preferences_.endpointUrl;
    // Stays null when no discovered endpoint matches in URL, security mode and policy together.
    // The URLs are compared as exact text, so a trailing slash on one side is enough to miss.
    xq::EndpointDescription const* endpoint = nullptr;
    for (auto const& candidate : discovery_.discoveredEndpoints()) {
        if (candidate && candidate->endpointUrl.toStdString() == url &&
            messageSecurityModeName(candidate->securityMode) == preferences_.security.messageSecurityMode &&
            candidate->securityPolicyUri.toStdString() == preferences_.security.securityPolicyUri) {
            endpoint = candidate.get();
            break;
        }
    }
    // An exception from here ends up in PerformanceCommands::start(), which turns it into the
    // command's status; no run has been created by then.
    configureClientSecurity(*config, preferences_.effectiveSecurity(preferences_.security), preferences_.password,
                            endpoint, url, preferences_.allowUnencryptedPassword);
    return config;
}

void SessionCommands::setDirectoryServices(ChooseDirectory choose, RevealDirectory reveal) {
    chooseDirectory_ = std::move(choose);
    revealDirectory_ = std::move(reveal);
}

void SessionCommands::setSimulationServices(SimulationServices simulation) { simulation_ = std::move(simulation); }

void SessionCommands::stopActivities() {
    endInformationModelExport(UA_STATUSCODE_BADNOTCONNECTED);
    stopMcpHost();
    // A plain stop, so the run ends without an error, whereas connectionLost() makes it end as
    // failed. It does not wait for the client threads.
    performance_.stop();
}

void SessionCommands::connectionLost(bool retrying) {
    endInformationModelExport(UA_STATUSCODE_BADNOTCONNECTED);
    // Only the MCP side is told whether a reconnect follows; the export and the performance run
    // end in either case.
    mcpConnectionLost(retrying);
    performance_.connectionLost();
}

void SessionCommands::shutdown() {
    // Comes first, so that preference callbacks still pending find the token retired and leave the
    // members alone while they are taken down.
    lifetime_.retire();
    dropInformationModelExport();
    // The dropped export's save stops before its files; what it posts is let go unrun.
    saveThread_.wait();
    // The host's tool calls run on the session's services: it stops before they go.
    stopMcpHost();
    // Blocks until the run's client threads have been joined.
    performance_.shutdown();
}

}  // namespace xq::torvan
