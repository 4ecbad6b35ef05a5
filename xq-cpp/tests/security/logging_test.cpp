/*
 * Tests the path of a log message from the stack's C macros, `Logger`, `LoggerView` and the level
 * functions to a custom destination. Most tests build a `Logger` around a `RecordingLogger` and
 * then compare the shared `LogRecord`, which outlives the destination. The others cover ownership:
 * moves, repeated clearing and loggers with no destination. A throwing destination and the stack's
 * own loggers complete the set.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include <open62541/plugin/log.h>

#include <xq/types/logger.hpp>
#include <xq/types/logger_view.hpp>

#include "recording_logger.hpp"

namespace xq::test {
namespace {

using Entries = std::vector<LogEntry>;

TEST(Logging, StackEntriesReachTheCustomDestinationUnchanged) {
    auto record = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(record);

    // The stack sees the Logger as its own record.
    UA_LOG_WARNING(logger.nativeHandle(), UA_LOGCATEGORY_SECURECHANNEL, "channel %d closed", 7);
    UA_LOG_TRACE(logger.nativeHandle(), UA_LOGCATEGORY_NETWORK, "%s", "trace too");
    logger.log(LogLevel::Error, LogCategory::Discovery, "%s=%u", "servers", 3u);

    EXPECT_EQ(record->entries, (Entries{{LogLevel::Warning, LogCategory::SecureChannel, "channel 7 closed"},
                                        {LogLevel::Trace, LogCategory::Network, "trace too"},
                                        {LogLevel::Error, LogCategory::Discovery, "servers=3"}}));
}

TEST(Logging, EachLevelFunctionLogsWithItsLevel) {
    auto record = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(record);
    // The view is built from the native record, so entries take the same route as those the stack
    // writes itself.
    LoggerView view{logger.nativeHandle()};

    logTrace(view, LogCategory::Client, "t%d", 1);
    logDebug(view, LogCategory::Session, "d%d", 2);
    logInfo(view, LogCategory::Server, "i%d", 3);
    logWarning(view, LogCategory::Application, "w%d", 4);
    logError(view, LogCategory::EventLoop, "e%d", 5);
    logFatal(view, LogCategory::PubSub, "f%d", 6);

    EXPECT_EQ(record->entries, (Entries{{LogLevel::Trace, LogCategory::Client, "t1"},
                                        {LogLevel::Debug, LogCategory::Session, "d2"},
                                        {LogLevel::Info, LogCategory::Server, "i3"},
                                        {LogLevel::Warning, LogCategory::Application, "w4"},
                                        {LogLevel::Error, LogCategory::EventLoop, "e5"},
                                        {LogLevel::Fatal, LogCategory::PubSub, "f6"}}));
    // The numbers the stack and the UI rely on.
    EXPECT_EQ(static_cast<int>(record->entries[3].level), 400);
    // Index 3 is the entry from `logWarning`, so 400 is the warning level and 5 the application
    // category.
    EXPECT_EQ(static_cast<int>(record->entries[3].category), 5);
}

TEST(Logging, StringViewsLogExactlyTheirCharacters) {
    auto record = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(record);
    char const unterminated[] = {'a', 'b', 'c', 'X', 'Y'};  // no zero anywhere
    // The view covers 3 of the 5 characters. Code that looked for a terminator would read "XY" and
    // run past the array.
    StringView const abc{unterminated, 3};

    logger.log(LogLevel::Info, LogCategory::Client, abc);
    LoggerView{logger.nativeHandle()}.log(LogLevel::Info, LogCategory::Client, abc);
    // Calls the destination without a `Logger` around it. The `StringView` overload is visible
    // here because `RecordingLogger` has a using-declaration; its own `log` override would hide it
    // otherwise.
    RecordingLogger direct(record);
    direct.log(LogLevel::Info, LogCategory::Client, abc);
    // A format character inside the text is text, not a directive.
    logger.log(LogLevel::Info, LogCategory::Client, StringView{"100%s"});
    // An empty text still makes an entry, which is why the expected list ends with "".
    logger.log(LogLevel::Info, LogCategory::Client, StringView{});

    EXPECT_EQ(record->texts(), (std::vector<std::string>{"abc", "abc", "abc", "100%s", ""}));
}

// Covers four ways to have no destination: a view without a record, a record whose function
// pointers are null, a default `Logger` and one made from a null custom logger. Nothing is
// recorded, so the logging calls pass simply by returning.
TEST(Logging, LoggersWithoutDestinationAcceptEveryCall) {
    UA_Logger const noFunction{nullptr, nullptr, nullptr};
    Logger empty;
    Logger fromNull = Logger::fromCustom(nullptr);
    LoggerView const views[] = {LoggerView{}, LoggerView{&noFunction}, LoggerView{empty.nativeHandle()},
                                LoggerView{fromNull.nativeHandle()}};
    for (LoggerView view : views) {
        view.log(LogLevel::Info, LogCategory::Client, "%s", "nothing");
        view.log(LogLevel::Info, LogCategory::Client, StringView{"nothing"});
        logFatal(view, LogCategory::Client, "%d", 1);
    }
    empty.log(LogLevel::Info, LogCategory::Client, "%d", 1);
    fromNull.log(LogLevel::Info, LogCategory::Client, StringView{"x"});
    UA_LOG_ERROR(fromNull.nativeHandle(), UA_LOGCATEGORY_CLIENT, "stack call %d", 1);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(fromNull);
}

TEST(Logging, CustomDestinationIsDeletedExactlyOnce) {
    auto record = std::make_shared<LogRecord>();
    {
        // Ownership goes from `first` to `second` to `third`. The inner block ends before the
        // final count is read, so all three destructors have run by then and exactly one of them
        // may delete the destination.
        Logger first = recordingLogger(record);
        Logger second(std::move(first));  // the moved-from Logger owns nothing
        EXPECT_FALSE(first);
        first.log(LogLevel::Info, LogCategory::Client, "%s", "dropped");
        Logger third;
        third = std::move(second);
        EXPECT_EQ(record->deletions, 0);
    }
    EXPECT_EQ(record->deletions, 1);
    EXPECT_TRUE(record->entries.empty());
}

TEST(Logging, MoveAssignmentReleasesWhatTheTargetHeld) {
    auto oldRecord = std::make_shared<LogRecord>();
    auto newRecord = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(oldRecord);

    // The old destination must go at the assignment, not at the end of the test, so its count is
    // already 1 while the new one is still 0.
    logger = recordingLogger(newRecord);
    EXPECT_EQ(oldRecord->deletions, 1);
    EXPECT_EQ(newRecord->deletions, 0);

    Logger& alias = logger;
    // Releasing the target before taking over the source would delete the destination here, since
    // both are the same object.
    logger = std::move(alias);  // self-assignment changes nothing
    logger.log(LogLevel::Info, LogCategory::Client, "%s", "still here");
    EXPECT_EQ(newRecord->texts(), std::vector<std::string>{"still here"});
    EXPECT_EQ(newRecord->deletions, 0);
}

TEST(Logging, ClearingTheStackRecordTwiceDeletesOnce) {
    // The stack may clear a record it was given; a second clear must be harmless.
    auto record = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(record);
    UA_Logger* native = logger.nativeHandle();
    // Plays the part of the stack clearing the record while `logger` still refers to it. Both
    // function pointers must become null so that later log calls and the destructor of `logger`
    // find nothing left to use.
    native->clear(native);
    EXPECT_EQ(record->deletions, 1);
    EXPECT_EQ(native->log, nullptr);
    EXPECT_EQ(native->clear, nullptr);
    // Called directly because `native->clear` is null by now. A cleared record and a null pointer
    // must both be accepted.
    detail::clearCustomLogger(native);
    detail::clearCustomLogger(nullptr);
    logger.log(LogLevel::Info, LogCategory::Client, "%s", "nothing");
    EXPECT_EQ(record->deletions, 1);
}

// A destination that fails on each call. The using-declaration keeps the other `log` overloads of
// the base visible next to the override.
class ThrowingLogger final : public LoggerBase {
public:
    using LoggerBase::log;
    void log(LogLevel, LogCategory, char const*, std::va_list) override {
        throw std::runtime_error("destination failed");
    }
};

TEST(Logging, AThrowingDestinationDoesNotUnwindIntoTheStack) {
    Logger logger = Logger::fromCustom(std::make_unique<ThrowingLogger>());
    // The macro calls the destination through a C function pointer. C frames cannot be relied on
    // to pass a C++ exception on, so it has to be caught before it returns to the stack.
    EXPECT_NO_THROW(UA_LOG_ERROR(logger.nativeHandle(), UA_LOGCATEGORY_CLIENT, "x"));
    EXPECT_NO_THROW(logger.log(LogLevel::Error, LogCategory::Client, "%s", "x"));
}

TEST(Logging, StackLoggersOwnNothingToRelease) {
    Logger loggers[] = {Logger::stdOut(LogLevel::Fatal), Logger::syslog(LogLevel::Fatal)};
    for (Logger& logger : loggers) {
        EXPECT_TRUE(logger);
        // These loggers test as true although `clear` is null: having a destination and having
        // something to release are separate conditions.
        EXPECT_EQ(logger.nativeHandle()->clear, nullptr);
        // Below the chosen level: the stack drops it.
        logger.log(LogLevel::Debug, LogCategory::Client, "%s", "dropped by the stack");
    }
}

}  // namespace
}  // namespace xq::test
