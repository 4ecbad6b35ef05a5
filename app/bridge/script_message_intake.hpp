// The intake of everything a page posts to the script-message handler "xqHost": the channel
// envelope {"channel":..,"message":..} is size-checked, read and dispatched by channel.
//
//     void Window::scriptMessage(std::string text) {
//         handleScriptMessage(std::move(text), channelHandlers);  // silent on every refusal
//     }
//
// Limits on the whole posted text: over 32 MiB it is dropped before parsing; over 1 MiB it
// passes only as a binary-clipboard transfer or a log export on "xqWindow", or an operations
// batch of whole values on "xqNative": only "ConvertValueEncoding", or one "WriteTypedValue"
// alone (the editor writes back a value as large as it opens). A refused message gets no answer,
// no log line and changes nothing; the page simply receives no result.
//
// Threads: the UI thread, like the handlers it calls.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace xq::torvan {

class PlatformHost;

inline constexpr std::size_t kMaximumScriptMessageBytes = 33'554'432;
inline constexpr std::size_t kMaximumPlainScriptMessageBytes = 1'048'576;

// One handler per channel; the window controller implements them for one sending window.
class ScriptChannelHandlers {
public:
    ScriptChannelHandlers() = default;
    ScriptChannelHandlers(ScriptChannelHandlers const&) = delete;
    ScriptChannelHandlers& operator=(ScriptChannelHandlers const&) = delete;
    virtual ~ScriptChannelHandlers() = default;

    // "xqNative": a bridge envelope for the window's native bridge (see deliverNativeMessage).
    virtual void nativeMessage(std::string message) = 0;
    // "xqWindow": a window command.
    virtual void windowMessage(std::string const& message) = 0;
    // "xqDiagnostics": a start-up timing record or a frontend error.
    virtual void diagnosticsMessage(std::string const& message) = 0;
    // "xqWorkspaceNative": a workspace message {"kind","payload","workspace"}.
    virtual void workspaceMessage(std::string const& message) = 0;
    // "xqGraphRouting": a routing request or "cancel".
    virtual void graphRoutingMessage(std::string const& message) = 0;
};

// The intake. Anything a handler throws is caught here, since the caller is the web view's
// signal, a C frame; it leaves a trace in the log.
void handleScriptMessage(std::string text, ScriptChannelHandlers& handlers);

// Calls the handler of `channel` (compared exactly); any other channel is ignored.
void dispatchScriptChannel(std::string const& channel, std::string message, ScriptChannelHandlers& handlers);

// True when the text is an "operations" envelope whose payload array holds only elements
// with "operation" "ConvertValueEncoding" (an empty array included), or exactly one element
// with "operation" "WriteTypedValue".
bool isWholeValueBatch(std::string const& message);

// The native channel of one window: the Simulation window speaks to the simulation bridge,
// every other view to the group's main bridge. An empty receiver is a bridge not (yet)
// created: the message is dropped and the pump is not woken; otherwise the pump is woken
// after the bridge has taken the message, so that the request just issued is driven soon.
using BridgeReceiver = std::function<void(std::string message)>;
void deliverNativeMessage(std::string const& view, std::string message, BridgeReceiver const& mainBridge,
                          BridgeReceiver const& simulationBridge, PlatformHost& host);

}  // namespace xq::torvan
