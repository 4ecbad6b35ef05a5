// The window controller on a fake platform: windows and their start-up timeline, window groups
// and closing, what the pages post on each channel, and what reaches which page. The fake host
// runs posted work only when a test turns the loop; the pages' answers are read back from the
// scripts the controller evaluated in the fake windows.
#include "bridge/torvan_controller.hpp"
#include "bridge/self_test_driver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "bridge/available_update.hpp"
#include "bridge/graph_router.hpp"
#include "datatype/base64.hpp"
#include "datatype/json_quote.hpp"
#include "fake_platform.hpp"
#include "stack_server.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using testing::FakeHost;
using testing::FakeWindow;

// Both fields are JSON strings, so a message that is itself JSON gets quoted twice: {"a":1}
// travels as "{\"a\":1}". A message that is an object rather than a string cannot be built here; a
// test that needs one writes the text by hand.
std::string envelope(std::string const& channel, std::string const& message) {
    return "{\"channel\":" + json::quote(channel) + ",\"message\":" + json::quote(message) + "}";
}

// One page delivery: the page function and the JSON text it was given.
struct Delivery {
    std::string function;
    std::string json;
};

// The deliveries among a window's evaluations: a page function called with one string literal.
std::vector<Delivery> deliveries(FakeWindow const& window) {
    // Evaluations keep the order in which they were made, and so does this list. Scripts of any
    // other shape are passed over, so a test that has to see every script reads window.evaluations
    // itself.
    std::vector<Delivery> found;
    for (auto const& [script, callback] : window.evaluations) {
        std::size_t const at = script.find("(\"");
        // The last `");` has to stand at size - 3, which means the call ends the script. A call
        // without an argument, such as the release of a hidden page, is dropped by the first
        // condition because it holds no `("`.
        if (at == std::string::npos || script.rfind("\");") != script.size() - 3) continue;
        // For `f("ab");` the size is 8 and at is 1, so substr(2, 4) cuts out "ab" with its quotes.
        // Parsing it as JSON undoes the escapes and yields the text the page would see. With
        // exceptions off, a broken literal comes back as a discarded value, which is no string, so
        // the expectation fails with the script in its message instead of throwing.
        auto const literal = nlohmann::json::parse(script.substr(at + 1, script.size() - at - 3), nullptr, false);
        EXPECT_TRUE(literal.is_string()) << script;
        if (!literal.is_string()) continue;
        found.push_back({script.substr(0, at), literal.get<std::string>()});
    }
    return found;
}

// The texts given to one page function.
std::vector<std::string> received(FakeWindow const& window, std::string const& function) {
    std::vector<std::string> texts;
    for (Delivery const& delivery : deliveries(window))
        if (delivery.function == function) texts.push_back(delivery.json);
    return texts;
}

// Holds what went through the final receiver only. The leading parts of a long result go to
// window.__xqNativeReceivePart and are not in this list, so for a split result the entry here is
// just its tail.
std::vector<std::string> bridgeMessages(FakeWindow const& window) {
    return received(window, "window.__xqNativeReceive");
}

// The notification items a window received, of one type.
std::vector<Json> items(FakeWindow const& window, std::string const& type) {
    // Results and command results are skipped by their kind. Every message is parsed whole, so
    // this must not be used on a window that received a result in parts: the tail alone is no
    // valid JSON and the parse would throw.
    std::vector<Json> found;
    for (std::string const& text : bridgeMessages(window)) {
        Json const message = Json::parse(text);
        if (message["kind"] != "notification") continue;
        // The message is const, and operator[] on a const JSON object needs the key to exist. A
        // notification without a payload, or an item without a type, breaks that precondition.
        for (Json const& item : message["payload"])
            if (item["type"] == type) found.push_back(item);
    }
    return found;
}

// Reads the phase names from the start-up lines in the order they were written. Lines that begin
// "XQ_STARTUP browser=" do not match, so the page's own reports never show up among the phases.
std::vector<std::string> phases(std::string const& standardError) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while ((at = standardError.find("XQ_STARTUP phase=", at)) != std::string::npos) {
        // "XQ_STARTUP phase=" is 17 characters long, so at now stands on the first letter of the
        // name. The name runs to the next space, and the next search starts behind the prefix,
        // which keeps the loop moving.
        at += 17;
        found.push_back(standardError.substr(at, standardError.find(' ', at) - at));
    }
    return found;
}

// Builds entries numbered from first: logNotification(2, 3) holds "entry 3" and "entry 4". Tests
// compare these texts byte for byte with what the controller replays, so the order of the members
// and the spacing matter. A count of 0 gives an empty payload.
std::string logNotification(std::size_t count, std::size_t first = 0) {
    std::string text = R"({"kind":"notification","payload":[)";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += R"({"type":"log","timestamp":"10:00:00.000","level":"info","category":"Client","message":"entry )" +
                std::to_string(first + i) + "\"}";
    }
    return text + "]}";
}

// A notification as the bridge sends it, with the kinds of items it holds.
BridgeMessage notification(std::string text, std::uint8_t kinds) {
    return {BridgeMessageKind::Notification, std::move(text), kinds};
}

// Each test gets a fresh controller on a fresh host, not yet started, so that a test can first
// capture standard error or make the host refuse windows. Members are destroyed in reverse order,
// and the controller, which works on the host by reference, goes first.
class TorvanControllerTest : public ::testing::Test {
protected:
    TorvanControllerTest() { controller = std::make_unique<TorvanController>(host, nullptr); }
    ~TorvanControllerTest() override { controller.reset(); }

    // The nth window of a view that the host created (0: the first group's).
    FakeWindow& window(std::string const& view, std::size_t nth = 0) {
        // nth is counted down only on a window of the right view, because && stops before it
        // otherwise. The count runs over all groups in order of creation. The loop reads the
        // specification of every window it passes, so call this while those windows still exist
        // and keep the reference for later.
        for (FakeWindow* created : host.windows)
            if (created->windowSpec.view == view && nth-- == 0) return *created;
        throw std::runtime_error("no window " + view);
    }
    // host.windows and host.listeners run in parallel, so the index of a window is also that of
    // the listener the controller gave it.
    WindowListener& listener(FakeWindow const& native) {
        for (std::size_t i = 0; i < host.windows.size(); ++i)
            if (host.windows[i] == &native) return *host.listeners[i];
        throw std::runtime_error("no listener");
    }
    // Enters by the same listener call as a real page message, so the controller's own parsing of
    // the envelope is part of what every test exercises.
    void post(FakeWindow const& native, std::string const& channel, std::string const& message) {
        listener(native).scriptMessage(envelope(channel, message));
    }
    // The "mounted" phase is the report that makes the controller treat a page as ready. It does
    // not load the document first; a test that wants the usual order calls documentLoaded before
    // it.
    void mount(FakeWindow const& native) {
        post(native, "xqDiagnostics",
             R"({"kind":"startupTiming","payload":{"phase":"mounted","elapsedMilliseconds":5}})");
    }
    // Turns the loop until nothing more is posted.
    void settle() {
        // The cap of 100 turns ends the loop even when posted work keeps posting more. Delayed
        // work is not run here; for that a test calls runDelayed or runDelayedUpTo.
        for (int i = 0; i < 100 && host.runPosted() != 0; ++i) {}
    }
    // Opens a detached window through the page message of the group's main window (the nth
    // main window), loads and mounts it; it is the nth window of its view.
    FakeWindow& open(char const* message, std::string const& view, std::size_t group = 0, std::size_t nth = 0) {
        // group and nth count different things. When the second group opens the first Log window
        // of all, the call is open("open-log", "log", 1, 0): main window 1, but Log window 0. The
        // window must exist as soon as the message is handled, or the lookup below throws.
        post(window("main", group), "xqWindow", message);
        FakeWindow& opened = window(view, nth);
        listener(opened).documentLoaded();
        mount(opened);
        return opened;
    }
    // host.windows keeps the pointers of windows that are already destroyed. Without the look at
    // liveWindows this would write into a freed window once a closed group has been released.
    void clearEvaluations() {
        for (FakeWindow* created : host.windows)
            if (host.liveWindows->count(created)) created->evaluations.clear();
    }
    // Compares whole entries, counted since the start of the test or the last clear of the list.
    // Entries carry the view's name and not the group, so "main: destroyed" adds up over all
    // groups.
    std::size_t count(std::string const& call) const {
        return static_cast<std::size_t>(std::count(host.calls->begin(), host.calls->end(), call));
    }

    // The folder has to come before the variable that names it, and both variables are set before
    // the constructor body creates the controller. The second one is given null so that a normal
    // test does not run as a self-test.
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::ScopedEnv selfTest{"XQ_TORVAN_SELF_TEST", nullptr};
    FakeHost host;
    std::unique_ptr<TorvanController> controller;
};

