/*
 * Records requests as short texts and runs queued tasks only when a test asks. The run functions
 * take the tasks out of their queue before calling them, so a task that queues another leaves it
 * for a later run.
 */
#include "fake_platform.hpp"

#include <stdexcept>

namespace xq::torvan::testing {

std::unique_ptr<NativeWindow> FakeHost::createWindow(WindowSpec const& windowSpec, WindowListener& listener) {
    calls->push_back("createWindow " + windowSpec.view);
    // The attempt is recorded before the refusal, while windows and listeners gain no entry.
    if (!refuseWindows.empty()) throw std::runtime_error(refuseWindows);
    auto window = std::make_unique<FakeWindow>(windowSpec, calls, liveWindows);
    windows.push_back(window.get());
    listeners.push_back(&listener);
    return window;
}

void FakeHost::showAbout(NativeWindow* window) {
    auto const* fake = dynamic_cast<FakeWindow*>(window);
    calls->push_back("showAbout " + (fake ? fake->windowSpec.view : std::string("(none)")));
}

void FakeHost::showError(NativeWindow* window, std::string const& title, std::string const& message) {
    if (window) {
        window->showError(title, message);
        return;
    }
    calls->push_back("showError (none) " + title + "|" + message);
}

std::size_t FakeHost::runPosted() {
    std::vector<Task> running;
    {
        // The lock ends before the tasks run; a task that calls post would otherwise deadlock on
        // this mutex.
        std::lock_guard<std::mutex> lock(postedMutex);
        running = std::exchange(posted, {});
    }
    for (Task const& task : running) task();
    return running.size();
}

std::size_t FakeHost::runDelayed() {
    std::vector<Delayed> const running = std::exchange(delayed, {});
    for (Delayed const& entry : running) entry.task();
    return running.size();
}

std::size_t FakeHost::runDelayedUpTo(unsigned milliseconds) {
    std::vector<Delayed> running;
    std::vector<Delayed> waiting;
    // The limit is inclusive: with 100, delays of 50 and 100 run and 200 waits.
    for (Delayed& entry : delayed) (entry.milliseconds <= milliseconds ? running : waiting).push_back(std::move(entry));
    delayed = std::move(waiting);
    for (Delayed const& entry : running) entry.task();
    return running.size();
}

}  // namespace xq::torvan::testing
