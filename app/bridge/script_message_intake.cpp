/*
 * Unwraps the text a page posted and hands the inner message to one handler. Control runs from
 * handleScriptMessage through the size checks to dispatchScriptChannel; a native message can then
 * go on to a bridge through deliverNativeMessage. Nothing is remembered between messages, so each
 * is judged by its own text alone.
 */
#include "script_message_intake.hpp"

#include <utility>

#include "bridge/platform_host.hpp"
#include "datatype/json_document.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

// The three kinds of text allowed past the plain limit.
bool mayExceedPlainLimit(std::string const& channel, std::string const& message) {
    if (channel == "xqWindow") {
        return message.starts_with("binary-clipboard:") || message.starts_with("export-log-csv:");
    }
    // The channel is compared first, so only an oversized native message is parsed a second time
    // here.
    return channel == "xqNative" && isWholeValueBatch(message);
}

}  // namespace

bool isWholeValueBatch(std::string const& message) {
    json::Document const document(message);
    json::Value const root = document.root();
    std::string kind;
    if (!root.field("kind").string(kind) || kind != "operations") return false;
    json::Value const payload = root.field("payload");
    if (!payload.isArray()) return false;
    std::string operation;
    std::size_t count = 0;
    bool writes = false;
    for (json::Value const element : payload.elements()) {
        // Counted for both operations, since a write may stand anywhere: a conversion followed by
        // a write ends with count 2 and writes true, and is refused.
        ++count;
        if (!element.field("operation").string(operation)) return false;
        if (operation == "WriteTypedValue")
            writes = true;
        else if (operation != "ConvertValueEncoding")
            return false;
    }
    // A write carries one value: alone in its batch, so a batch cannot carry many.
    return !writes || count == 1;
}

void handleScriptMessage(std::string text, ScriptChannelHandlers& handlers) {
    try {
        // Before anything is parsed.
        if (text.size() > kMaximumScriptMessageBytes) return;
        // Taken before the text is moved away below. The plain limit thus measures the whole
        // envelope, not the inner message.
        std::size_t const size = text.size();
        std::string channel;
        std::string message;
        {
            // The block destroys the parsed envelope before a handler runs; channel and message
            // live on as separate strings.
            json::Document const envelope(std::move(text));
            json::Value const root = envelope.root();
            if (!root.field("channel").string(channel) || !root.field("message").string(message)) return;
        }
        if (size > kMaximumPlainScriptMessageBytes && !mayExceedPlainLimit(channel, message)) return;
        dispatchScriptChannel(channel, std::move(message), handlers);
    } catch (...) {
        logCaught("Script-message intake");
    }
}

void dispatchScriptChannel(std::string const& channel, std::string message, ScriptChannelHandlers& handlers) {
    if (channel == "xqGraphRouting") {
        handlers.graphRoutingMessage(message);
    } else if (channel == "xqNative") {
        handlers.nativeMessage(std::move(message));
    } else if (channel == "xqWorkspaceNative") {
        handlers.workspaceMessage(message);
    } else if (channel == "xqWindow") {
        handlers.windowMessage(message);
    } else if (channel == "xqDiagnostics") {
        handlers.diagnosticsMessage(message);
    }
}

void deliverNativeMessage(std::string const& view, std::string message, BridgeReceiver const& mainBridge,
                          BridgeReceiver const& simulationBridge, PlatformHost& host) {
    BridgeReceiver const& bridge = view == "simulation" ? simulationBridge : mainBridge;
    if (!bridge) return;
    // If the bridge throws, the wake is skipped and the exception reaches the caller.
    bridge(std::move(message));
    host.wakeBridge();
}

}  // namespace xq::torvan