TEST_F(TorvanControllerTest, StartsTheMainWindowThroughItsTimelineAndRevealsItOnce) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured before the start because the first phase, "event-loop-started",
    // is written during this call.
    controller->start();
    FakeWindow& main = window("main");
    EXPECT_EQ(main.windowSpec.width, 1180);
    EXPECT_TRUE(main.windowSpec.customChrome);
    ASSERT_EQ(main.windowSpec.userScripts.size(), 4u);
    listener(main).documentLoaded();
    host.runDelayedUpTo(2000);  // the fallback finds it revealed
    mount(main);
    mount(main);  // a second report changes nothing
    std::string const standardError = ::testing::internal::GetCapturedStderr();

    // The load alone reveals the window, so the phase is "frame-shown-first-load" and the later
    // mount adds only "react-mounted". Neither the fallback nor the repeated mount report may add
    // a phase.
    EXPECT_EQ(phases(standardError),
              (std::vector<std::string>{"event-loop-started", "native-window-created", "web-application-submitted",
                                        "webview-loaded", "frame-shown-first-load", "react-mounted"}));
    EXPECT_EQ(count("main: reveal"), 1u);
    EXPECT_EQ(count("main: load"), 1u);
    EXPECT_NE(standardError.find(R"(XQ_STARTUP browser={"kind":"startupTiming")"), std::string::npos);

    // Mounted: the probe 5 s after the load looks no further.
    main.evaluations.clear();
    host.runDelayedUpTo(5000);
    EXPECT_TRUE(main.evaluations.empty());
    // Nothing was posted on xqNative in this test, so the pump has had no reason to run.
    EXPECT_FALSE(host.bridgePending()) << "the pump waits for the first bridge message";
}

TEST_F(TorvanControllerTest, AStartThatFailsSaysSoAndQuits) {
    // Has to be set before start, since that is when the first window is created.
    host.refuseWindows = "No display";
    controller->start();
    // The complete list of calls shows that nothing else is tried: no load, no reveal, and an
    // error that has no window to belong to, followed at once by the quit.
    EXPECT_EQ(*host.calls, (std::vector<std::string>{
                               "createWindow main", "showError (none) Unable to start xq\\Torvan|No display", "quit"}));
}

// The bridge pump's driver, fallbacks, probes, a release step, a simulation push and the
// sessions' answers all outlive the controller on the loop; none may touch it.
TEST_F(TorvanControllerTest, WorkLeftOnTheLoopByADestroyedControllerDoesNothing) {
    // Each step up to the reset leaves something behind: the load a delayed probe, the command a
    // woken pump, the simulation change a posted push, and the closed second group its release.
    controller->start();
    FakeWindow& main = window("main");
    open("open-log", "log");
    listener(main).documentLoaded();
    post(main, "xqNative", R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})");
    controller->simulationServerChanged();
    post(main, "xqWindow", "new-window");
    listener(window("main", 1)).windowClosed();  // its release step waits on the loop
    controller.reset();
    // Both groups' windows went with it.
    EXPECT_EQ(count("main: destroyed"), 2u);
    EXPECT_EQ(count("log: destroyed"), 1u);
    // From here on, any entry in the list can only come from work that outlived the controller.
    // The references to its windows are dead by now, so only the host may be looked at.
    host.calls->clear();
    settle();
    // Delayed work may post more work when it runs, so the loop is turned both before and after
    // it.
    host.runDelayed();
    settle();
    EXPECT_TRUE(host.calls->empty());
}

TEST_F(TorvanControllerTest, AMountBeforeTheLoadFinishedRevealsAsMountedOnly) {
    controller->start();
    FakeWindow& main = window("main");
    ::testing::internal::CaptureStderr();
    // The mount comes first, so it is what reveals the window and names the phase
    // "frame-shown-react-mounted". The load that follows reports itself but does not reveal again.
    // The capture began after the start, which is why the earlier phases are missing from the
    // list.
    mount(main);
    listener(main).documentLoaded();
    host.runDelayed();  // fallback and probe
    std::string const standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phases(standardError),
              (std::vector<std::string>{"react-mounted", "frame-shown-react-mounted", "webview-loaded"}));
    EXPECT_EQ(count("main: reveal"), 1u);
    EXPECT_TRUE(main.evaluations.empty()) << "no probe for a mounted page";
}

TEST_F(TorvanControllerTest, TheMountProbeReportsAPageThatDidNotMount) {
    controller->start();
    FakeWindow& main = window("main");
    listener(main).documentLoaded();
    host.runDelayed();
    // Every delayed step has run and the page never reported a mount, so the probe is the one
    // script evaluated. An evaluation is a pair of the script and the callback that takes its
    // answer; the test plays the page by calling the callback.
    ASSERT_EQ(main.evaluations.size(), 1u);
    EXPECT_EQ(main.evaluations[0].first.rfind("JSON.stringify({mounted:Boolean(document.querySelector(", 0), 0u);
    main.evaluations[0].second(true, R"({"mounted":false,"bridge":"object","children":1,"readyState":"complete"})");
    // The probe's answer becomes the text of the error unchanged, so whoever reads it sees the
    // state the page was in.
    EXPECT_EQ(
        count(
            R"(main: showError The embedded application did not start|{"mounted":false,"bridge":"object","children":1,"readyState":"complete"})"),
        1u);

    // A probe that failed outright; then one that finds the page mounted runs the mount steps.
    listener(main).documentLoaded();
    // Each finished load starts a probe of its own, so the evaluations grow from 1 to 2 and then
    // to 3, and the test answers each by its index.
    host.runDelayedUpTo(5000);
    ASSERT_EQ(main.evaluations.size(), 2u);
    // When the evaluation itself fails there is no answer to show, and a fixed text takes its
    // place.
    main.evaluations[1].second(false, "");
    EXPECT_EQ(count("main: showError The embedded application did not start|The embedded application did not mount"),
              1u);
    listener(main).documentLoaded();
    host.runDelayedUpTo(5000);
    ASSERT_EQ(main.evaluations.size(), 3u);
    ::testing::internal::CaptureStderr();
    // An answer of "mounted" does the work of the missing report. The real report right after it
    // must then change nothing, which is why "react-mounted" is expected just once.
    main.evaluations[2].second(true, R"({"mounted":true})");
    mount(main);
    EXPECT_EQ(phases(::testing::internal::GetCapturedStderr()), std::vector<std::string>{"react-mounted"});

    // A failed load is reported on its window.
    listener(main).documentFailed("Not found");
    EXPECT_EQ(count("main: showError Unable to load xq\\Torvan|Not found"), 1u);
}

// The probe is already waiting when the group closes, so it still fires and has to notice by
// itself that its group is gone.
TEST_F(TorvanControllerTest, AProbeAfterTheGroupClosedDoesNothing) {
    controller->start();
    FakeWindow& main = window("main");
    listener(main).documentLoaded();
    listener(main).windowClosed();
    host.runDelayed();
    settle();
    EXPECT_EQ(count("main: destroyed"), 1u);
    // The window is destroyed by now and its evaluations can no longer be read. The host's list of
    // calls outlives it and is searched instead.
    for (std::string const& call : *host.calls) EXPECT_EQ(call.find("JSON.stringify"), std::string::npos) << call;
}

TEST_F(TorvanControllerTest, OpensEachDetachedWindowOnceAndShowsItAgain) {
    controller->start();
    FakeWindow& main = window("main");
    post(main, "xqWorkspaceNative", R"({"kind":"state","payload":{"rows":[1]},"workspace":"monitoring"})");
    // The last three messages repeat earlier ones while their windows are open. They must bring
    // the existing window forward rather than create or load another.
    for (char const* message : {"open-datachange", "open-event-history", "open-node-shortcuts", "open-log",
                                "open-simulation", "open-datachange", "open-log", "open-simulation"}) {
        post(main, "xqWindow", message);
    }
    for (char const* view : {"datachange", "event-history", "node-shortcuts", "log", "simulation"}) {
        EXPECT_EQ(count(std::string("createWindow ") + view), 1u) << view;
        EXPECT_FALSE(window(view).windowSpec.customChrome);
        EXPECT_TRUE(window(view).windowSpec.hideOnClose);
    }
    EXPECT_EQ(count("datachange: present"), 1u);
    EXPECT_EQ(count("simulation: present"), 1u);
    EXPECT_EQ(count("log: present"), 1u);
    EXPECT_EQ(count("log: load"), 1u) << "an open Log window keeps its page";
    // The second request hands the stored monitoring state over again.
    EXPECT_EQ(received(window("datachange"), "window.__xqWorkspaceReceive"),
              std::vector<std::string>{R"({"kind":"state","payload":{"rows":[1]},"workspace":"monitoring"})"});

    // Every window has a handle space of its own.
    std::set<std::string> bridgeScripts;
    // Script 3 is the last of the four user scripts that each window is created with. If two
    // windows were given the same one, the set would be smaller than the number of windows, and
    // the answers meant for one page could be taken by another.
    for (FakeWindow* created : host.windows) bridgeScripts.insert(created->windowSpec.userScripts.at(3));
    EXPECT_EQ(bridgeScripts.size(), host.windows.size());
}

