// NativeBridge: the glue between one window's page and its workbench session. It takes the
// texts of the page's native channel, hands "command" and "operations" envelopes to the
// session, and sends every answer back through one send function: a "result" envelope per
// operation, a "commandResult" envelope per command, a "notification" envelope per delivery
// of the session. It owns the window's log queue and the session.
//
//   NativeBridge bridge(sendToPage, post, configureClient, profiles, settings, postDelayed);
//   bridge.receive(R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})");
//   // later: sendToPage({BridgeMessageKind::CommandResult,
//   //                    R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})"})
//
// Every command and every operation element with a readable handle is answered exactly once:
// params that do not decode at once with their status, anything else that fails while a
// command starts with BadUnexpectedError, an operation element that does not parse, decode or
// start with BadDecodingError and no "result". A message that is not a well-formed command or
// operations envelope, and a command or element without a whole-number handle, gets no answer
// (a handle such as 5.5 is refused, never read by its leading digits).
//
// A page takes a Browse of thousands of references, or a history page of thousands of values,
// in parts ("resultPart" messages before the result, operationResultEnvelopes), each a short
// task for it; a reader without frames to keep (the headless driver's lines) asks for every
// result whole.
//
// Threads: GTK main thread only (receive, the operations' completions, the session's deliveries).
// Neither copied nor moved: the session's deliveries refer to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/bridge_envelopes.hpp"
#include "bridge/bridge_log_queue.hpp"
#include "requests/operation_result.hpp"
#include "session/simulation_services.hpp"
#include "session/workbench_session.hpp"
#include "store/connection_profile_store.hpp"
#include "store/settings_store.hpp"

namespace xq::torvan {

class NativeBridge {
public:
    using SendFunction = std::function<void(BridgeMessage const&)>;
    using PostFunction = std::function<void(std::function<void()>)>;
    using ConfigureClientFunction = std::function<void(xq::ClientConfig&)>;
    using PostDelayedFunction = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    enum class LargeResults { InParts, Whole };

    NativeBridge(SendFunction send, PostFunction post, ConfigureClientFunction configureClient,
                 std::shared_ptr<ConnectionProfileStore> profileStore, std::shared_ptr<SettingsStore> settingsStore,
                 PostDelayedFunction postDelayed, LargeResults largeResults = LargeResults::InParts);
    NativeBridge(NativeBridge const&) = delete;
    NativeBridge& operator=(NativeBridge const&) = delete;

    // One message of the page's native channel.
    void receive(std::string const& text);
    // An "application-error:" report of the page, logged as an application error.
    void logApplicationError(std::string message);
    // Sends the simulation server's state item to the page as a notification of its own.
    void simulationStateChanged(std::string const& stateItem);
    // Replaces the simulation functions of the session's command half.
    void setSimulationServices(SimulationServices services);

    WorkbenchSession& workbenchSession() { return session; }
    std::shared_ptr<BridgeLogQueue> const& log() const { return logQueue; }

private:
    void handleCommand(json::Value const& payload);
    void handleOperations(json::Value const& payload);
    void answerOperation(std::uint64_t handle, OperationResult result);

    SendFunction send;
    LargeResults const largeResults;
    std::shared_ptr<BridgeLogQueue> logQueue;
    WorkbenchSession session;
};

}  // namespace xq::torvan
