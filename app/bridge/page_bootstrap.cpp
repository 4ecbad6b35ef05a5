/*
 * Builds the JavaScript that gives a web page its side of the bridge to the native host. Three
 * script texts are held as constants, and the functions below return them as strings, two of them
 * after replaceAll has filled in values. In the page, outgoing calls go from the bridge objects
 * through the named channels to one host object; incoming text enters through the receive
 * functions, is decoded and goes to the registered handlers. The bridge script looks channels up
 * at each send, so they need to exist before the first send, not before that script runs. No state
 * is kept on the C++ side.
 */
#include "page_bootstrap.hpp"

#include "datatype/base64.hpp"

namespace xq::torvan {
namespace {

// Puts five named channels on top of one host object by wrapping each message with its channel
// name. The message goes through String(), so senders serialise objects first and the host finds
// JSON text inside JSON. Without a host the script defines nothing: a later send from the bridge
// script throws, while its error report is silently dropped. The properties can't be redefined, so
// a second run in the same window would throw a TypeError.
constexpr char kChannelScript[] = R"JS((() => {
  'use strict';
  const host = window.xqHost || window.webkit?.messageHandlers?.xqHost;
  if (!host || typeof host.postMessage !== 'function') return;
  for (const name of ['xqNative', 'xqDiagnostics', 'xqWindow', 'xqWorkspaceNative', 'xqGraphRouting']) {
    const channel = Object.freeze({
      postMessage(message) {
        host.postMessage(JSON.stringify({ channel: name, message: String(message) }));
      },
    });
    Object.defineProperty(window, name, { value: channel, enumerable: true, configurable: false, writable: false });
  }
})();
)JS";

// atob yields one character per byte, so the bytes pass through TextDecoder to restore UTF-8 text;
// parsing atob's result directly would garble non-ASCII names. The freeze covers the catalog and
// its direct entries, not objects nested deeper.
constexpr char kArtScript[] = R"JS((() => {
  'use strict';
  const bytes = Uint8Array.from(atob('__XQ_NATIVE_ART__'), (c) => c.charCodeAt(0));
  const catalog = JSON.parse(new TextDecoder().decode(bytes));
  for (const key of Object.keys(catalog)) Object.freeze(catalog[key]);
  Object.defineProperty(window, 'xqArt', { value: Object.freeze(catalog), enumerable: true, configurable: false, writable: false });
})();
)JS";