TEST_F(TorvanControllerTest, AReopenedLogWindowReloadsAndReceivesTheHistoryAgainAfterItsMount) {
    controller->start();
    FakeWindow& main = window("main");
    controller->deliverBridgeMessage(notification(logNotification(3), kLogItems));
    FakeWindow& log = open("open-log", "log");
    // Run now so that the main window's reveal does not fall into the capture below, where only
    // the Log window's phases are expected.
    host.runDelayed();  // the main window's fallback reveal
    ASSERT_EQ(bridgeMessages(log).size(), 1u);
    EXPECT_EQ(bridgeMessages(log)[0], logNotification(3));

    log.evaluations.clear();
    listener(log).windowClosed();
    ASSERT_EQ(log.evaluations.size(), 1u);
    EXPECT_EQ(log.evaluations[0].first, "window.__xqReleaseView && window.__xqReleaseView();")
        << "a hidden Log window lets its page go";
    // Entry 3 arrives while the window is closed. It is not delivered, but it goes into the
    // history and comes back with the replay.
    controller->deliverBridgeMessage(notification(logNotification(1, 3), kLogItems));
    EXPECT_EQ(bridgeMessages(log).size(), 0u) << "a closed window gets nothing";
    log.evaluations.clear();

    ::testing::internal::CaptureStderr();
    // A closed Log window gave up its page, so showing it again means a second load. An open one
    // is merely presented.
    post(main, "xqWindow", "open-log");
    EXPECT_EQ(count("log: load"), 2u);
    listener(log).documentLoaded();
    // Entry 4 falls between the load and the mount. Were it sent at once, the page would get it a
    // second time with the replay, or lose it if it was not listening yet.
    controller->deliverBridgeMessage(notification(logNotification(1, 4), kLogItems));
    EXPECT_TRUE(bridgeMessages(log).empty()) << "not mounted yet: the replay brings it";
    mount(log);
    host.runDelayed();
    std::string const standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(phases(standardError), (std::vector<std::string>{"detached-web-submitted", "detached-webview-loaded",
                                                               "detached-react-mounted"}));
    // The list was not cleared in between, so the 1 covers both openings: the window is revealed
    // the first time and not again after the reload.
    EXPECT_EQ(count("log: reveal"), 1u);
    // 3 entries from before the first opening, 1 while closed and 1 before the mount make 5,
    // numbered 0 to 4, in one message and without a duplicate.
    EXPECT_EQ(bridgeMessages(log), std::vector<std::string>{logNotification(5)});

    // The Data Change window, closed and opened again, keeps its page.
    FakeWindow& dataChange = open("open-datachange", "datachange");
    dataChange.evaluations.clear();
    listener(dataChange).windowClosed();
    EXPECT_TRUE(dataChange.evaluations.empty()) << "its page stays as it is";
    post(main, "xqWindow", "open-datachange");
    // Still the single load of the first opening: unlike the Log window, this one is shown again
    // without loading.
    EXPECT_EQ(count("datachange: load"), 1u);
}

TEST_F(TorvanControllerTest, TheLogHistoryIsReplayedInChunksOf256) {
    controller->start();
    // 257 is one more than a chunk holds, the smallest history that needs two messages. They
    // arrive before any page is mounted, so the main window sees them only through the replay.
    controller->deliverBridgeMessage(notification(logNotification(257), kLogItems));
    FakeWindow& main = window("main");
    listener(main).documentLoaded();
    mount(main);
    std::vector<std::string> const messages = bridgeMessages(main);
    ASSERT_EQ(messages.size(), 2u);
    // Entries 0 to 255 fill the first message; the second holds entry 256 alone.
    EXPECT_EQ(messages[0], logNotification(256));
    EXPECT_EQ(messages[1], logNotification(1, 256));

    // Clearing tells the mounted pages; a lower limit keeps the newest entries.
    clearEvaluations();
    // The request comes from one page, but the pages learn of it through a notification, so each
    // can empty its own list.
    post(main, "xqWindow", "clear-log-history");
    EXPECT_EQ(bridgeMessages(main),
              std::vector<std::string>{R"({"kind":"notification","payload":[{"type":"logHistoryCleared"}]})"});
    post(main, "xqWindow", "log-history-limit:100");
    // With a limit of 100, the 150 entries lose the oldest 50, and 50 to 149 remain. The entries
    // from before the clearing must not come back either, which the exact text expected from the
    // new Log window also shows.
    controller->deliverBridgeMessage(notification(logNotification(150), kLogItems));
    clearEvaluations();
    FakeWindow& log = open("open-log", "log");
    EXPECT_EQ(bridgeMessages(log), std::vector<std::string>{logNotification(100, 50)});
}

TEST_F(TorvanControllerTest, ClosingTheEventHistorySuspendsItInTheMainWindow) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& events = open("open-event-history", "event-history");
    listener(events).windowClosed();
    // The controller writes this action itself; no page sent it. The main window's page is told to
    // stop because the window that showed the events is no longer visible.
    EXPECT_EQ(received(main, "window.__xqEventWorkspaceReceive"),
              std::vector<std::string>{R"({"kind":"action","payload":{"type":"suspend"}})"});
    // The window has already closed itself, so the controller must not ask it to close again, and
    // one closed detached window does not end the application.
    EXPECT_EQ(count("event-history: close"), 0u);
    EXPECT_EQ(count("quit"), 0u);
}

TEST_F(TorvanControllerTest, ClosingTheMainWindowClosesItsOpenDetachedWindowsAndQuits) {
    controller->start();
    FakeWindow& main = window("main");
    open("open-datachange", "datachange");
    FakeWindow& log = open("open-log", "log");
    open("open-simulation", "simulation");
    // Closed ahead of the main window, so that the group has one detached window that is already
    // hidden when it shuts down.
    listener(log).windowClosed();

    listener(main).windowClosed();
    EXPECT_EQ(count("datachange: close"), 1u);
    EXPECT_EQ(count("simulation: close"), 1u);
    EXPECT_EQ(count("log: close"), 0u) << "already closed";
    // This was the last open group, hence the quit. It comes at once and does not wait for the
    // windows to be destroyed.
    EXPECT_EQ(count("quit"), 1u);
    EXPECT_FALSE(controller->hasOpenWindows());

    // Reports of the closed group are ignored; the windows go on the next turn.
    listener(main).scriptMessage(envelope("xqWindow", "open-event-history"));
    EXPECT_EQ(count("createWindow event-history"), 0u);
    // The closing only posts the release of the windows, so the main window and its listener were
    // still valid for the message above. This one turn destroys all four, the hidden Log window
    // included.
    host.runPosted();
    for (char const* view : {"main", "datachange", "log", "simulation"})
        EXPECT_EQ(count(std::string(view) + ": destroyed"), 1u) << view;
}

TEST_F(TorvanControllerTest, ChoosingADirectoryAfterTheMainWindowClosedAnswersAnEmptyPathAtOnce) {
    controller->start();
    // A reference to the chooser kept in the session, not a copy. It is used again after the
    // window closed, so the loop must not be turned in between: that would release the group and
    // the chooser with it.
    auto const& choose = controller->mainNativeBridge()->workbenchSession().sessionCommands().directoryChooser();
    std::vector<std::string> chosen;
    choose("PKI folder", [&](std::string path) { chosen.push_back(path); });
    EXPECT_EQ(count("main: chooseDirectory PKI folder"), 1u);
    EXPECT_TRUE(chosen.empty());

    // The first choice is still open at this point and is not answered by the closing. That is why
    // the list below holds a single empty path, the one from the second choice.
    listener(window("main")).windowClosed();
    choose("PKI folder", [&](std::string path) { chosen.push_back(path); });
    EXPECT_EQ(chosen, std::vector<std::string>{""});
    EXPECT_EQ(count("main: chooseDirectory PKI folder"), 1u);
}

TEST_F(TorvanControllerTest, BridgeMessagesReachTheirBridgeAndAnswersTheGroupsWindows) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& dataChange = open("open-datachange", "datachange");
    FakeWindow& events = open("open-event-history", "event-history");
    FakeWindow& simulation = open("open-simulation", "simulation");
    post(main, "xqWindow", "new-window");
    FakeWindow& otherMain = window("main", 1);
    // Opening windows has already led to evaluations. They are cleared so that the comparisons
    // below see just the answers.
    clearEvaluations();

    // From a detached window to the group's main bridge, answered to every window but Simulation.
    post(dataChange, "xqNative",
         R"({"kind":"command","payload":{"handle":9,"command":"stopPerformance","params":{}}})");
    EXPECT_TRUE(host.bridgePending()) << "the pump was woken";
    settle();
    std::string const answer =
        R"({"kind":"commandResult","payload":{"handle":9,"statusCode":0,"statusCodeName":"Good"}})";
    // The command came from the Data Change window, yet three windows get the answer, and the
    // pages must tell by the handle whose it is. The main window was never mounted here: answers
    // do not wait for a mount as log entries do.
    for (FakeWindow* receiver : {&main, &dataChange, &events})
        EXPECT_EQ(bridgeMessages(*receiver), std::vector<std::string>{answer}) << receiver->windowSpec.view;
    EXPECT_TRUE(bridgeMessages(simulation).empty());
    EXPECT_TRUE(bridgeMessages(otherMain).empty());

    // The Simulation window speaks to its own bridge; the server is stopped until started.
    clearEvaluations();
    post(simulation, "xqNative",
         R"({"kind":"command","payload":{"handle":4,"command":"getSimulationState","params":{}}})");
    settle();
    EXPECT_TRUE(bridgeMessages(main).empty());
    // The state comes as a notification ahead of the command's own result, which is the last
    // message. The main window gets neither, because this bridge answers its own window alone.
    ASSERT_EQ(items(simulation, "simulationState").size(), 1u);
    EXPECT_EQ(items(simulation, "simulationState")[0]["status"], "stopped");
    EXPECT_EQ(bridgeMessages(simulation).back(),
              R"({"kind":"commandResult","payload":{"handle":4,"statusCode":0,"statusCodeName":"Good"}})");

    // All groups share one settings store: only the first window's start-up is the primary one.
    std::string const beginStartup =
        R"({"kind":"operations","payload":[{"operation":"BeginApplicationStartup","handle":6}]})";
    // The order of these two posts matters: the first group has to ask first to be the primary
    // one. Both use handle 6, which is no conflict, since answers stay within their group.
    post(main, "xqNative", beginStartup);
    post(otherMain, "xqNative", beginStartup);
    settle();
    auto const startupResult = [&](FakeWindow const& page) {
        for (std::string const& text : bridgeMessages(page)) {
            Json const message = Json::parse(text);
            if (message["kind"] == "result" && message["payload"]["handle"] == 6) return message["payload"]["result"];
        }
        // Without an answer this is a null value. Reading "primary" from it gives null again, so
        // the comparison fails plainly and nothing is thrown.
        return Json();
    };
    EXPECT_EQ(startupResult(main)["primary"], true);
    EXPECT_EQ(startupResult(otherMain)["primary"], false);

    // Unknown channels, a channel name in capitals and a message that is no string go nowhere.
    for (std::string const& text : {envelope("XQWINDOW", "open-log"), envelope("xqOther", "open-log"),
                                    std::string(R"({"channel":"xqWindow","message":{"open":"log"}})")}) {
        // Handed to the listener directly because the third text has an object where a string
        // belongs, which envelope() cannot produce.
        listener(main).scriptMessage(text);
    }
    EXPECT_EQ(count("createWindow log"), 0u);
}

