#include "fake_platform.hpp"

namespace xq::torvan::testing {

std::unique_ptr<NativeWindow> FakeHost::createWindow(WindowSpec const& windowSpec, WindowListener& listener) {
    calls->push_back("createWindow " + windowSpec.view);
    auto window = std::make_unique<FakeWindow>(windowSpec, calls);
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
    std::vector<Task> const running = std::exchange(posted, {});
    for (Task const& task : running) task();
    return running.size();
}

std::size_t FakeHost::runDelayed() {
    std::vector<Delayed> const running = std::exchange(delayed, {});
    for (Delayed const& entry : running) entry.task();
    return running.size();
}

}  // namespace xq::torvan::testing