// The error listeners come before the xqBridge check so that failures during the rest of the setup
// are reported too. Notifications without a handler wait as raw text, up to 128; the 129th pushes
// out the oldest, and onNotification delivers the rest in order. Results without a handler are
// dropped, and a workspace keeps just its latest undelivered state. Parts "A" and "B" followed by
// a last "C" are read as "ABC". Handlers run in later microtasks, so their exceptions surface in
// the page and not in the native call.
constexpr char kBridgeScript[] = R"JS((() => {
  'use strict';
  const fixed = (name, value) =>
    Object.defineProperty(window, name, { value, enumerable: true, configurable: false, writable: false });

  const report = (message, details) => {
    try {
      const channel = window.xqDiagnostics;
      if (!channel || typeof channel.postMessage !== 'function') return;
      channel.postMessage(JSON.stringify({ kind: 'frontendError', payload: { message: String(message), ...details } }));
    } catch (_) {
      // A failing report must not hide the error it reports.
    }
  };
  const resizeObserverNoise = [
    'ResizeObserver loop completed with undelivered notifications.',
    'ResizeObserver loop limit exceeded',
  ];
  window.addEventListener('error', (event) => {
    if (!event.error && event.lineno === 0 && event.colno === 0 && resizeObserverNoise.includes(event.message)) {
      event.preventDefault();
      return;
    }
    report(event.message, { source: event.filename, line: event.lineno, column: event.colno, stack: event.error?.stack });
  });
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    report(reason?.message ?? reason, { stack: reason?.stack });
  });

  if (window.xqBridge) return;

  // The value-preserving codec is looked up at each call: the application installs it later.
  const decode = (raw) => {
    if (typeof raw !== 'string') return raw;
    const codec = window.__xqValueJson;
    return codec && typeof codec.parse === 'function' ? codec.parse(raw) : JSON.parse(raw);
  };
  const encode = (value) => {
    const codec = window.__xqValueJson;
    return codec && typeof codec.stringify === 'function' ? codec.stringify(value) : JSON.stringify(value);
  };

  const maximumPendingNotificationBatches = 128;
  const pendingNotificationBatches = [];
  let commandResultHandler = null;
  let resultHandler = null;
  let resultPartHandler = null;
  let notificationHandler = null;

  const post = (kind, payload) => {
    const channel = window.xqNative;
    if (!channel || typeof channel.postMessage !== 'function') {
      throw new Error('The native xq\\Torvan bridge is unavailable');
    }
    channel.postMessage(JSON.stringify({ kind, payload }));
  };

  fixed('xqBridge', Object.freeze({
    handleBase: __XQ_HANDLE_BASE__,
    sendCommand(command) { post('command', command); },
    sendOperations(operations) { post('operations', operations); },
    onCommandResult(handler) { commandResultHandler = handler; },
    onResult(handler) { resultHandler = handler; },
    onResultPart(handler) { resultPartHandler = handler; },
    onNotification(handler) {
      notificationHandler = handler;
      while (notificationHandler && pendingNotificationBatches.length > 0) {
        notificationHandler(decode(pendingNotificationBatches.shift()).payload);
      }
    },
  }));
  fixed('xqPlatform', "__XQ_PLATFORM__");

  const workspaceBridge = (workspace) => {
    let stateHandler = null;
    let actionHandler = null;
    let pendingState = null;
    const send = (kind, payload) => {
      const channel = window.xqWorkspaceNative;
      if (!channel || typeof channel.postMessage !== 'function') {
        throw new Error('The native xq\\Torvan workspace bridge is unavailable');
      }
      channel.postMessage(encode({ kind, payload: payload === undefined ? {} : payload, workspace }));
    };
    const receive = (raw) => {
      queueMicrotask(() => {
        const message = decode(raw);
        if (message?.kind === 'state') {
          if (stateHandler) stateHandler(message.payload);
          else pendingState = { raw };
        } else if (message?.kind === 'action') {
          actionHandler?.(message.payload);
        }
      });
    };
    const bridge = Object.freeze({
      publishState(state) { send('state', state); },
      requestState() { send('requestState', {}); },
      sendAction(action) { send('action', action); },
      onState(handler) {
        stateHandler = handler;
        if (handler && pendingState) {
          const { raw } = pendingState;
          pendingState = null;
          handler(decode(raw).payload);
        }
        return () => { if (stateHandler === handler) stateHandler = null; };
      },
      onAction(handler) {
        actionHandler = handler;
        return () => { if (actionHandler === handler) actionHandler = null; };
      },
    });
    return { bridge, receive };
  };
  for (const [name, receiver, workspace] of [
    ['xqWorkspace', '__xqWorkspaceReceive', 'monitoring'],
    ['xqEventWorkspace', '__xqEventWorkspaceReceive', 'eventHistory'],
    ['xqShortcutsWorkspace', '__xqShortcutsWorkspaceReceive', 'nodeShortcuts'],
    ['xqSimulationWorkspace', '__xqSimulationWorkspaceReceive', 'simulation'],
  ]) {
    const { bridge, receive } = workspaceBridge(workspace);
    fixed(name, bridge);
    window[receiver] = receive;
  }

  fixed('xqView', "__XQ_VIEW__");

  const deliver = (message, raw) => {
    switch (message?.kind) {
      case 'commandResult':
        commandResultHandler?.(message.payload);
        break;
      case 'result':
        resultHandler?.(message.payload);
        break;
      case 'resultPart':
        resultPartHandler?.(message.payload);
        break;
      case 'notification':
        if (notificationHandler) {
          notificationHandler(message.payload);
        } else {
          if (pendingNotificationBatches.length >= maximumPendingNotificationBatches) pendingNotificationBatches.shift();
          pendingNotificationBatches.push(raw);
        }
        break;
      default:
        break;
    }
  };

  // A long message comes in parts, each a script and a task of its own, the last one through
  // __xqNativeReceive: the parts before it wait here, and the text is read once it is whole.
  // The codec may read such a text in steps of their own tasks (a 16 MiB value is tens of
  // milliseconds of parsing); the messages after it then wait their turn, so that every
  // message is delivered in the order it came.
  let messageParts = [];
  let reading = null;
  const afterReading = (read) => {
    // A message that could not be read is reported as one read at once would be, and the
    // next ones still come.
    const settled = (reading ?? Promise.resolve()).then(read).then(() => {}, (error) => {
      queueMicrotask(() => { throw error; });
    });
    reading = settled;
    settled.then(() => { if (reading === settled) reading = null; });
  };
  window.__xqNativeReceivePart = (part) => { messageParts.push(part); };
  window.__xqNativeReceive = (last) => {
    let raw = last;
    const joined = messageParts.length > 0;
    if (joined) {
      messageParts.push(last);
      raw = messageParts.join('');
      messageParts = [];
    }
    const codec = window.__xqValueJson;
    if (joined && typeof raw === 'string' && codec && typeof codec.parseInSteps === 'function') {
      afterReading(() => codec.parseInSteps(raw).then((message) => deliver(message, raw)));
    } else if (reading) {
      afterReading(() => deliver(decode(raw), raw));
    } else {
      queueMicrotask(() => deliver(decode(raw), raw));
    }
  };
})();
)JS";

}  // namespace