TEST_F(TorvanControllerTest, NotificationsAreSplitOverTheWindowsThatShowThem) {
    controller->start();
    FakeWindow& main = window("main");
    // The main window must be mounted, or it would get no log items.
    listener(main).documentLoaded();
    mount(main);
    FakeWindow& dataChange = open("open-datachange", "datachange");
    FakeWindow& log = open("open-log", "log");
    FakeWindow& events = open("open-event-history", "event-history");
    FakeWindow& simulation = open("open-simulation", "simulation");
    clearEvaluations();

    // The message holds quotes, a backslash and letters beyond ASCII. The expected texts are put
    // together from the very same string, so the items have to come through byte for byte.
    std::string const logItem =
        R"({"type":"log","timestamp":"10:00:00.000","level":"info","category":"Client","message":"Ünïcode \"quoted\" \\ text"})";
    std::string const dataItem = R"({"type":"dataChange","monitoredItem":7,"value":{"value":1}})";
    std::string const settingsItem = R"({"type":"applicationSettings","settings":{"appearance":"dark"}})";
    controller->deliverBridgeMessage(
        notification(R"({"kind":"notification","payload":[)" + logItem + "," + dataItem + "," + settingsItem + "]}",
                     kLogItems | kDataChangeItems | kSettingsItems));

    std::string const settings = R"({"kind":"notification","payload":[)" + settingsItem + "]}";
    // The batch came in as log, data, settings and leaves as one message for each kind, in the
    // order settings, data, log. The other windows get the subset they show, and the settings go
    // to all five.
    EXPECT_EQ(bridgeMessages(main),
              (std::vector<std::string>{settings, R"({"kind":"notification","payload":[)" + dataItem + "]}",
                                        R"({"kind":"notification","payload":[)" + logItem + "]}"}));
    EXPECT_EQ(bridgeMessages(dataChange),
              (std::vector<std::string>{settings, R"({"kind":"notification","payload":[)" + dataItem + "]}"}));
    EXPECT_EQ(bridgeMessages(log),
              (std::vector<std::string>{settings, R"({"kind":"notification","payload":[)" + logItem + "]}"}));
    EXPECT_EQ(bridgeMessages(events), std::vector<std::string>{settings});
    EXPECT_EQ(bridgeMessages(simulation), std::vector<std::string>{settings});
}

TEST_F(TorvanControllerTest, ALongResultReachesEachWindowInPartsAndALongNotificationWhole) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& log = open("open-log", "log");
    // A value's answer of 3 MiB and more, with text of two- to four-byte characters.
    std::string value;
    while (value.size() < (std::size_t{3} << 20)) value += "0.25,\u00e4\u20ac\U0001F600";
    // The repeated unit is 14 bytes in UTF-8 (5 + 2 + 3 + 4), so the value stops at 224,695 units,
    // or 3,145,730 bytes, just over 3 MiB.
    std::string const result =
        R"({"kind":"result","payload":{"handle":3,"serviceResult":0,"result":{"valueJson":")" + value + R"("}}})";
    std::string const notice = R"({"kind":"notification","payload":[{"type":"event","text":")" + value + R"("}]})";
    clearEvaluations();
    controller->deliverBridgeMessage({BridgeMessageKind::Result, result});
    controller->deliverBridgeMessage(notification(notice, kMainItems));
    // Each part is read back as a string literal of its own. A cut in the middle of a character
    // would leave invalid UTF-8 in two of them, and the parse would refuse both.
    for (FakeWindow* shown : {&main, &log}) {
        std::vector<Delivery> const calls = deliveries(*shown);
        // The smallest case is the Log window with three parts and the closing call. The check
        // also protects the indexing below.
        ASSERT_GE(calls.size(), 4u);
        // Parts first, the last through the receiver, which then reads the whole text.
        std::string joined;
        std::size_t i = 0;
        for (; calls[i].function == "window.__xqNativeReceivePart"; ++i) joined += calls[i].json;
        EXPECT_GE(i, 3u);
        ASSERT_EQ(calls[i].function, "window.__xqNativeReceive");
        joined += calls[i].json;
        EXPECT_EQ(joined, result);
        // The notification holds items for the main window alone, so the Log window is not checked
        // for it.
        if (shown == &main) {
            // With i parts, the closing call is number i and the notification number i + 1: three
            // parts make five calls. The notification is longer than 3 MiB as well, yet it goes
            // through the receiver in one piece.
            ASSERT_EQ(calls.size(), i + 2);
            EXPECT_EQ(calls[i + 1].function, "window.__xqNativeReceive");
            EXPECT_EQ(calls[i + 1].json, notice);
        }
    }
}

TEST_F(TorvanControllerTest, EachMessageReachesTheWindowsItsKindNames) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& dataChange = open("open-datachange", "datachange");
    FakeWindow& log = open("open-log", "log");
    FakeWindow& simulation = open("open-simulation", "simulation");

    std::string const head = R"({"kind":"notification","payload":[)";
    std::string const dataItem = R"({"type":"dataChange","monitoredItem":7,"value":{"value":1}})";
    std::string const eventItem = R"({"type":"event","monitoredItem":8,"fields":[1],"fieldNames":["/Severity"]})";
    // Holds "type":"log" inside its result on purpose. A routing that searched the text instead of
    // going by the message's kind would take it for a log entry.
    std::string const result = R"({"kind":"result","payload":{"handle":3,"serviceResult":0,"result":{"type":"log"}}})";
    // Each entry lists what the three windows must receive. The Simulation window has no list
    // because it is expected to get nothing in every case.
    struct Case {
        char const* what;
        BridgeMessage message;
        std::vector<std::string> main, dataChange, log;
    };
    // The kinds given with a notification say what it may hold, not what it does hold. In "a flush
    // without data changes" the data-change bit is set but no such item is there, and the Data
    // Change window must get no message at all rather than an empty one. In the flush of both, the
    // main window gets the text unsplit while the Data Change window gets one reduced to its own
    // item.
    Case const cases[] = {
        {"a result, whatever its text holds", {BridgeMessageKind::Result, result}, {result}, {result}, {result}},
        {"an event", notification(head + eventItem + "]}", kMainItems), {head + eventItem + "]}"}, {}, {}},
        {"data changes alone",
         notification(head + dataItem + "," + dataItem + "]}", kDataChangeItems),
         {head + dataItem + "," + dataItem + "]}"},
         {head + dataItem + "," + dataItem + "]}"},
         {}},
        {"a monitoring flush of both",
         notification(head + eventItem + "," + dataItem + "]}", kMainItems | kDataChangeItems),
         {head + eventItem + "," + dataItem + "]}"},
         {head + dataItem + "]}"},
         {}},
        {"a flush without data changes",
         notification(head + eventItem + "]}", kMainItems | kDataChangeItems),
         {head + eventItem + "]}"},
         {},
         {}},
        {"an empty batch", notification(head + "]}", 0), {}, {}, {}},
    };
    for (Case const& entry : cases) {
        clearEvaluations();
        controller->deliverBridgeMessage(entry.message);
        EXPECT_EQ(bridgeMessages(main), entry.main) << entry.what;
        EXPECT_EQ(bridgeMessages(dataChange), entry.dataChange) << entry.what;
        EXPECT_EQ(bridgeMessages(log), entry.log) << entry.what;
        EXPECT_TRUE(bridgeMessages(simulation).empty()) << entry.what;
    }

    // A closed data-change window gets none of them.
    listener(dataChange).windowClosed();
    // Cleared after the closing, so that nothing evaluated because of it is mistaken for a
    // delivery.
    clearEvaluations();
    controller->deliverBridgeMessage(notification(head + dataItem + "]}", kDataChangeItems));
    EXPECT_EQ(bridgeMessages(main), std::vector<std::string>{head + dataItem + "]}"});
    EXPECT_TRUE(bridgeMessages(dataChange).empty());
}

