// Fuzz target for the readers of window and diagnostics messages: any text a page posts on
// "xqWindow" or "xqDiagnostics" is read without crashing or throwing, a binary-clipboard
// request is answered at most once, and a drag or history limit that is accepted is in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bridge/binary_clipboard.hpp"
#include "bridge/diagnostics_message.hpp"
#include "bridge/platform_host.hpp"
#include "bridge/window_command.hpp"

namespace {

// Clipboard reads answer at once with a little data; everything else does nothing.
struct QuietHost final : xq::torvan::PlatformHost {
    std::unique_ptr<xq::torvan::NativeWindow> createWindow(xq::torvan::WindowSpec const&,
                                                           xq::torvan::WindowListener&) override {
        return nullptr;
    }
    void post(Task) override {}
    void postDelayed(unsigned, Task) override {}
    void configureClient(xq::ClientConfig&) override {}
    void setClipboardText(std::string const&) override {}
    bool setClipboardBinary(std::string const&) override { return true; }
    void getClipboardBinary(std::function<void(bool, std::string)> done) override { done(true, "\x01\x02"); }
    void showAbout(xq::torvan::NativeWindow*) override {}
    void showError(xq::torvan::NativeWindow*, std::string const&, std::string const&) override {}
    void quit() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    using namespace xq::torvan;
    std::string const message(reinterpret_cast<char const*>(data), size);
    for (bool script : {false, true}) {
        WindowCommand const command = parseWindowCommand(message, script);
        if (command.kind == WindowCommandKind::LogHistoryLimit &&
            (command.logHistoryLimit < 100 || command.logHistoryLimit > 100'000)) {
            std::abort();
        }
    }
    SelfTestDelay delay;
    if (parseSelfTestDelay(message, delay) && delay.milliseconds > 10'000) std::abort();
    SelfTestWheel wheel;
    (void)parseSelfTestWheel(message, wheel);
    (void)readDiagnosticsMessage(message);

    QuietHost host;
    int replies = 0;
    bool const answered = handleBinaryClipboardRequest(message, host, [&replies](std::string reply) {
        ++replies;
        if (reply.rfind("{\"id\":", 0) != 0) std::abort();
    });
    if (replies != (answered ? 1 : 0)) std::abort();
    return 0;
}