// Works in one pass from left to right and never rescans inserted text, so a replacement may
// contain the placeholder: "a" replaced by "aa" turns "aba" into "aabaa". The text is taken by
// value, which lets callers move a large script in.
std::string replaceAll(std::string text, std::string const& placeholder, std::string const& replacement) {
    // An empty placeholder matches at every position, even at the end of the text, so the loop
    // below would never finish.
    if (placeholder.empty()) return text;
    std::size_t at = text.find(placeholder);
    while (at != std::string::npos) {
        text.replace(at, placeholder.size(), replacement);
        // The search resumes behind the replacement, measured by its own length because the
        // placeholder is already gone. Using the placeholder's length could skip text after a
        // shorter replacement or land inside a longer one.
        at = text.find(placeholder, at + replacement.size());
    }
    return text;
}

// This script has no placeholders, so it is returned as it stands.
std::string nativeChannelBootstrap() { return kChannelScript; }

// The catalog has to be valid JSON, at least "{}", because JSON.parse in the page throws before
// xqArt is defined otherwise.
std::string nativeArtBootstrap(std::string const& catalogJson) {
    // Base64 keeps quotes, backslashes and line breaks of the JSON from ending the script's string
    // literal. The encoder has to use the standard alphabet that atob accepts: "{}" travels as
    // "e30=".
    return replaceAll(kArtScript, "__XQ_NATIVE_ART__", base64Encode(catalogJson));
}

// The view and platform texts land unescaped between double quotes, so they must be plain words
// without quotes, backslashes or line breaks.
std::string bridgeBootstrap(std::uint64_t handleBase, char const* view, char const* platform) {
    // The handle base becomes a bare decimal literal, which the page reads as a double: integers
    // up to 2^53 arrive exactly, larger ones may be rounded.
    std::string text = replaceAll(kBridgeScript, "__XQ_HANDLE_BASE__", std::to_string(handleBase));
    // A null platform becomes an empty string, since building a std::string from a null pointer is
    // undefined.
    text = replaceAll(std::move(text), "__XQ_PLATFORM__", platform ? platform : "");
    // Only a null view falls back to "main"; an empty one stays empty. This pass runs last and
    // also sees the values filled in before it.
    return replaceAll(std::move(text), "__XQ_VIEW__", view ? view : "main");
}

}  // namespace xq::torvan