TEST_F(TorvanControllerTest, SettingsAndProfilesAreSharedWithTheOtherGroupsFromTheirOwnSessions) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& simulation = open("open-simulation", "simulation");
    post(main, "xqWindow", "new-window");
    FakeWindow& otherMain = window("main", 1);
    FakeWindow& otherLog = open("open-log", "log", 1, 0);
    post(main, "xqWindow", "new-window");
    FakeWindow& closedMain = window("main", 2);
    // Closed but not released, as the loop is not turned in this test. closedMain can therefore
    // still be read further down.
    listener(closedMain).windowClosed();
    clearEvaluations();

    controller->deliverBridgeMessage(notification(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"marker":1}},{"type":"connectionProfiles","profiles":[]}]})",
        kSettingsItems | kProfileItems));
    EXPECT_EQ(items(main, "connectionProfiles"),
              std::vector<Json>{Json::parse(R"({"type":"connectionProfiles","profiles":[]})")});
    // The other groups get the same profiles with "preserveSelection" added, so a change made in
    // one group does not move the selection in another. This JSON type keeps the order of its
    // members and compares it too, so the new member has to come last.
    EXPECT_EQ(
        items(otherMain, "connectionProfiles"),
        std::vector<Json>{Json::parse(R"({"type":"connectionProfiles","profiles":[],"preserveSelection":true})")});
    EXPECT_EQ(items(main, "applicationSettings")[0]["settings"], Json::parse(R"({"marker":1})"));
    EXPECT_EQ(items(simulation, "applicationSettings")[0]["settings"], Json::parse(R"({"marker":1})"));
    for (FakeWindow* other : {&otherMain, &otherLog}) {
        // Stops the test before the first element is read from an empty list.
        ASSERT_EQ(items(*other, "applicationSettings").size(), 1u);
        // Built from the other group's own session.
        EXPECT_TRUE(items(*other, "applicationSettings")[0]["settings"].is_object());
        // The marker exists only in the delivered message. Its absence shows that the other group
        // was not simply handed the same text.
        EXPECT_FALSE(items(*other, "applicationSettings")[0]["settings"].contains("marker"));
    }
    EXPECT_TRUE(closedMain.evaluations.empty());

    // The Simulation window's settings go to its own group's windows and to the other groups.
    clearEvaluations();
    controller->deliverSimulationBridgeMessage(notification(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"marker":2}}]})", kSettingsItems));
    EXPECT_EQ(items(simulation, "applicationSettings").size(), 1u);
    EXPECT_EQ(items(main, "applicationSettings")[0]["settings"], Json::parse(R"({"marker":2})"));
    // One message and not two: the second group hears of the change once, although it concerns
    // both the main and the Simulation side of the first.
    EXPECT_EQ(items(otherMain, "applicationSettings").size(), 1u);
    // And the second group's Simulation window was never opened: its messages are lost.
    clearEvaluations();
    // The only controller spoken to here is that of the second group. Even its own main window
    // must stay empty, so nothing of the message may be passed on when there is no Simulation
    // window to have sent it.
    controller->childControllers()[0]->deliverSimulationBridgeMessage(notification(
        R"({"kind":"notification","payload":[{"type":"applicationSettings","settings":{"marker":3}}]})", kSettingsItems));
    for (FakeWindow* created : host.windows) {
        // liveWindows is consulted before the window is read, since a pointer in host.windows can
        // outlive its window.
        if (created != &closedMain && host.liveWindows->count(created)) {
            EXPECT_TRUE(created->evaluations.empty()) << created->windowSpec.view;
        }
    }
}

TEST_F(TorvanControllerTest, SimulationStatesReachEveryOpenGroupOncePerBurst) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& simulation = open("open-simulation", "simulation");
    post(main, "xqWindow", "new-window");
    FakeWindow& otherMain = window("main", 1);
    post(main, "xqWindow", "new-window");
    FakeWindow& closedMain = window("main", 2);
    listener(closedMain).windowClosed();
    // Releases the closed group and empties the loop, so that the count of posted work below
    // starts from nothing. closedMain must not be touched after this.
    settle();
    clearEvaluations();

    for (int i = 0; i < 3; ++i) controller->simulationServerChanged();
    // The first change posts the push and the next two find it waiting. Each open window then gets
    // one state, not three.
    EXPECT_EQ(host.postedCount(), 1u);
    settle();
    for (FakeWindow* receiver : {&main, &simulation, &otherMain}) {
        ASSERT_EQ(items(*receiver, "simulationState").size(), 1u) << receiver->windowSpec.view;
        EXPECT_EQ(items(*receiver, "simulationState")[0]["status"], "stopped");
    }
    EXPECT_EQ(count("main: destroyed"), 1u) << "the closed group was released";

    // The push ran: the next change posts again.
    controller->simulationServerChanged();
    EXPECT_EQ(host.postedCount(), 1u);
    settle();
    // The evaluations were not cleared after the first burst, so the 2 is one state for each
    // burst.
    EXPECT_EQ(items(main, "simulationState").size(), 2u);
}

TEST_F(TorvanControllerTest, ThePumpKeepsDrivingTheSecondGroupAfterTheFirstClosed) {
    xq::test::StackServer server;
    controller->start();
    FakeWindow& main = window("main");
    post(main, "xqWindow", "new-window");
    FakeWindow& other = window("main", 1);
    // The first group is closed before the second one has a client. The pump belongs to the
    // controller as a whole and must go on although the group it started with is gone.
    listener(main).windowClosed();
    EXPECT_EQ(count("quit"), 0u);
    EXPECT_TRUE(controller->hasOpenWindows());

    // The configuration travels as text inside the command, so form.dump() is quoted once within
    // the command and once more by the envelope. The certificate folder lies in the temporary
    // folder and goes with it.
    Json const form = {{"endpointUrl", server.url()},
                       {"security", {{"trustMode", "acceptAll"}, {"pkiFolderPath", folder.path() + "/pki"}}}};
    Json const configure = {
        {"kind", "command"},
        {"payload", {{"handle", 1}, {"command", "setClientConfiguration"}, {"params", {{"jsonConfig", form.dump()}}}}}};
    post(other, "xqNative", configure.dump());
    post(other, "xqNative", R"({"kind":"command","payload":{"handle":2,"command":"connect","params":{}}})");
    std::string const connected =
        R"({"kind":"commandResult","payload":{"handle":2,"statusCode":0,"statusCodeName":"Good"}})";
    // A real connection takes real time, so the wait is limited by the clock and not by a number
    // of turns. The 20 seconds are used up only when the test fails.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto answered = [&] {
        auto const messages = bridgeMessages(other);
        return std::find(messages.begin(), messages.end(), connected) != messages.end();
    };
    // Only the pump's 10 ms turns drive the client: the fake host binds it to no loop.
    while (!answered() && std::chrono::steady_clock::now() < deadline) {
        host.runPosted();
        // The limit of 10 lets the pump's turns through and leaves longer delays, such as the 2 s
        // fallback and the 5 s probe, where they are.
        host.runDelayedUpTo(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(answered());
    // Asked of the first controller, whose own window is closed: the answer covers the groups it
    // opened as well. Once the second group closes too, it turns false.
    EXPECT_TRUE(controller->iterateWindows()) << "the second group's session has a client";

    listener(other).windowClosed();
    EXPECT_EQ(count("quit"), 1u);
    EXPECT_FALSE(controller->iterateWindows());
}

TEST_F(TorvanControllerTest, AGraphRoutingRequestIsAnsweredToTheMainWindowOnly) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& dataChange = open("open-datachange", "datachange");
    settle();
    // Sent first and under an id of its own. If it were answered to either window, the comparison
    // of the scripts or the loop after it would catch it.
    post(dataChange, "xqGraphRouting", R"({"id":4,"nodes":[],"edges":[]})");
    post(main, "xqGraphRouting", R"({"id":5,"nodes":[],"edges":[]})");
    auto const routed = [&] {
        for (auto const& [script, callback] : main.evaluations)
            if (script.starts_with("window.__xqGraphRoutingReceive")) return true;
        return false;
    };
    // How many turns the answer takes is not fixed, so the loop is turned until the script appears
    // or 10 seconds have passed.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!routed() && std::chrono::steady_clock::now() < deadline) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> scripts;
    for (auto const& [script, callback] : main.evaluations)
        if (script.starts_with("window.__xqGraphRoutingReceive")) scripts.push_back(script);
    // Exactly one script, for id 5. A graph without nodes and edges is answered with an empty list
    // of routes, so the page is not left waiting.
    EXPECT_EQ(scripts, std::vector<std::string>{graphRoutingReceiveScript(R"({"id":5,"routes":[]})")});
    for (auto const& [script, callback] : dataChange.evaluations)
        EXPECT_FALSE(script.starts_with("window.__xqGraphRoutingReceive"));
    // Nothing is being routed any more; a late cancel has to be accepted quietly.
    post(main, "xqGraphRouting", "cancel");
}

