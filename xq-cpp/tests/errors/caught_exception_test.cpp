// What a catch-all that keeps the program running reports: the exception's text and the place,
// through the logger installed for it.

#include <xq/types/caught_exception.hpp>
#include <xq/types/detail/async_result_control.hpp>
#include <xq/types/logger.hpp>
#include <xq/types/result.hpp>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace xq {
namespace {

struct Recorded {
    LogLevel level;
    std::string text;
};

class RecordingLogger : public LoggerBase {
public:
    // Holds only a reference, because the logger itself is handed over to Logger while the test
    // keeps reading the vector.
    explicit RecordingLogger(std::vector<Recorded>& into) : into_(into) {}
    void log(LogLevel level, LogCategory, char const* format, std::va_list args) override {
        char text[512];
        // Formatted at once, as args is valid only during this call. Texts longer than 511
        // characters are cut.
        std::vsnprintf(text, sizeof text, format, args);
        into_.push_back({level, text});
    }

private:
    std::vector<Recorded>& into_;
};

class CaughtException : public ::testing::Test {
protected:
    void SetUp() override { setCaughtExceptionLogger(logger.nativeHandle()); }
    // The installed logger belongs to the fixture, so an empty view replaces it before the fixture
    // is destroyed.
    void TearDown() override { setCaughtExceptionLogger(LoggerView()); }

    // Must stay declared before logger, whose initialiser binds a reference to it and which is
    // destroyed first.
    std::vector<Recorded> recorded;
    Logger logger = Logger::fromCustom(std::make_unique<RecordingLogger>(recorded));
};

TEST_F(CaughtException, ReportsTheTextOrTheKindAndThePlace) {
    struct Case {
        void (*raise)();
        char const* expected;
    };
    Case const cases[] = {
        {[] { throw std::runtime_error("disk full"); }, "GLib timer callback: disk full"},
        {[] { throw 42; }, "GLib timer callback: unknown exception"},
    };
    for (Case const& row : cases) {
        try {
            row.raise();
        } catch (...) {
            // Has to be called inside the handler, since the text comes from the exception being
            // handled. The int 42 carries no text and is reported as unknown.
            reportCaughtException("GLib timer callback");
        }
    }
    ASSERT_EQ(recorded.size(), 2u);
    for (std::size_t i = 0; i < recorded.size(); ++i) {
        EXPECT_EQ(recorded[i].level, LogLevel::Error);
        EXPECT_EQ(recorded[i].text, cases[i].expected);
    }
    // No exception is being handled here, so a fixed text takes the place of the exception's own.
    reportCaughtException("outside");
    EXPECT_EQ(recorded.back().text, "outside: reported outside a catch handler");
}

TEST_F(CaughtException, AThrowingContinuationLeavesATrace) {
    auto control = detail::AsyncResultControl::create<Result<int>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    control->setContinuation([](void*) { throw std::logic_error("consumer failed"); });
    // The continuation's exception must not escape complete(); it ends up in the log, and the
    // control still becomes ready.
    control->complete();
    EXPECT_TRUE(control->isReady()) << "the failure stays with the consumer";
    ASSERT_EQ(recorded.size(), 1u);
    // Only the exception's text is searched for, so the wording of the place before it may change.
    EXPECT_NE(recorded[0].text.find("consumer failed"), std::string::npos) << recorded[0].text;
}

}  // namespace
}  // namespace xq
