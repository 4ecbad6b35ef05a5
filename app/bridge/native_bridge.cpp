/*
 * Decodes the page's messages into session calls and wraps the outcomes in envelopes for the page.
 * Control goes from receive through routeBridgeRequest to the command or the operations handler,
 * and the handle read there is the one put in the answer. Commands that decode are answered by the
 * session, operations through a callback that ends in answerOperation. Log entries and simulation
 * state leave through the same send function, outside that exchange.
 */
#include "bridge/native_bridge.hpp"

#include <open62541/types.h>

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>
#include <xq/types/status_code.hpp>

#include "bridge/bridge_envelopes.hpp"
#include "bridge/deliver_to_page.hpp"
#include "datatype/json_writer.hpp"
#include "requests/operation_request.hpp"
#include "session/command_kind.hpp"
#include "session/decode_command.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

// send is copied, not moved, because the member, the log queue and the session's delivery each
// need it. logQueue is declared before session, which is built with it.
NativeBridge::NativeBridge(SendFunction send, PostFunction post, ConfigureClientFunction configureClient,
                           std::shared_ptr<ConnectionProfileStore> profileStore,
                           std::shared_ptr<SettingsStore> settingsStore, PostDelayedFunction postDelayed,
                           LargeResults largeResults)
    : send(send),
      largeResults(largeResults),
      logQueue(std::make_shared<BridgeLogQueue>(
          [send](std::string const& text) { send({BridgeMessageKind::Notification, text, kLogItems}); }, post)),
      session(deliverToPage(send), post, std::move(configureClient), std::move(profileStore), std::move(settingsStore),
              std::move(postDelayed), logQueue) {}

void NativeBridge::receive(std::string const& text) {
    routeBridgeRequest(
        text, [this](json::Value const& payload) { handleCommand(payload); },
        [this](json::Value const& payload) { handleOperations(payload); });
}

void NativeBridge::handleCommand(json::Value const& payload) {
    std::optional<std::uint64_t> const handle = wholeNumber(payload.field("handle"));
    if (!handle) return;
    std::string name;
    if (!payload.field("command").string(name)) return;

    // Only the decoding is inside the try: an exception from executeCommand must not lead to a
    // second answer for the same handle.
    std::optional<SessionCommand> command;
    try {
        command = decodeCommand(commandKind(name), payload.field("params"));
    } catch (CommandDecodeError const& error) {
        send({BridgeMessageKind::CommandResult,
              commandResultEnvelope(*handle, error.status, xq::StatusCode(error.status).name(), false)});
        return;
    } catch (...) {
        logCaught("NativeBridge: a command's parameters");
        send({BridgeMessageKind::CommandResult,
              commandResultEnvelope(*handle, UA_STATUSCODE_BADUNEXPECTEDERROR,
                                    xq::StatusCode(UA_STATUSCODE_BADUNEXPECTEDERROR).name(), false)});
        return;
    }
    // The session answers every command it runs exactly once, also when running it throws.
    session.executeCommand(*handle, *command);
}

void NativeBridge::handleOperations(json::Value const& payload) {
    for (json::Value const& element : payload.elements()) {
        std::optional<std::uint64_t> const handle = wholeNumber(element.field("handle"));
        if (!handle) continue;
        // The try is per element, so one that fails gets its own answer and the loop goes on to
        // the rest.
        try {
            OperationRequest request = OperationRequest::decode(std::string_view(element.raw()));
            // The handle is copied into the callback, since the loop's variable may be gone when
            // the result arrives.
            session.execute(std::move(request), [this, handle = *handle](OperationResult result) {
                answerOperation(handle, std::move(result));
            });
        } catch (...) {
            send({BridgeMessageKind::Result, operationResultEnvelope(*handle, UA_STATUSCODE_BADDECODINGERROR, {})});
        }
    }
}

void NativeBridge::answerOperation(std::uint64_t handle, OperationResult result) {
    // A result that already carries text is sent as it is; only an empty one is serialized here.
    if (result.resultText.empty()) result.resultText = json::dump(result.result);
    // A result with no part starts goes out as one envelope even to a page that takes parts.
    if (largeResults == LargeResults::Whole || result.partStarts.empty()) {
        send({BridgeMessageKind::Result,
              operationResultEnvelope(handle, result.statusCode, std::move(result.resultText))});
        return;
    }
    for (std::string& message :
         operationResultEnvelopes(handle, result.statusCode, result.resultText, result.partStarts, result.partArray))
        send({BridgeMessageKind::Result, std::move(message)});
}

void NativeBridge::logApplicationError(std::string message) {
    logQueue->append(xq::LogLevel::Error, xq::LogCategory::Application, std::move(message));
}

// Goes straight to send, not through the session, with the item as the notification's only entry.
void NativeBridge::simulationStateChanged(std::string const& stateItem) {
    send({BridgeMessageKind::Notification, notificationEnvelope({stateItem}), kMainItems});
}

void NativeBridge::setSimulationServices(SimulationServices services) {
    session.sessionCommands().setSimulationServices(std::move(services));
}

}  // namespace xq::torvan
