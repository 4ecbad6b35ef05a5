/*
 * Checks the text messages that drive windows, the JSON payloads of self-test messages, and the
 * diagnostics records and lines. A message is first sorted into a kind with its argument by
 * parseWindowCommand; self-test payloads are then read by parsers of their own, which is why the
 * two stages are tested apart. Refused input is expected as Kind::Ignored from the first stage and
 * as false from the self-test parsers. The tables mix accepted rows with near misses, so loosening
 * a rule makes a row fail.
 */
#include "bridge/window_command.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>

#include "bridge/diagnostics_message.hpp"

namespace xq::torvan {
namespace {

using Kind = WindowCommandKind;

TEST(WindowCommand, EachCommandIsRecognisedAndNearMissesAreIgnored) {
    struct Case {
        std::string message;
        Kind kind;
        std::string argument;
    };
    // A command without an argument must match the whole message, so "about:" and "minimize " are
    // ignored. An empty argument is refused for application-error but accepted for clipboard. The
    // clipboard argument arrives decoded from Base64: "aOQ=" gives the bytes 68 E4, which need not
    // be valid UTF-8. Missing padding or the URL-style "-" makes the message ignored.
    Case const cases[] = {
        {"focus-main", Kind::FocusMain, ""},
        {"application-update:{\"version\":\"2\"}", Kind::ApplicationUpdate, "{\"version\":\"2\"}"},
        {"binary-clipboard:{}", Kind::BinaryClipboard, "{}"},
        {"new-window", Kind::NewWindow, ""},
        {"about", Kind::About, ""},
        {"pin-to-taskbar", Kind::PinToTaskbar, ""},
        {"export-graph:{\"format\":\"svg\"}", Kind::ExportGraph, "{\"format\":\"svg\"}"},
        {"export-log-csv:a,b\n", Kind::ExportLogCsv, "a,b\n"},
        {"open-datachange", Kind::OpenDataChange, ""},
        {"open-event-history", Kind::OpenEventHistory, ""},
        {"open-node-shortcuts", Kind::OpenNodeShortcuts, ""},
        {"open-simulation", Kind::OpenSimulation, ""},
        {"open-log", Kind::OpenLog, ""},
        {"application-error:boom", Kind::ApplicationError, "boom"},
        {"application-error:", Kind::Ignored, ""},
        {"clear-log-history", Kind::ClearLogHistory, ""},
        {"minimize", Kind::Minimize, ""},
        {"toggle-maximize", Kind::ToggleMaximize, ""},
        {"close", Kind::Close, ""},
        {"clipboard:aOQ=", Kind::Clipboard, "h\xE4"},
        {"clipboard:", Kind::Clipboard, ""},
        {"clipboard:aOQ", Kind::Ignored, ""},
        {"clipboard:a-Q=", Kind::Ignored, ""},
        {"Minimize", Kind::Ignored, ""},
        {"minimize ", Kind::Ignored, ""},
        {"open-log2", Kind::Ignored, ""},
        {"about:", Kind::Ignored, ""},
        {"self-test-delay:{\"id\":1,\"milliseconds\":5}", Kind::Ignored, ""},
        {"self-test-wheel:{}", Kind::Ignored, ""},
        {"self-test-screenshot", Kind::Ignored, ""},
        {"self-test-request:{\"id\":1,\"request\":\"open\",\"view\":\"log\"}", Kind::Ignored, ""},
        {"", Kind::Ignored, ""},
    };
    for (Case const& c : cases) {
        // The false says that this is not a self-test run, which is why the well-formed self-test
        // rows expect Kind::Ignored.
        WindowCommand const command = parseWindowCommand(c.message, false);
        EXPECT_EQ(command.kind, c.kind) << c.message;
        EXPECT_EQ(command.argument, c.argument) << c.message;
    }
}

TEST(WindowCommand, SelfTestMessagesCountOnlyInASelfTestRun) {
    // The payload {} has no id, yet the kind is still recognised: this stage passes the argument
    // on without judging its JSON.
    EXPECT_EQ(parseWindowCommand("self-test-delay:{}", true).kind, Kind::SelfTestDelay);
    EXPECT_EQ(parseWindowCommand("self-test-wheel:{}", true).argument, "{}");
    EXPECT_EQ(parseWindowCommand("self-test-delay:{}", false).kind, Kind::Ignored);
    EXPECT_EQ(parseWindowCommand("self-test-screenshot", true).kind, Kind::SelfTestScreenshot);
    // The flag doesn't loosen the matching: a command that takes no argument is still ignored when
    // a colon follows it.
    EXPECT_EQ(parseWindowCommand("self-test-screenshot:", true).kind, Kind::Ignored);
    EXPECT_EQ(parseWindowCommand("self-test-request:{}", true).kind, Kind::SelfTestRequest);
    EXPECT_EQ(parseWindowCommand("self-test-request:{}", true).argument, "{}");
    EXPECT_EQ(parseWindowCommand("self-test-request:{}", false).kind, Kind::Ignored);
    EXPECT_EQ(parseWindowCommand("minimize", true).kind, Kind::Minimize);
}

TEST(WindowCommand, ApplicationUpdateIsLimitedToEightKibibytesWithItsPrefix) {
    std::string const prefix = "application-update:";
    // The limit counts the prefix. Its 19 characters leave room for 8173 more, and one further
    // space tips the message over to ignored. The filler is blanks, so the content isn't checked
    // as JSON here.
    EXPECT_EQ(parseWindowCommand(prefix + std::string(8192 - prefix.size(), ' '), false).kind, Kind::ApplicationUpdate);
    EXPECT_EQ(parseWindowCommand(prefix + std::string(8193 - prefix.size(), ' '), false).kind, Kind::Ignored);
}

TEST(WindowCommand, LogHistoryLimitReadsAWholeNumberInRange) {
    struct Case {
        char const* argument;
        std::uint32_t limit;  // 0: ignored
    };
    // The accepted range is 100 to 100000, both ends included. Leading blanks, a plus sign and
    // leading zeros are fine, and "0100" is decimal 100, not octal 64. The long row is 2^64 + 100:
    // it would wrap to an acceptable 100 in 64-bit arithmetic, so overflow has to be detected
    // before the range check can be trusted.
    Case const cases[] = {
        {"100", 100},  {"100000", 100000}, {"2500", 2500}, {" 200", 200}, {"+300", 300},
        {"0100", 100}, {"99", 0},          {"100001", 0},  {"", 0},       {"500a", 0},
        {"500 ", 0},   {"-200", 0},        {"-0", 0},      {"+", 0},      {"18446744073709551716", 0},
        {"1e3", 0},    {"0x100", 0},
    };
    for (Case const& c : cases) {
        WindowCommand const command = parseWindowCommand(std::string("log-history-limit:") + c.argument, false);
        // Zero can mark an ignored row because no accepted limit is below 100. The next check also
        // requires the field to stay 0 when the message is ignored.
        EXPECT_EQ(command.kind, c.limit ? Kind::LogHistoryLimit : Kind::Ignored) << '"' << c.argument << '"';
        EXPECT_EQ(command.logHistoryLimit, c.limit) << '"' << c.argument << '"';
    }
}

TEST(WindowCommand, DragStartReadsTwoIntegersSeparatedByAColon) {
    struct Case {
        char const* argument;
        bool moves;
        int x, y;
    };
    // Unlike the history limit, a coordinate that is too large is clamped to the int range instead
    // of refused. A blank may precede either number, but nothing may stand between the first
    // number and the colon or after the second number.
    Case const cases[] = {
        {"10:20", true, 10, 20},
        {"-5:7", true, -5, 7},
        {"+1:-2", true, 1, -2},
        {" 3: 4", true, 3, 4},
        {"99999999999:-99999999999", true, INT_MAX, INT_MIN},
        {"10", false, 0, 0},
        {"10:", false, 0, 0},
        {"10:20ab", false, 0, 0},
        {"10 :20", false, 0, 0},
        {":5", false, 0, 0},
        {"a:5", false, 0, 0},
        {"--1:5", false, 0, 0},
        {"", false, 0, 0},
    };
    for (Case const& c : cases) {
        WindowCommand const command = parseWindowCommand(std::string("drag-start:") + c.argument, false);
        EXPECT_EQ(command.kind, c.moves ? Kind::DragStart : Kind::Ignored) << c.argument;
        // Refused rows expect 0 here, so a half-read pair such as "10:" must not leave its 10
        // behind.
        EXPECT_EQ(command.x, c.x) << c.argument;
        EXPECT_EQ(command.y, c.y) << c.argument;
    }
}

TEST(WindowCommand, ClipboardAndExportPayloadsAreNeverTraced) {
    EXPECT_TRUE(isTracedWindowMessage("minimize"));
    // Tracing doesn't depend on the command being known: an unrecognised message is traced too,
    // while the four prefixes that carry clipboard or export data are held back.
    EXPECT_TRUE(isTracedWindowMessage("no such command"));
    EXPECT_TRUE(isTracedWindowMessage("application-update:{}"));
    EXPECT_FALSE(isTracedWindowMessage("binary-clipboard:{}"));
    EXPECT_FALSE(isTracedWindowMessage("clipboard:aGk="));
    EXPECT_FALSE(isTracedWindowMessage("export-graph:{}"));
    EXPECT_FALSE(isTracedWindowMessage("export-log-csv:a"));
    EXPECT_EQ(windowTraceLine("main", "minimize"), "XQ_WINDOW view=main message=minimize\n");
}

TEST(SelfTest, DelayNeedsANumberIdAndMillisecondsFromZeroToTenThousand) {
    struct Case {
        char const* json;
        bool accepted;
        unsigned milliseconds;
    };
    // The range is tested before the fraction is cut off: 12.9 becomes 12, but 10000.5 is refused
    // although cutting it first would give an acceptable 10000.
    Case const cases[] = {
        {R"({"id":1,"milliseconds":10000})", true, 10000},
        {R"({"id":1,"milliseconds":0})", true, 0},
        {R"({"id":1,"milliseconds":12.9})", true, 12},
        {R"({"id":1,"milliseconds":10000.5})", false, 0},
        {R"({"id":1,"milliseconds":-1})", false, 0},
        {R"({"id":"1","milliseconds":5})", false, 0},
        {R"({"milliseconds":5})", false, 0},
        {R"({"id":1,"milliseconds":"5"})", false, 0},
        {"not json", false, 0},
    };
    for (Case const& c : cases) {
        SelfTestDelay delay;
        EXPECT_EQ(parseSelfTestDelay(c.json, delay), c.accepted) << c.json;
        // The delay is compared for accepted rows only; what a refused payload leaves in it is not
        // pinned.
        if (c.accepted) {
            EXPECT_EQ(delay.milliseconds, c.milliseconds) << c.json;
        }
    }
}

TEST(SelfTest, RequestsNeedAWholeIdAKnownNameAndViewAndWhatTheirRequestTakes) {
    using R = SelfTestRequestKind;
    struct Case {
        char const* json;
        bool accepted;
        R kind;
        char const* view;
        unsigned long group;
    };
    // A missing view means "main" and a missing group means 0. That default is why "open" without
    // a view is refused: it would name the main window. Evaluate and run need a script that isn't
    // empty, and resize needs both sizes, with 0 and 10001 out of range.
    Case const cases[] = {
        {R"({"id":1,"request":"state"})", true, R::State, "main", 0},
        {R"({"id":7,"request":"open","view":"node-shortcuts","group":2})", true, R::Open, "node-shortcuts", 2},
        {R"({"id":1,"request":"close","view":"simulation"})", true, R::Close, "simulation", 0},
        {R"({"id":1,"request":"evaluate","view":"log","script":"return 1;"})", true, R::Evaluate, "log", 0},
        {R"({"id":1,"request":"run","group":1,"script":"x"})", true, R::Run, "main", 1},
        {R"({"id":1,"request":"resize","width":680,"height":420})", true, R::Resize, "main", 0},
        {R"({"id":1,"request":"new-group"})", true, R::NewGroup, "main", 0},
        {R"({"id":1,"request":"groups"})", true, R::Groups, "main", 0},
        {R"({"id":1,"request":"server-state"})", true, R::ServerState, "main", 0},
        {R"({"id":1,"request":"tools-passed"})", true, R::ToolsPassed, "main", 0},
        // The main window is never opened this way, and only the program's views are named.
        {R"({"id":1,"request":"open"})", false, R::State, "", 0},
        {R"({"id":1,"request":"open","view":"main"})", false, R::State, "", 0},
        {R"({"id":1,"request":"state","view":"about"})", false, R::State, "", 0},
        {R"({"id":1,"request":"state","view":3})", false, R::State, "", 0},
        {R"({"id":1,"request":"state","group":-1})", false, R::State, "", 0},
        {R"({"id":1,"request":"evaluate","view":"log"})", false, R::State, "", 0},
        {R"({"id":1,"request":"run","script":""})", false, R::State, "", 0},
        {R"({"id":1,"request":"resize","width":0,"height":420})", false, R::State, "", 0},
        {R"({"id":1,"request":"resize","width":680,"height":10001})", false, R::State, "", 0},
        {R"({"id":1,"request":"resize","width":680})", false, R::State, "", 0},
        {R"({"id":"1","request":"state"})", false, R::State, "", 0},
        {R"({"request":"state"})", false, R::State, "", 0},
        {R"({"id":1,"request":"quit"})", false, R::State, "", 0},
        {R"({"id":1})", false, R::State, "", 0},
        {R"([1])", false, R::State, "", 0},
        {"not json", false, R::State, "", 0},
    };
    for (Case const& c : cases) {
        SelfTestRequest request;
        EXPECT_EQ(parseSelfTestRequest(c.json, request), c.accepted) << c.json;
        // For refused rows the kind, view and group columns are not read.
        if (!c.accepted) continue;
        EXPECT_EQ(request.kind, c.kind) << c.json;
        EXPECT_EQ(request.view, c.view) << c.json;
        EXPECT_EQ(request.group, c.group) << c.json;
    }
    // The table has no columns for the id and the sizes, so one resize request checks that they
    // reach the result.
    SelfTestRequest resize;
    ASSERT_TRUE(
        parseSelfTestRequest(R"({"id":4,"request":"resize","view":"simulation","width":680,"height":420})", resize));
    EXPECT_EQ(resize.id, 4u);
    EXPECT_EQ(resize.width, 680u);
    EXPECT_EQ(resize.height, 420u);
}

TEST(SelfTest, TickScriptWritesTheIdWithSixDecimalsWhateverTheLocale) {
    EXPECT_EQ(selfTestTickScript(3), "window.dispatchEvent(new CustomEvent('xq-self-test-tick',{detail:3.000000}))");
    EXPECT_EQ(selfTestTickScript(-0.25),
              "window.dispatchEvent(new CustomEvent('xq-self-test-tick',{detail:-0.250000}))");
    // Passing nullptr only queries the locale. The result is copied at once because a later
    // setlocale call may overwrite the string it points to.
    char const* const previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string const saved = previous ? previous : "C";
    // Both locales write a decimal comma. The second is tried only if the first isn't installed,
    // and with neither the check is skipped.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        // With a comma the script would read {detail:1,500000}, which is not valid JavaScript.
        EXPECT_EQ(selfTestTickScript(1.5),
                  "window.dispatchEvent(new CustomEvent('xq-self-test-tick',{detail:1.500000}))");
        // The locale belongs to the whole process, so it is put back for the tests that run later.
        // The check above is an EXPECT, which lets this line run even after a mismatch.
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

TEST(SelfTest, WheelNeedsFiveNumbersAndAPhaseThatFitsAnInt) {
    SelfTestWheel wheel;
    ASSERT_TRUE(parseSelfTestWheel(R"({"x":10.5,"y":20,"dx":0,"dy":-120,"phase":2.9})", wheel));
    EXPECT_EQ(wheel.x, 10.5);
    EXPECT_EQ(wheel.dy, -120);
    // The phase loses its fraction, so 2.9 becomes 2, while x keeps its 10.5.
    EXPECT_EQ(wheel.phase, 2);
    // This payload lacks dy. The next has a phase of 1e10, too large for a 32-bit int, and the
    // last gives the phase as a string.
    EXPECT_FALSE(parseSelfTestWheel(R"({"x":1,"y":2,"dx":0,"phase":1})", wheel));
    EXPECT_FALSE(parseSelfTestWheel(R"({"x":1,"y":2,"dx":0,"dy":0,"phase":1e10})", wheel));
    EXPECT_FALSE(parseSelfTestWheel(R"({"x":1,"y":2,"dx":0,"dy":0,"phase":"1"})", wheel));
}

TEST(Diagnostics, OnlyStartupTimingRecordsAreNotErrorsAndADialogNeverShowsARecord) {
    struct Case {
        char const* text;
        bool timing;
        bool mounted;
        char const* dialog;  // what the error dialog shows
    };
    Case const cases[] = {
        {R"({"kind":"startupTiming","payload":{"phase":"mounted","elapsedMilliseconds":812}})", true, true, ""},
        {R"({"kind":"startupTiming","payload":{"phase":"script-loaded","elapsedMilliseconds":90}})", true, false, ""},
        {R"({"kind":"startupTiming"})", true, false, ""},
        {R"({"kind":"frontendError","payload":{"message":"x is undefined"}})", false, false, "x is undefined"},
        {R"({"kind":"frontendError","payload":{"message":"x is undefined","source":"xq-torvan://app/a.js","line":3,"column":14,"stack":"..."}})",
         false, false, "x is undefined\n(xq-torvan://app/a.js:3:14)"},
        // A record without a message has nothing better to show than itself.
        {R"({"kind":"frontendError","payload":{}})", false, false, R"({"kind":"frontendError","payload":{}})"},
        {R"({"kind":"StartupTiming","payload":{"phase":"mounted"}})", false, false,
         R"({"kind":"StartupTiming","payload":{"phase":"mounted"}})"},
        {"TypeError: x is undefined", false, false, "TypeError: x is undefined"},
    };
    for (Case const& c : cases) {
        DiagnosticsMessage const record = readDiagnosticsMessage(c.text);
        EXPECT_EQ(record.startupTiming, c.timing) << c.text;
        EXPECT_EQ(record.mounted, c.mounted) << c.text;
        // Timing records expect an empty text here, so the dialog has nothing to show for them.
        EXPECT_EQ(record.errorText, c.dialog) << c.text;
    }
    // The record goes into the line exactly as received, followed by the elapsed milliseconds and
    // a line break.
    EXPECT_EQ(startupTimingLine(R"({"kind":"startupTiming"})", 1234),
              "XQ_STARTUP browser={\"kind\":\"startupTiming\"} native_elapsed_ms=1234\n");
    EXPECT_EQ(frontendErrorLine("oops"), "xq\\Torvan frontend error: oops\n");
    // EXPECT_STREQ compares the characters; EXPECT_EQ on C strings would compare pointers.
    EXPECT_STREQ(kJavaScriptErrorTitle, "xq\\Torvan JavaScript error");
}

}  // namespace
}  // namespace xq::torvan
