// The window commands a page sends on "xqWindow": an exact word ("minimize") or a prefix and
// its argument ("log-history-limit:2000"), read into a WindowCommand for the controller.
//
//     WindowCommand const command = parseWindowCommand(message, selfTest.active());
//     if (command.kind == WindowCommandKind::DragStart) native.beginMove(command.x, command.y);
//
// The parser applies every condition that depends on the message alone (number ranges, valid
// Base64, a non-empty error text, the size of an update notice); a message that fails them,
// or matches no command, is Ignored. Conditions on the controller's state (the sender's view,
// a main window or bridge being there) are the controller's. Rows are tested in a fixed
// order and the first match wins. Numbers are read without regard to the C locale. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xq::torvan {

enum class WindowCommandKind {
    Ignored,
    SelfTestDelay,       // argument: JSON; only while the self-test mode is "script"
    SelfTestWheel,       // argument: JSON; likewise
    SelfTestScreenshot,  // likewise: the run's screenshot may be taken now
    SelfTestRequest,     // argument: JSON (SelfTestRequest); likewise
    FocusMain,
    ApplicationUpdate,  // argument: JSON; whole message at most 8,192 bytes; sender must be "main"
    BinaryClipboard,    // argument: JSON (see binary_clipboard.hpp)
    NewWindow,
    About,
    PinToTaskbar,
    ExportGraph,   // argument: the request
    ExportLogCsv,  // argument: the request
    OpenDataChange,
    OpenEventHistory,
    OpenNodeShortcuts,
    OpenSimulation,
    OpenLog,
    ApplicationError,  // argument: the text, never empty
    ClearLogHistory,
    LogHistoryLimit,  // logHistoryLimit: 100..100,000
    Minimize,
    ToggleMaximize,
    Close,
    Clipboard,  // argument: the decoded text
    DragStart,  // x, y: screen coordinates
};

struct WindowCommand {
    WindowCommandKind kind = WindowCommandKind::Ignored;
    std::string argument;
    std::uint32_t logHistoryLimit = 0;
    int x = 0;
    int y = 0;
};

inline constexpr std::size_t kMaximumApplicationUpdateMessageBytes = 8192;

// `selfTest`: whether this is a self-test run, in which alone the "self-test-" rows count.
WindowCommand parseWindowCommand(std::string const& message, bool selfTest);

// A whole unsigned decimal number (leading white space and a sign allowed, as C's strtoull
// reads it; a negative number never lies in range) from 100 to 100,000.
bool parseLogHistoryLimit(std::string_view text, std::uint32_t& limit);
// "x:y", each a decimal integer as C's strtol reads it; values beyond int are clamped.
bool parseDragStart(std::string_view text, int& x, int& y);

// Whether XQ_TORVAN_TRACE_WINDOW is defined (any value, even empty); read at the first call,
// which is the process's first window message, and fixed from then on.
bool windowTraceEnabled();
// Clipboard and export payloads are never traced.
bool isTracedWindowMessage(std::string_view message);
// "XQ_WINDOW view=<view> message=<message>" and a line break.
std::string windowTraceLine(std::string const& view, std::string const& message);

// A self-test tick: the id (a number) and the delay, from 0 to 10,000 ms inclusive,
// truncated to whole milliseconds.
struct SelfTestDelay {
    double id = 0;
    unsigned milliseconds = 0;
};
bool parseSelfTestDelay(std::string const& json, SelfTestDelay& delay);
// The script that tells the page the tick arrived; the id is written with six decimals.
std::string selfTestTickScript(double id);

// A synthetic scroll for the self-test; the phase must be finite and fit an int.
struct SelfTestWheel {
    double x = 0, y = 0, dx = 0, dy = 0;
    int phase = 0;
};
bool parseSelfTestWheel(std::string const& json, SelfTestWheel& wheel);

// What a self-test script asks of the windows beyond its own page, from
// {"id":<whole number>,"request":"<name>","view":"<view>","group":<n>,...}; "group" is 0 for the primary
// window group (the default) and n for the n-th group opened after it.
enum class SelfTestRequestKind {
    Open,         // opens or shows the detached window `view`; answers "opened" or "reused"
    Close,        // closes the window `view` natively, as its close button does; answers "closing"
    State,        // answers {"open":…,"mounted":…,"mounts":n,"chrome":…} for `view`
    Evaluate,     // runs `script`, a function body, in `view`'s page after the helper kit; answers
                  // what it returns
    Run,          // likewise, and that page holds the verdict from now on
    NewGroup,     // opens another window group; answers "opened"
    Groups,       // answers {"groups":[{"main":"open"|"closed"},…]}, the primary group first
    Resize,       // sets `view`'s content to `width` × `height`; answers "resized"
    ServerState,  // answers the simulation server's state, {} when there is none
    ToolsPassed,  // writes the tools test's pass line; answers "written"
};

struct SelfTestRequest {
    unsigned long id = 0;
    SelfTestRequestKind kind = SelfTestRequestKind::State;
    std::string view = "main";
    unsigned long group = 0;
    unsigned long width = 0, height = 0;  // Resize: each from 1 to 10,000
    std::string script;                   // Evaluate and Run: not empty
};
// False for a message that is not such an object, lacks the whole-number id, names another request
// or another view (main, datachange, event-history, log, node-shortcuts, simulation), or misses
// what its request needs; Open takes a detached view only.
bool parseSelfTestRequest(std::string const& json, SelfTestRequest& request);

}  // namespace xq::torvan
