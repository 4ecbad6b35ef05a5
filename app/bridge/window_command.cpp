/*
 * Turns text messages into typed window commands and reads the JSON arguments of the self-test
 * messages. parseWindowCommand walks kRows in order, and the first row that applies decides the
 * outcome: its argument is checked and converted, or the command is returned with its kind
 * untouched. Self-test arguments pass through it as plain text and are read afterwards by
 * parseSelfTestDelay, parseSelfTestWheel and parseSelfTestRequest. The parsers that return bool
 * outside the unnamed namespace write their output only on success, so a caller's values survive a
 * refused message.
 */
#include "window_command.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>

#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"

namespace xq::torvan {

namespace {

struct WindowCommandRow {
    std::string_view text;
    bool prefix;  // else the whole message
    WindowCommandKind kind;
};

// In the order in which a message is tested; the self-test rows come first but count only in
// a self-test run.
constexpr WindowCommandRow kRows[] = {
    {"self-test-delay:", true, WindowCommandKind::SelfTestDelay},
    {"self-test-wheel:", true, WindowCommandKind::SelfTestWheel},
    {"self-test-screenshot", false, WindowCommandKind::SelfTestScreenshot},
    {"self-test-request:", true, WindowCommandKind::SelfTestRequest},
    {"focus-main", false, WindowCommandKind::FocusMain},
    {"application-update:", true, WindowCommandKind::ApplicationUpdate},
    {"binary-clipboard:", true, WindowCommandKind::BinaryClipboard},
    {"new-window", false, WindowCommandKind::NewWindow},
    {"about", false, WindowCommandKind::About},
    {"pin-to-taskbar", false, WindowCommandKind::PinToTaskbar},
    {"export-graph:", true, WindowCommandKind::ExportGraph},
    {"export-log-csv:", true, WindowCommandKind::ExportLogCsv},
    {"open-datachange", false, WindowCommandKind::OpenDataChange},
    {"open-event-history", false, WindowCommandKind::OpenEventHistory},
    {"open-node-shortcuts", false, WindowCommandKind::OpenNodeShortcuts},
    {"open-simulation", false, WindowCommandKind::OpenSimulation},
    {"open-log", false, WindowCommandKind::OpenLog},
    {"application-error:", true, WindowCommandKind::ApplicationError},
    {"clear-log-history", false, WindowCommandKind::ClearLogHistory},
    {"log-history-limit:", true, WindowCommandKind::LogHistoryLimit},
    {"minimize", false, WindowCommandKind::Minimize},
    {"toggle-maximize", false, WindowCommandKind::ToggleMaximize},
    {"close", false, WindowCommandKind::Close},
    {"clipboard:", true, WindowCommandKind::Clipboard},
    {"drag-start:", true, WindowCommandKind::DragStart},
};

// A fixed set instead of std::isspace, whose answer depends on the current locale.
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads an integer the way strtol/strtoull do in the C locale: white space, a sign, decimal
// digits. Returns false when no digit follows; `rest` is what follows the digits. A magnitude
// beyond 64 bits saturates.
bool readCInteger(std::string_view text, bool& negative, unsigned long long& magnitude, std::string_view& rest) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    negative = false;
    // The sign is taken here because from_chars reads no minus for an unsigned type and no plus at
    // all. For " -12:7" the space is skipped, negative becomes true, the magnitude is 12 and the
    // rest is ":7".
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    char const* const first = text.data() + i;
    char const* const last = text.data() + text.size();
    auto const [end, error] = std::from_chars(first, last, magnitude);
    if (end == first) return false;  // also rejects a second sign, which from_chars would not read
    // On overflow from_chars leaves the magnitude unwritten but still moves past all the digits,
    // so only the value needs setting and the rest stays correct.
    if (error == std::errc::result_out_of_range) magnitude = std::numeric_limits<unsigned long long>::max();
    rest = text.substr(static_cast<std::size_t>(end - text.data()));
    return true;
}

// The negative side reaches one further than the positive: magnitude 2147483648 with a minus gives
// INT_MIN directly, since that magnitude does not fit an int before negation. Without a minus it
// gives INT_MAX.
int clampToInt(bool negative, unsigned long long magnitude) {
    if (negative)
        return magnitude >= static_cast<unsigned long long>(INT_MAX) + 1 ? INT_MIN : -static_cast<int>(magnitude);
    return magnitude > static_cast<unsigned long long>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace

// The number must fill the text to its end: "500" and " +500" are accepted, "500x" and "500 " are
// not. Both bounds, 100 and 100000, are themselves allowed.
bool parseLogHistoryLimit(std::string_view text, std::uint32_t& limit) {
    bool negative = false;
    unsigned long long value = 0;
    std::string_view rest;
    if (!readCInteger(text, negative, value, rest) || !rest.empty()) return false;
    // strtoull wraps a negative number to a huge one (and "-0" stays 0): never in range.
    if (negative || value < 100 || value > 100'000) return false;
    limit = static_cast<std::uint32_t>(value);
    return true;
}

// Reads "x:y", so "12:-7" gives 12 and -7. Coordinates too large for an int are clamped rather
// than refused.
bool parseDragStart(std::string_view text, int& x, int& y) {
    bool negative = false;
    unsigned long long magnitude = 0;
    std::string_view rest;
    if (!readCInteger(text, negative, magnitude, rest) || rest.empty() || rest.front() != ':') return false;
    // Held back until y has been read too, and converted now because the second read reuses
    // negative and magnitude.
    int const parsedX = clampToInt(negative, magnitude);
    // The check above guarantees a colon at the front, so substr(1) is valid; for "12:" it is
    // empty and the read fails.
    if (!readCInteger(rest.substr(1), negative, magnitude, rest) || !rest.empty()) return false;
    x = parsedX;
    y = clampToInt(negative, magnitude);
    return true;
}

// "log-history-limit:500" matches its prefix row, leaves "500" as the argument and ends with
// logHistoryLimit 500 and an empty argument. With "log-history-limit:5" the range check fails and
// the command comes back with the kind it was constructed with, just as for an unknown message.
WindowCommand parseWindowCommand(std::string const& message, bool selfTest) {
    WindowCommand command;
    for (WindowCommandRow const& row : kRows) {
        // Rows without the prefix flag need the whole message to be equal, so "close" with
        // anything after it is not a close command.
        if (row.prefix ? !message.starts_with(row.text) : message != row.text) continue;
        bool const selfTestRow =
            row.kind == WindowCommandKind::SelfTestDelay || row.kind == WindowCommandKind::SelfTestWheel ||
            row.kind == WindowCommandKind::SelfTestScreenshot || row.kind == WindowCommandKind::SelfTestRequest;
        if (selfTestRow && !selfTest) {
            continue;  // the other rows cannot match these prefixes: the message is ignored
        }
        std::string argument = row.prefix ? message.substr(row.text.size()) : std::string();
        switch (row.kind) {
            case WindowCommandKind::ApplicationUpdate:
                // The limit applies to the whole message, prefix included, not to the argument
                // alone.
                if (message.size() > kMaximumApplicationUpdateMessageBytes) return command;
                break;
            case WindowCommandKind::ApplicationError:
                if (argument.empty()) return command;
                break;
            case WindowCommandKind::LogHistoryLimit:
                if (!parseLogHistoryLimit(argument, command.logHistoryLimit)) return command;
                argument.clear();
                break;
            case WindowCommandKind::Clipboard: {
                std::string decoded;
                // Text that is not valid base64 drops the command, so the clipboard argument is
                // always the decoded bytes.
                if (!base64Decode(argument, decoded)) return command;
                argument = std::move(decoded);
                break;
            }
            case WindowCommandKind::DragStart:
                if (!parseDragStart(argument, command.x, command.y)) return command;
                argument.clear();
                break;
            default: break;
        }
        // Set only once the argument has been accepted; the early returns above depend on the kind
        // still being the initial one.
        command.kind = row.kind;
        command.argument = std::move(argument);
        return command;
    }
    return command;
}

// The environment is read once, at the first call. The variable's presence is enough, even with an
// empty value, unlike XQ_TORVAN_STARTUP_TRACE, which must not be empty.
bool windowTraceEnabled() {
    static bool const enabled = std::getenv("XQ_TORVAN_TRACE_WINDOW") != nullptr;
    return enabled;
}

// Leaves out the messages that carry clipboard content or exported data, so that these do not end
// up in the trace.
bool isTracedWindowMessage(std::string_view message) {
    return !message.starts_with("binary-clipboard:") && !message.starts_with("clipboard:") &&
           !message.starts_with("export-graph:") && !message.starts_with("export-log-csv:");
}

std::string windowTraceLine(std::string const& view, std::string const& message) {
    return "XQ_WINDOW view=" + view + " message=" + message + "\n";
}

bool parseSelfTestDelay(std::string const& json, SelfTestDelay& delay) {
    json::Document const document(json);
    double id = 0;
    double milliseconds = -1;
    if (!document.root().field("id").number(id) || !document.root().field("milliseconds").number(milliseconds)) {
        return false;
    }
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well.
    if (!(milliseconds >= 0 && milliseconds <= 10'000)) return false;
    delay.id = id;
    // Drops the fraction, so 250.7 becomes 250; the range check above makes the conversion well
    // defined.
    delay.milliseconds = static_cast<unsigned>(milliseconds);
    return true;
}

// An id of 3 is written as "3.000000", which the script reads as the number 3.
std::string selfTestTickScript(double id) {
    // "%f" would follow the C locale, which GTK sets from the user's environment.
    char digits[400];
    // The largest finite double has 309 digits before the point; with a sign, the point and six
    // decimals that is 317 characters, which fits the buffer.
    auto const result = std::to_chars(digits, digits + sizeof digits, id, std::chars_format::fixed, 6);
    std::string const text = result.ec == std::errc() ? std::string(digits, result.ptr) : std::string("0.000000");
    return "window.dispatchEvent(new CustomEvent('xq-self-test-tick',{detail:" + text + "}))";
}

bool parseSelfTestWheel(std::string const& json, SelfTestWheel& wheel) {
    json::Document const document(json);
    json::Value const root = document.root();
    SelfTestWheel read;
    double phase = 0;
    if (!root.field("x").number(read.x) || !root.field("y").number(read.y) || !root.field("dx").number(read.dx) ||
        !root.field("dy").number(read.dy) || !root.field("phase").number(phase)) {
        return false;
    }
    // Converting a value outside int is undefined behaviour, not a large phase.
    if (!(phase > double(INT_MIN) - 1 && phase < double(INT_MAX) + 1)) return false;
    // Truncates toward zero, which is why the bounds lie one beyond the int range: 2147483647.9 is
    // accepted and becomes 2147483647. NaN has already failed the comparison.
    read.phase = static_cast<int>(phase);
    wheel = read;
    return true;
}

namespace {

struct SelfTestRequestRow {
    std::string_view name;
    SelfTestRequestKind kind;
};

constexpr SelfTestRequestRow kSelfTestRequests[] = {
    {"open", SelfTestRequestKind::Open},
    {"close", SelfTestRequestKind::Close},
    {"state", SelfTestRequestKind::State},
    {"evaluate", SelfTestRequestKind::Evaluate},
    {"run", SelfTestRequestKind::Run},
    {"new-group", SelfTestRequestKind::NewGroup},
    {"groups", SelfTestRequestKind::Groups},
    {"resize", SelfTestRequestKind::Resize},
    {"server-state", SelfTestRequestKind::ServerState},
    {"tools-passed", SelfTestRequestKind::ToolsPassed},
};

// The same names as the views in url_policy.cpp; a view added there must be added here too before
// a self-test request can name it.
constexpr std::string_view kSelfTestViews[] = {"main", "datachange",     "event-history",
                                               "log",  "node-shortcuts", "simulation"};

}  // namespace

// Collects everything in a local request and hands it over at the end.
// {"id":7,"request":"resize","width":800,"height":600} passes, while a missing id, an unknown
// request name or a width of 0 refuses the whole message.
bool parseSelfTestRequest(std::string const& json, SelfTestRequest& request) {
    json::Document const document(json);
    json::Value const root = document.root();
    SelfTestRequest read;
    std::string name;
    if (!root.isObject() || !root.field("id").unsignedInteger(read.id) || !root.field("request").string(name))
        return false;
    auto const row = std::find_if(std::begin(kSelfTestRequests), std::end(kSelfTestRequests),
                                  [&](SelfTestRequestRow const& r) { return r.name == name; });
    if (row == std::end(kSelfTestRequests)) return false;
    read.kind = row->kind;
    // A missing view keeps the default of SelfTestRequest, but one that is present and not a
    // string is an error. Either way the resulting name must be in the list below.
    if (root.field("view").valid() && !root.field("view").string(read.view)) return false;
    if (std::find(std::begin(kSelfTestViews), std::end(kSelfTestViews), read.view) == std::end(kSelfTestViews))
        return false;
    // The main view cannot be the target of an open request; the other request kinds may name it.
    if (read.kind == SelfTestRequestKind::Open && read.view == "main") return false;
    if (root.field("group").valid() && !root.field("group").unsignedInteger(read.group)) return false;
    if (read.kind == SelfTestRequestKind::Resize) {
        // Width and height are required for a resize and are not looked at for other kinds.
        if (!root.field("width").unsignedInteger(read.width) || !root.field("height").unsignedInteger(read.height))
            return false;
        if (read.width < 1 || read.width > 10'000 || read.height < 1 || read.height > 10'000) return false;
    }
    if (read.kind == SelfTestRequestKind::Evaluate || read.kind == SelfTestRequestKind::Run) {
        // Both kinds need a script, and an empty one is refused like a missing one.
        if (!root.field("script").string(read.script) || read.script.empty()) return false;
    }
    request = std::move(read);
    return true;
}

}  // namespace xq::torvan