TEST_F(TorvanControllerTest, WindowCommandsActOnTheirWindowAndTheHost) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& log = open("open-log", "log");
    struct Case {
        FakeWindow* sender;
        std::string message;
        std::string call;  // what the fake records
    };
    // The sender is mostly the Log window, which separates commands that act on their sender from
    // those that act elsewhere: "focus-main" and "about" turn to the group's main window, and the
    // clipboard belongs to the host. "aGVsbG8=" is Base64 for "hello".
    Case const cases[] = {
        {&log, "minimize", "log: minimize"},
        {&log, "toggle-maximize", "log: toggleMaximize"},
        {&log, "drag-start:-5:7", "log: beginMove -5 7"},
        {&log, "export-graph:{\"id\":1}", "log: exportGraph {\"id\":1}"},
        {&log, "export-log-csv:a;b", "log: exportLogCsv a;b"},
        {&log, "focus-main", "main: present"},
        {&log, "about", "showAbout main"},
        {&log, "clipboard:aGVsbG8=", "setClipboardText hello"},
        {&main, "close", "main: close"},
    };
    for (Case const& c : cases) {
        // Cleared for each case, so the comparison also proves that a command causes no second
        // call. "close" stands last, and it only asks the window to close: no windowClosed
        // follows, so the group still takes the messages after the loop.
        host.calls->clear();
        post(*c.sender, "xqWindow", c.message);
        EXPECT_EQ(*host.calls, std::vector<std::string>{c.call}) << c.message;
    }
    // Malformed arguments do nothing.
    host.calls->clear();
    // In order: a missing second coordinate, letters after a number, text that is no Base64, a
    // limit of 99 where 100 is accepted elsewhere, and a command with a trailing space, which
    // shows that names must match exactly.
    for (char const* message :
         {"drag-start:10", "drag-start:10:20ab", "clipboard:!!", "log-history-limit:99", "minimize "})
        post(log, "xqWindow", message);
    EXPECT_TRUE(host.calls->empty());

    // A binary clipboard request is answered to its sender.
    post(log, "xqWindow", R"(binary-clipboard:{"id":"c1","action":"write","base64":"AAE="})");
    // The request does not succeed here, but it is answered all the same, and under its id, so
    // that the page can finish the request it belongs to.
    EXPECT_EQ(received(log, "window.__xqBinaryClipboardReceive"),
              std::vector<std::string>{R"({"id":"c1","success":false,"base64":""})"});
}

TEST_F(TorvanControllerTest, ApplicationErrorsAreLoggedAndFrontendErrorsShown) {
    controller->start();
    FakeWindow& main = window("main");
    listener(main).documentLoaded();
    mount(main);
    clearEvaluations();
    // A report without text must leave no entry. Together with the next one it explains why
    // exactly one log item is expected.
    post(main, "xqWindow", "application-error:");
    post(main, "xqWindow", "application-error:Rendering failed");
    // The entry reaches the page by way of the loop and not within the post, and the page must be
    // mounted to get it.
    settle();
    std::vector<Json> const logs = items(main, "log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["level"], "error");
    EXPECT_EQ(logs[0]["category"], "Application");
    EXPECT_EQ(logs[0]["message"], "Rendering failed");

    ::testing::internal::CaptureStderr();
    // A diagnostics message that is no JSON counts as an error text: it is written to standard
    // error and shown. The timing report after it is only written, so just one error may be shown.
    post(main, "xqDiagnostics", "not json");
    post(main, "xqDiagnostics", R"({"kind":"startupTiming","payload":{"phase":"painted","elapsedMilliseconds":9}})");
    std::string const standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(standardError.find("xq\\Torvan frontend error: not json\n"), std::string::npos);
    EXPECT_NE(standardError.find(R"(XQ_STARTUP browser={"kind":"startupTiming","payload":{"phase":"painted")"),
              std::string::npos);
    EXPECT_EQ(count("main: showError xq\\Torvan JavaScript error|not json"), 1u);
}

TEST_F(TorvanControllerTest, WorkspacesTravelBetweenTheMainWindowAndItsDetachedWindows) {
    controller->start();
    FakeWindow& main = window("main");
    FakeWindow& dataChange = open("open-datachange", "datachange");
    FakeWindow& events = open("open-event-history", "event-history");
    FakeWindow& shortcuts = open("open-node-shortcuts", "node-shortcuts");
    listener(dataChange).windowClosed();
    listener(events).windowClosed();
    // Closing the event history has sent the main window a suspend action through the same
    // function that is compared at the end of the test. Without this clear it would stand before
    // the expected action.
    clearEvaluations();

    // Published while closed: monitoring is kept, the event history is lost.
    std::string const monitoring = R"({"kind":"state","payload":{"a":1}})";  // no workspace: monitoring
    post(main, "xqWorkspaceNative", monitoring);
    post(main, "xqWorkspaceNative", R"({"kind":"state","payload":{},"workspace":"eventHistory"})");
    EXPECT_TRUE(dataChange.evaluations.empty());
    post(main, "xqWindow", "open-datachange");
    post(main, "xqWindow", "open-event-history");
    // Opening the Data Change window again has already handed it the stored state. Cleared, so
    // that the answer to its own request is seen alone.
    clearEvaluations();
    post(dataChange, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"monitoring"})");
    post(events, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"eventHistory"})");
    // The kept state is handed back as the text that was published, without a workspace member
    // being filled in.
    EXPECT_EQ(received(dataChange, "window.__xqWorkspaceReceive"), std::vector<std::string>{monitoring});
    EXPECT_TRUE(events.evaluations.empty());

    // Node shortcuts: nothing before a state; actions go to the main window unchanged; a state
    // sent by a detached window is never kept.
    post(shortcuts, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"nodeShortcuts"})");
    post(shortcuts, "xqWorkspaceNative", R"({"kind":"state","payload":{"x":1},"workspace":"nodeShortcuts"})");
    post(shortcuts, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"nodeShortcuts"})");
    // Covers both requests: before any state there is nothing to send, and the state posted by the
    // detached window in between must not have become the stored one.
    EXPECT_TRUE(shortcuts.evaluations.empty());
    std::string const action = R"({"kind":"action","payload":{"open":"ns=1;i=5"},"workspace":"nodeShortcuts"})";
    post(shortcuts, "xqWorkspaceNative", action);
    EXPECT_EQ(received(main, "window.__xqShortcutsWorkspaceReceive"), std::vector<std::string>{action});

    // The simulation state reaches the Simulation window while it is hidden, and on request.
    FakeWindow& simulation = open("open-simulation", "simulation");
    listener(simulation).windowClosed();
    std::string const state = R"({"kind":"state","payload":{"schemaVersion":1},"workspace":"simulation"})";
    post(main, "xqWorkspaceNative", state);
    post(simulation, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"simulation"})");
    // The first copy was pushed when the main window published it, the second is the answer to the
    // request. The window was hidden for both.
    EXPECT_EQ(received(simulation, "window.__xqSimulationWorkspaceReceive"), (std::vector<std::string>{state, state}));
    // The event history's actions reach the main window.
    std::string const eventAction = R"({"kind":"action","payload":{"type":"clear"},"workspace":"eventHistory"})";
    post(events, "xqWorkspaceNative", eventAction);
    EXPECT_EQ(received(main, "window.__xqEventWorkspaceReceive"), std::vector<std::string>{eventAction});
}

TEST_F(TorvanControllerTest, TheNodeShortcutsWindowFollowsTheChangesAndAWindowThatOpensGetsTheWholeStateFirst) {
    controller->start();
    FakeWindow& main = window("main");
    auto shortcuts = [](char const* payload) {
        return std::string(R"({"kind":"state","payload":)") + payload + R"(,"workspace":"nodeShortcuts"})";
    };
    // The sequence numbers tie the forms together: the whole state is 1, the changes are 2 and 3,
    // the checkpoint stands at 3 and so sums up everything before it, and the next change is 4.
    std::string const whole = shortcuts(R"({"schemaVersion":1,"sequence":1,"rows":[]})");
    std::string const first = shortcuts(R"({"schemaVersion":1,"form":"delta","sequence":2})");
    std::string const second = shortcuts(R"({"schemaVersion":1,"form":"delta","sequence":3})");
    std::string const checkpoint = shortcuts(R"({"schemaVersion":1,"form":"checkpoint","sequence":3,"rows":[]})");
    std::string const third = shortcuts(R"({"schemaVersion":1,"form":"delta","sequence":4})");
    std::string const trend = shortcuts(R"({"schemaVersion":1,"form":"trend","trend":{}})");
    auto request = [&](FakeWindow& window) {
        // Cleared before the request, so the result is the answer alone and holds nothing that was
        // pushed earlier.
        window.evaluations.clear();
        post(window, "xqWorkspaceNative", R"({"kind":"requestState","workspace":"nodeShortcuts"})");
        return received(window, "window.__xqShortcutsWorkspaceReceive");
    };

    // Published before the window opens: it is given the whole state and then each change, in order.
    post(main, "xqWorkspaceNative", whole);
    post(main, "xqWorkspaceNative", first);
    post(main, "xqWorkspaceNative", second);
    FakeWindow& window = open("open-node-shortcuts", "node-shortcuts");
    // The changes are kept behind the whole state. Leaving one out or changing the order would
    // break the row of sequence numbers 1, 2, 3.
    EXPECT_EQ(request(window), (std::vector<std::string>{whole, first, second}));

    // While it is open it gets every change as it comes and the trends it asked for, but not a
    // checkpoint of what it already followed; the next window to open starts from that.
    window.evaluations.clear();
    for (std::string const& text : {checkpoint, third, trend}) post(main, "xqWorkspaceNative", text);
    // The open window already stands at sequence 3, so the checkpoint would tell it nothing new;
    // it goes on with 4.
    EXPECT_EQ(received(window, "window.__xqShortcutsWorkspaceReceive"), (std::vector<std::string>{third, trend}));
    // The checkpoint has replaced the whole state and both changes, which keeps the stored row
    // short. The trend is passed on but not kept.
    EXPECT_EQ(request(window), (std::vector<std::string>{checkpoint, third}));

    // Closed, it gets nothing; reopened (it reloads and asks), the state as it is now.
    listener(window).windowClosed();
    window.evaluations.clear();
    // A whole state replaces what was stored, even though its sequence of 1 is lower than the 4
    // reached before. The answer after reopening is therefore this one text.
    post(main, "xqWorkspaceNative", whole);
    EXPECT_TRUE(window.evaluations.empty());
    post(main, "xqWindow", "open-node-shortcuts");
    EXPECT_EQ(request(window), std::vector<std::string>{whole});
}

