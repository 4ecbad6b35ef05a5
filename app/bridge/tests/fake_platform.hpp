// A platform host and native windows for tests: they do nothing on a screen and record every
// call, in order, as a short text ("minimize", "beginMove 10 20", "showError Title|Message").
// Posted and delayed tasks wait until the test runs them, so a test decides when the UI loop
// turns. post may be called from any thread, as the real host allows; everything else belongs
// to the test's thread. A window records "destroyed" when it is deleted.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bridge/platform_host.hpp"

namespace xq::torvan::testing {

class FakeWindow final : public NativeWindow {
public:
    FakeWindow(WindowSpec windowSpec, std::shared_ptr<std::vector<std::string>> calls,
               std::shared_ptr<std::set<FakeWindow const*>> live = nullptr)
        : windowSpec(std::move(windowSpec)), calls(std::move(calls)), live(std::move(live)) {
        if (this->live) this->live->insert(this);
    }
    ~FakeWindow() override {
        record("destroyed");
        if (live) live->erase(this);
    }

    void load() override { record("load"); }
    void evaluate(std::string const& script, EvaluateCallback callback) override {
        record("evaluate " + script);
        evaluations.emplace_back(script, std::move(callback));
    }
    void reveal() override { record("reveal"); }
    void present() override { record("present"); }
    void minimize() override { record("minimize"); }
    void toggleMaximize() override { record("toggleMaximize"); }
    void close() override { record("close"); }
    void beginMove(int x, int y) override { record("beginMove " + std::to_string(x) + " " + std::to_string(y)); }
    void resizeContent(int width, int height) override {
        record("resizeContent " + std::to_string(width) + " " + std::to_string(height));
    }
    void showError(std::string const& title, std::string const& message) override {
        record("showError " + title + "|" + message);
    }
    void exportGraph(std::string const& request) override { record("exportGraph " + request); }
    void exportLogCsv(std::string const& csv) override { record("exportLogCsv " + csv); }
    void chooseDirectory(std::string const& title, std::function<void(std::string)> chosen) override {
        record("chooseDirectory " + title);
        directoryChoices.push_back(std::move(chosen));
    }
    void revealDirectory(std::string const& path) override { record("revealDirectory " + path); }

    WindowSpec const windowSpec;
    std::shared_ptr<std::vector<std::string>> const calls;  // shared with the host
    std::vector<std::pair<std::string, EvaluateCallback>> evaluations;
    std::vector<std::function<void(std::string)>> directoryChoices;

private:
    std::shared_ptr<std::set<FakeWindow const*>> const live;
    void record(std::string call) { calls->push_back(windowSpec.view + ": " + std::move(call)); }
};

class FakeHost : public PlatformHost {
public:
    struct Delayed {
        unsigned milliseconds;
        Task task;
    };

    std::unique_ptr<NativeWindow> createWindow(WindowSpec const& windowSpec, WindowListener& listener) override;
    void post(Task task) override {
        std::lock_guard<std::mutex> lock(postedMutex);
        posted.push_back(std::move(task));
    }
    void postDelayed(unsigned milliseconds, Task task) override { delayed.push_back({milliseconds, std::move(task)}); }
    void configureClient(xq::ClientConfig&) override { calls->push_back("configureClient"); }
    void setClipboardText(std::string const& text) override { calls->push_back("setClipboardText " + text); }
    void showAbout(NativeWindow* window) override;
    void showError(NativeWindow* window, std::string const& title, std::string const& message) override;
    void quit() override { calls->push_back("quit"); }

    // Runs the tasks queued so far, in order; tasks they post wait for the next call.
    // Returns how many ran.
    std::size_t runPosted();
    std::size_t runDelayed();
    // Only the delayed tasks of at most `milliseconds`; the others keep waiting.
    std::size_t runDelayedUpTo(unsigned milliseconds);
    std::size_t postedCount() {
        std::lock_guard<std::mutex> lock(postedMutex);
        return posted.size();
    }

    std::shared_ptr<std::vector<std::string>> const calls = std::make_shared<std::vector<std::string>>();
    std::mutex postedMutex;
    std::vector<Task> posted;  // guarded by postedMutex
    std::vector<Delayed> delayed;
    std::vector<FakeWindow*> windows;  // every window created, owned by the caller
    // The windows of `windows` not yet deleted.
    std::shared_ptr<std::set<FakeWindow const*>> const liveWindows = std::make_shared<std::set<FakeWindow const*>>();
    std::string refuseWindows;  // not empty: createWindow throws std::runtime_error with it
    std::vector<WindowListener*> listeners;
};

}  // namespace xq::torvan::testing