TEST_F(TorvanControllerTest, ReleaseNoticesReachTheMountedMainWindowOfEveryGroupOnce) {
    controller->start();
    FakeWindow& main = window("main");
    listener(main).documentLoaded();
    mount(main);
    FakeWindow& dataChange = open("open-datachange", "datachange");
    post(main, "xqWindow", "new-window");
    FakeWindow& otherMain = window("main", 1);
    listener(otherMain).documentLoaded();
    mount(otherMain);

    std::string const record = R"({"version":"2.1.0-beta+5","downloadUrl":"https://example.com/get"})";
    std::string const canonical =
        R"({"schemaVersion":1,"version":"2.1.0-beta+5","downloadUrl":"https://example.com/get"})";
    post(dataChange, "xqWindow", "application-update:" + record);  // only from a main window
    EXPECT_TRUE(received(main, kUpdateNoticeFunction).empty());
    post(otherMain, "xqWindow", "application-update:" + record);
    // Cuts off the closing brace and appends an unknown member. The canonical form comes out the
    // same as before, so this counts as the notice already given and is not delivered again,
    // though the text differs.
    post(main, "xqWindow", "application-update:" + record.substr(0, record.size() - 1) + R"(,"extra":1})");
    for (FakeWindow* receiver : {&main, &otherMain})
        EXPECT_EQ(received(*receiver, kUpdateNoticeFunction), std::vector<std::string>{canonical});
    EXPECT_TRUE(received(dataChange, kUpdateNoticeFunction).empty());

    // A group opened later gets it when its page mounts.
    post(main, "xqWindow", "new-window");
    FakeWindow& lateMain = window("main", 2);
    EXPECT_TRUE(received(lateMain, kUpdateNoticeFunction).empty());
    // The page gets the notice from its mount report alone; this window never reported a finished
    // load.
    mount(lateMain);
    EXPECT_EQ(received(lateMain, kUpdateNoticeFunction), std::vector<std::string>{canonical});
}

TEST(AvailableUpdate, AcceptsOnlyStrictRecordsAndWritesThemCanonically) {
    struct Case {
        char const* record;
        char const* canonical;  // null: refused
    };
    // An accepted record comes out with "schemaVersion" first and without unknown members. The
    // release notes address may be missing, but a null in its place is refused. Among the refused
    // download addresses are one without encryption, one with a user name, one with a space and
    // one with an empty host.
    Case const cases[] = {
        {R"({"version":"1.2.3-rc.1+7","downloadUrl":"https://example.com/a","releaseNotesUrl":"https://example.com/n"})",
         R"({"schemaVersion":1,"version":"1.2.3-rc.1+7","downloadUrl":"https://example.com/a","releaseNotesUrl":"https://example.com/n"})"},
        {R"({"version":"1","downloadUrl":"https://e.io","other":[1]})",
         R"({"schemaVersion":1,"version":"1","downloadUrl":"https://e.io"})"},
        {R"({"version":"1 2","downloadUrl":"https://example.com/a"})", nullptr},
        {R"({"version":"","downloadUrl":"https://example.com/a"})", nullptr},
        {R"({"version":1,"downloadUrl":"https://example.com/a"})", nullptr},
        {R"({"version":"1","downloadUrl":"http://example.com/a"})", nullptr},
        {R"({"version":"1","downloadUrl":"https://user@example.com/a"})", nullptr},
        {R"({"version":"1","downloadUrl":"https://exa mple.com"})", nullptr},
        {R"({"version":"1","downloadUrl":"https://a"})",  // 9 bytes, the shortest
         R"({"schemaVersion":1,"version":"1","downloadUrl":"https://a"})"},
        {R"({"version":"1","downloadUrl":"https:///path"})", nullptr},
        {R"({"version":"1","downloadUrl":"https://example.com/a","releaseNotesUrl":null})", nullptr},
        {R"({"downloadUrl":"https://example.com/a"})", nullptr},
        {"not json", nullptr},
    };
    for (Case const& c : cases) {
        // A value that no record can produce, so that a refusal which still wrote to its output
        // would be noticed.
        std::string canonical = "unchanged";
        bool const accepted = canonicalAvailableUpdate(c.record, canonical);
        EXPECT_EQ(accepted, c.canonical != nullptr) << c.record;
        EXPECT_EQ(canonical, c.canonical ? c.canonical : "unchanged") << c.record;
    }
    EXPECT_FALSE(isSecureUpdateUrl("https:/"));
    // The scheme takes 8 characters, so 2,041 more make 2,049, one too many, and the 2,040 below
    // make exactly the 2,048 that are accepted.
    EXPECT_FALSE(isSecureUpdateUrl("https://" + std::string(2041, 'a')));
    EXPECT_TRUE(isSecureUpdateUrl("https://" + std::string(2040, 'a')));
    // A version of 129 characters is refused, although each character by itself is allowed.
    std::string const version(129, '1');
    std::string ignored;
    EXPECT_FALSE(canonicalAvailableUpdate(R"({"version":")" + version + R"(","downloadUrl":"https://e.io"})", ignored));
}

// Records the exit status a failed self-test asks for instead of ending the test process.
class ScopedSelfTestExit {
public:
    ScopedSelfTestExit() {
        // The list is static and still holds the statuses of an earlier test. For the same reason
        // two of these objects must not be alive at once.
        recorded().clear();
        // The handler returns, so the controller runs on after the failure, and a test can check
        // what it does or leaves undone from there. It captures nothing and reaches the list
        // through the static function.
        setSelfTestExit([](int status) { recorded().push_back(status); });
    }
    // Puts back a handler that does end the process, so that a later self-test failure is not
    // merely recorded.
    ~ScopedSelfTestExit() { setSelfTestExit([](int status) { std::_Exit(status); }); }
    std::vector<int> statuses() const { return recorded(); }

private:
    static std::vector<int>& recorded() {
        static std::vector<int> statuses;
        return statuses;
    }
};

// A clock for the limit on a script's verdict that moves only when the test moves it.
class ScopedSelfTestClock {
public:
    // The time starts at zero for each object, because the static value survives from one test to
    // the next. The real clock is put back at the end.
    ScopedSelfTestClock() {
        now() = std::chrono::steady_clock::time_point{};
        setSelfTestClock([] { return now(); });
    }
    ~ScopedSelfTestClock() { setSelfTestClock([] { return std::chrono::steady_clock::now(); }); }
    void advance(std::chrono::milliseconds by) { now() += by; }

private:
    static std::chrono::steady_clock::time_point& now() {
        static std::chrono::steady_clock::time_point time;
        return time;
    }
};

TEST(TorvanControllerSelfTestMode, MarksTheStartUpAsBegunAndEndsTheRunInsteadOfShowingDialogs) {
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::ScopedEnv selfTest{"XQ_TORVAN_SELF_TEST", "script"};
    ScopedSelfTestExit exits;
    // Declared before the controller and therefore destroyed after it. These tests do without the
    // fixture because the self-test variable has to be set before the controller is created.
    FakeHost host;
    TorvanController controller(host, nullptr);
    controller.start();
    FakeWindow& main = *host.windows.at(0);
    host.listeners.at(0)->documentFailed("Not found");
    EXPECT_EQ(exits.statuses(), std::vector<int>{1});
    host.listeners.at(0)->scriptMessage(envelope("xqDiagnostics", "not json"));
    // Neither the failed load nor the error text may open a dialog, which would wait for someone
    // to close it.
    for (std::string const& call : *host.calls) EXPECT_EQ(call.find("showError"), std::string::npos) << call;
    host.listeners.at(0)->scriptMessage(envelope(
        "xqNative", R"({"kind":"operations","payload":[{"operation":"BeginApplicationStartup","handle":6}]})"));
    for (int i = 0; i < 10; ++i) host.runPosted();
    ASSERT_FALSE(main.evaluations.empty());
    // This is the first window to ask, which would normally make it the primary one. In a
    // self-test it is told false, as if the start-up had already been begun.
    EXPECT_NE(deliveries(main).back().json.find(R"("primary":false)"), std::string::npos);
    main.evaluations.clear();

    // The script mode's tick: evaluated in the sender after the delay; outside the range nothing.
    host.delayed.clear();
    // 10,000 ms is accepted and -1 is dropped without an answer. The timers left from the start
    // were removed above, so the single entry left must be this one.
    host.listeners.at(0)->scriptMessage(envelope("xqWindow", R"(self-test-delay:{"id":3,"milliseconds":10000})"));
    host.listeners.at(0)->scriptMessage(envelope("xqWindow", R"(self-test-delay:{"id":4,"milliseconds":-1})"));
    ASSERT_EQ(host.delayed.size(), 1u);
    EXPECT_EQ(host.delayed[0].milliseconds, 10000u);
    host.runDelayed();
    ASSERT_EQ(main.evaluations.size(), 1u);
    // The id is written as a decimal number. In JavaScript 3.000000 equals 3, so the page can
    // compare it with the id it sent.
    EXPECT_EQ(main.evaluations[0].first,
              "window.dispatchEvent(new CustomEvent('xq-self-test-tick',{detail:3.000000}))");
}


// The "script" self-test: the file is evaluated once in the main window after it mounted, then
// its result is polled; the first "PASS:" or "FAIL:" ends the run, anything else keeps polling.
TEST(TorvanControllerSelfTestMode, TheScriptModeRunsTheFileOnceAndPollsItsResult) {
    struct Case {
        char const* name;
        // Each pair says whether the evaluation worked and what it returned. The number of pairs
        // is also the number of evaluations the controller may make.
        std::vector<std::pair<bool, char const*>> answers;  // the file's, then each poll's
        bool passed;
        char const* detail;
    };
    // "PASS" without its colon takes a third answer, or fewer, to settle: here the file returns
    // it, polling goes on, and the next answer decides. In the last case the evaluation fails, so
    // there is no text and the detail stays empty.
    std::vector<Case> const cases = {
        {"passes on the poll", {{true, ""}, {true, "running"}, {true, "PASS: all good"}}, true, "PASS: all good"},
        {"passes at once", {{true, "PASS: at once"}}, true, "PASS: at once"},
        {"fails with the script's text", {{true, ""}, {true, "FAIL: no button"}}, false, "FAIL: no button"},
        {"a PASS without its colon keeps polling", {{true, "PASS"}, {true, "PASS: later"}}, true, "PASS: later"},
        {"a failed evaluation fails", {{true, ""}, {false, ""}}, false, ""},
    };
    torvan::testing::TempFolder folder;
    std::string const script = folder.path() + "/ui.js";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the controller reads it.
    std::ofstream(script) << "window.__xqSelfTestResult = 'PASS: from file';";
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
        torvan::testing::ScopedEnv selfTest{"XQ_TORVAN_SELF_TEST", "script"};
        torvan::testing::ScopedEnv scriptFile{"XQ_TORVAN_SELF_TEST_SCRIPT", script.c_str()};
        ScopedSelfTestExit exits;
        ::testing::internal::CaptureStderr();
        FakeHost host;
        TorvanController controller(host, nullptr);
        controller.start();
        FakeWindow& main = *host.windows.at(0);
        main.evaluations.clear();
        // The mount report is what starts the script. Its first evaluation is the text of the file
        // itself, and everything after that is a poll.
        host.listeners.at(0)->scriptMessage(
            envelope("xqDiagnostics", R"({"kind":"startupTiming","payload":{"phase":"mounted","elapsedMilliseconds":5}})"));
        ASSERT_EQ(main.evaluations.size(), 1u);
        EXPECT_EQ(main.evaluations[0].first, "window.__xqSelfTestResult = 'PASS: from file';");
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // One evaluation is open at a time: the next poll is made only after the last answer
            // and its delay. "passes on the poll" therefore goes through sizes 1, 2 and 3.
            ASSERT_EQ(main.evaluations.size(), i + 1);
            if (i > 0) {
                EXPECT_NE(main.evaluations[i].first.find("window.__xqSelfTestResult"), std::string::npos)
                    << "a poll reads the script's result";
            }
            main.evaluations[i].second(c.answers[i].first, c.answers[i].second);
            // Fires the next poll. After the answer that decides, it must find nothing to do,
            // which the size check behind the loop confirms.
            host.runDelayed();
        }
        EXPECT_EQ(main.evaluations.size(), c.answers.size()) << "nothing is evaluated after the result";
        std::string const err = ::testing::internal::GetCapturedStderr();
        std::string const line = std::string("XQ_WEBVIEW_SELF_TEST ") + (c.passed ? "PASS" : "FAIL") + " mode=script " +
                                 c.detail + "\n";
        EXPECT_NE(err.find(line), std::string::npos) << err;
        // The two outcomes end the run differently: a pass quits through the host and asks for no
        // exit status, a failure asks for status 1 and never quits.
        EXPECT_EQ(std::count(host.calls->begin(), host.calls->end(), "quit"), c.passed ? 1 : 0);
        EXPECT_EQ(exits.statuses(), c.passed ? std::vector<int>{} : std::vector<int>{1});
    }
}

TEST(TorvanControllerSelfTestMode, AMissingScriptFileFailsAndAScriptThatNeverAnswersTimesOut) {
    torvan::testing::TempFolder folder;
    torvan::testing::ScopedEnv configDir{"XQ_TORVAN_CONFIG_DIR", folder.path().c_str()};
    torvan::testing::ScopedEnv selfTest{"XQ_TORVAN_SELF_TEST", "script"};
    std::string const mounted = R"({"kind":"startupTiming","payload":{"phase":"mounted","elapsedMilliseconds":5}})";
    {
        // The block limits the first run, so its controller, its capture and its exit recorder are
        // gone before the second run sets up its own.
        torvan::testing::ScopedEnv scriptFile{"XQ_TORVAN_SELF_TEST_SCRIPT", (folder.path() + "/missing.js").c_str()};
        ScopedSelfTestExit exits;
        ::testing::internal::CaptureStderr();
        FakeHost host;
        TorvanController controller(host, nullptr);
        controller.start();
        host.listeners.at(0)->scriptMessage(envelope("xqDiagnostics", mounted));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "XQ_WEBVIEW_SELF_TEST FAIL mode=script Missing UI test script\n"),
                  std::string::npos);
        EXPECT_EQ(exits.statuses(), std::vector<int>{1});
    }
    std::string const script = folder.path() + "/silent.js";
    std::ofstream(script) << "1";
    torvan::testing::ScopedEnv scriptFile{"XQ_TORVAN_SELF_TEST_SCRIPT", script.c_str()};
    ScopedSelfTestExit exits;
    ::testing::internal::CaptureStderr();
    FakeHost host;
    TorvanController controller(host, nullptr);
    controller.start();
    FakeWindow& main = *host.windows.at(0);
    main.evaluations.clear();
    // Installed before the mount report starts the script, so that the start of the wait and every
    // later reading come from the same clock.
    ScopedSelfTestClock clock;
    host.listeners.at(0)->scriptMessage(envelope("xqDiagnostics", mounted));
    // The file, then polls 100 ms apart for 420 s of the clock, however many polls a loaded
    // machine fits into them: 2,000 at once, then one that comes 410 s late, then the last one,
    // past the limit; the verdict names the wait the script was in.
    std::vector<std::chrono::milliseconds> const clockBeforeAnswer = [] {
        // The first of these 2,001 entries belongs to the file and the other 2,000 to polls. With
        // the two steps added below there are 2,003 answers, and the clock stands at 410 s before
        // the last but one and at 420 s before the last.
        std::vector<std::chrono::milliseconds> steps(2001, std::chrono::milliseconds(0));
        steps.push_back(std::chrono::seconds(410));
        steps.push_back(std::chrono::seconds(10));
        return steps;
    }();
    for (std::size_t i = 0; i < clockBeforeAnswer.size(); ++i) {
        ASSERT_EQ(main.evaluations.size(), i + 1);
        // Moved before the answer is given, so that the controller sees the new time while it
        // handles that answer.
        clock.advance(clockBeforeAnswer[i]);
        // The text behind "running:" names what the script is waiting for, and the verdict repeats
        // it after "timed out waiting for". The plain "running" of the first answer names nothing.
        main.evaluations[i].second(true, i == 0 ? "running" : "running:the Write button");
        if (i + 1 < clockBeforeAnswer.size()) {
            // Covers the poll at 410 s too: a long pause alone must not end the run before the
            // limit is reached.
            ASSERT_TRUE(exits.statuses().empty()) << "ended after " << i << " polls";
            ASSERT_EQ(host.delayed.back().milliseconds, 100u);
            // Keeps the newest entry, the poll, and drops older timers such as those from the
            // start, so that the next turn runs nothing but the poll.
            host.delayed.erase(host.delayed.begin(), host.delayed.end() - 1);
            host.runDelayed();
        }
    }
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "XQ_WEBVIEW_SELF_TEST FAIL mode=script UI script timed out waiting for the Write button\n"),
              std::string::npos);
    EXPECT_EQ(exits.statuses(), std::vector<int>{1});
}

}  // namespace
}  // namespace xq::torvan
