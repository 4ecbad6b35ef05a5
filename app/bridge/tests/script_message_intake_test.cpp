/*
 * Checks how text posted by a page reaches native code. handleScriptMessage takes a JSON envelope
 * with a channel and a message, applies a size limit that depends on both, and calls the handler
 * of that channel. The tests build envelopes, some of an exact byte length, and read an empty
 * record in RecordingHandlers as a dropped message. Separate tests cover deliverNativeMessage,
 * which picks a bridge by view and wakes the pump, and isWholeValueBatch, which recognises batches
 * like those allowed past the plain limit.
 */
#include "bridge/script_message_intake.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "datatype/json_quote.hpp"
#include "fake_platform.hpp"

namespace xq::torvan {
namespace {

struct Received {
    std::string handler;
    std::string message;
};

// Keeps all calls in one list, so a test can see which handler ran, with what text, and whether
// more than one did.
struct RecordingHandlers final : ScriptChannelHandlers {
    std::vector<Received> received;
    void nativeMessage(std::string message) override { received.push_back({"native", std::move(message)}); }
    void windowMessage(std::string const& message) override { received.push_back({"window", message}); }
    void diagnosticsMessage(std::string const& message) override { received.push_back({"diagnostics", message}); }
    void workspaceMessage(std::string const& message) override { received.push_back({"workspace", message}); }
    void graphRoutingMessage(std::string const& message) override { received.push_back({"graphRouting", message}); }
};

// The message travels as a JSON string even when it is JSON itself, so its quotes are escaped and
// take two bytes each. Size limits apply to this longer posted text, not to the inner message.
std::string channelEnvelope(std::string const& channel, std::string const& message) {
    return "{\"channel\":" + json::quote(channel) + ",\"message\":" + json::quote(message) + "}";
}

// The envelope of channel and message, where "@" in the message is replaced by as many "a" as
// make the whole posted text `size` bytes long.
std::string sizedEnvelope(std::string const& channel, std::string const& message, std::size_t size) {
    // The message needs an "@": without one, find returns npos and erase throws. Only the first
    // "@" is replaced.
    std::size_t const at = message.find('@');
    std::string shortest = message;
    shortest.erase(at, 1);
    // Measured after quoting, so escapes are already counted, and each "a" then adds exactly one
    // byte. For "minimize@" on xqWindow the envelope without padding has 43 bytes, so a size of
    // 100 takes 57 letters. The size must not be below the base, because the unsigned difference
    // would wrap.
    std::size_t const base = channelEnvelope(channel, shortest).size();
    std::string padded = message;
    padded.replace(at, 1, std::string(size - base, 'a'));
    std::string text = channelEnvelope(channel, padded);
    EXPECT_EQ(text.size(), size);
    return text;
}

// Builds an operations message with handles counting from 1 and a single "@" left for
// sizedEnvelope. One "Read" gives a payload of [{"handle":1,"operation":"Read","value":"@"}].
std::string batch(std::vector<std::string> const& operations) {
    std::string text = R"({"kind":"operations","payload":[)";
    for (std::size_t i = 0; i < operations.size(); ++i) {
        if (i) text += ',';
        text += R"({"handle":)" + std::to_string(i + 1) + R"(,"operation":")" + operations[i] + R"(","value":"@"})";
        // Only the first element carries the padding.
        if (i == 0) continue;
        // Searching from the end finds the mark just appended and leaves the one in the first
        // element alone.
        text.replace(text.rfind('@'), 1, "x");
    }
    return text + "]}";
}

// Taken from the intake's own constants, so the cases stay on the boundaries if a limit changes.
// The cases accepted at kTwoMiB need the hard limit to be at least twice the plain one.
constexpr std::size_t kOneMiB = kMaximumPlainScriptMessageBytes;
constexpr std::size_t kTwoMiB = 2 * kOneMiB;
constexpr std::size_t kLimit = kMaximumScriptMessageBytes;

TEST(ScriptMessageIntake, SizeLimitsAndTheirThreeExceptions) {
    struct Case {
        char const* name;
        std::string channel;
        std::string message;  // "@" marks the padding
        std::size_t size;
        char const* handler;  // "" when dropped
    };
    // Up to the plain limit every channel accepts its message. Above it, up to the hard limit,
    // three kinds still pass: the binary-clipboard: and export-log-csv: prefixes, both only on
    // xqWindow, and on xqNative an operations batch that holds only conversions or exactly one
    // write. An empty operations batch passes too, as it has no offending element. The Read rows
    // move the offending element through the first, middle and last place, so a check that looks
    // at one position alone would fail.
    Case const cases[] = {
        {"plain limit, native", "xqNative", R"({"kind":"command","payload":{"pad":"@"}})", kOneMiB, "native"},
        {"plain limit, window", "xqWindow", "export-graph:@", kOneMiB, "window"},
        {"plain limit, diagnostics", "xqDiagnostics", "@", kOneMiB, "diagnostics"},
        {"plain limit, workspace", "xqWorkspaceNative", "@", kOneMiB, "workspace"},
        {"plain limit, graph routing", "xqGraphRouting", "@", kOneMiB, "graphRouting"},
        {"one over, native command", "xqNative", R"({"kind":"command","payload":{"pad":"@"}})", kOneMiB + 1, ""},
        {"one over, graph export", "xqWindow", "export-graph:@", kOneMiB + 1, ""},
        {"one over, diagnostics", "xqDiagnostics", "@", kOneMiB + 1, ""},
        {"one over, workspace", "xqWorkspaceNative", "@", kOneMiB + 1, ""},
        {"one over, graph routing", "xqGraphRouting", "@", kOneMiB + 1, ""},
        {"one over, minimize", "xqWindow", "minimize@", kOneMiB + 1, ""},
        {"one over, binary clipboard", "xqWindow", "binary-clipboard:@", kOneMiB + 1, "window"},
        {"one over, log export", "xqWindow", "export-log-csv:@", kOneMiB + 1, "window"},
        {"2 MiB graph export", "xqWindow", "export-graph:@", kTwoMiB, ""},
        {"2 MiB log export", "xqWindow", "export-log-csv:@", kTwoMiB, "window"},
        {"2 MiB binary clipboard", "xqWindow", "binary-clipboard:@", kTwoMiB, "window"},
        {"clipboard prefix on the native channel", "xqNative", "binary-clipboard:@", kTwoMiB, ""},
        {"log export prefix on the diagnostics channel", "xqDiagnostics", "export-log-csv:@", kTwoMiB, ""},
        {"conversions only", "xqNative",
         batch({"ConvertValueEncoding", "ConvertValueEncoding", "ConvertValueEncoding"}), kTwoMiB, "native"},
        {"a Read first", "xqNative", batch({"Read", "ConvertValueEncoding", "ConvertValueEncoding"}), kTwoMiB, ""},
        {"a Read in the middle", "xqNative", batch({"ConvertValueEncoding", "Read", "ConvertValueEncoding"}), kTwoMiB,
         ""},
        {"a Read last", "xqNative", batch({"ConvertValueEncoding", "ConvertValueEncoding", "Read"}), kTwoMiB, ""},
        {"operation name in other case", "xqNative", batch({"convertValueEncoding"}), kTwoMiB, ""},
        // A write carries one whole value; two would be two values in one message.
        {"one write", "xqNative", batch({"WriteTypedValue"}), kTwoMiB, "native"},
        {"two writes", "xqNative", batch({"WriteTypedValue", "WriteTypedValue"}), kTwoMiB, ""},
        {"a write with a conversion", "xqNative", batch({"WriteTypedValue", "ConvertValueEncoding"}), kTwoMiB, ""},
        {"a write with a Read", "xqNative", batch({"Read", "WriteTypedValue"}), kTwoMiB, ""},
        {"empty operations batch", "xqNative", R"({"kind":"operations","payload":[],"pad":"@"})", kTwoMiB, "native"},
        {"empty command batch", "xqNative", R"({"kind":"command","payload":[],"pad":"@"})", kTwoMiB, ""},
        {"payload not an array", "xqNative", R"({"kind":"operations","payload":{},"pad":"@"})", kTwoMiB, ""},
        {"element without operation", "xqNative", R"({"kind":"operations","payload":[{"pad":"@"}]})", kTwoMiB, ""},
        {"inner message not JSON", "xqNative", "operations ConvertValueEncoding @", kTwoMiB, ""},
        {"at the hard limit", "xqWindow", "binary-clipboard:@", kLimit, "window"},
        {"one over the hard limit", "xqWindow", "binary-clipboard:@", kLimit + 1, ""},
    };
    for (Case const& c : cases) {
        RecordingHandlers handlers;
        std::string text = sizedEnvelope(c.channel, c.message, c.size);
        handleScriptMessage(std::move(text), handlers);
        // The first recorded handler stands for the result, with "" for a dropped message. The
        // size check below catches a message delivered twice, which this line would not notice.
        std::string const handler = handlers.received.empty() ? "" : handlers.received[0].handler;
        EXPECT_EQ(handler, c.handler) << c.name;
        EXPECT_LE(handlers.received.size(), 1u) << c.name;
    }
}

TEST(ScriptMessageIntake, EveryChannelReachesItsHandlerWithTheMessageUnchanged) {
    struct Case {
        char const* channel;
        char const* handler;
    };
    Case const cases[] = {
        {"xqNative", "native"},
        {"xqWindow", "window"},
        {"xqDiagnostics", "diagnostics"},
        {"xqWorkspaceNative", "workspace"},
        {"xqGraphRouting", "graphRouting"},
    };
    // Mixes escaped quotes, a two-byte UTF-8 character and a line break, so it arrives unchanged
    // only if the envelope's quoting is undone exactly once.
    std::string const message = "{\"kind\":\"command\",\"text\":\"a\\\"b\xC3\xA4\"}\n";
    for (Case const& c : cases) {
        RecordingHandlers handlers;
        handleScriptMessage(channelEnvelope(c.channel, message), handlers);
        ASSERT_EQ(handlers.received.size(), 1u) << c.channel;
        EXPECT_EQ(handlers.received[0].handler, c.handler);
        EXPECT_EQ(handlers.received[0].message, message);
    }
}

TEST(ScriptMessageIntake, EnvelopesThatAreNotTwoStringsOrNameNoChannelAreIgnored) {
    // The texts fail for different reasons: a message that is an object instead of a string,
    // channel names in the wrong case or unknown, missing or null fields, a top level that is no
    // object, a missing closing brace, and text that is not JSON. None of them may reach a handler
    // or throw.
    char const* const texts[] = {
        R"({"channel":"xqNative","message":{"kind":"command"}})",
        R"({"channel":"XQNATIVE","message":"{}"})",
        R"({"channel":"xqnative","message":"{}"})",
        R"({"channel":"xqHost","message":"{}"})",
        R"({"channel":"","message":"{}"})",
        R"({"channel":7,"message":"minimize"})",
        R"({"message":"minimize"})",
        R"({"channel":"xqWindow"})",
        R"({"channel":"xqWindow","message":null})",
        R"(["xqWindow","minimize"])",
        R"("xqWindow")",
        R"({"channel":"xqWindow","message":"minimize")",
        "",
        "minimize",
    };
    for (char const* text : texts) {
        RecordingHandlers handlers;
        handleScriptMessage(text, handlers);
        EXPECT_TRUE(handlers.received.empty()) << text;
    }
}

TEST(ScriptMessageIntake, AThrowingHandlerDoesNotEscapeTheIntake) {
    // One handler throws a standard exception and the other a plain int, so catching
    // std::exception alone would not be enough for the intake.
    struct Throwing final : ScriptChannelHandlers {
        void nativeMessage(std::string) override { throw std::runtime_error("bridge broke"); }
        void windowMessage(std::string const&) override { throw 5; }
        void diagnosticsMessage(std::string const&) override {}
        void workspaceMessage(std::string const&) override {}
        void graphRoutingMessage(std::string const&) override {}
    } handlers;
    EXPECT_NO_THROW(handleScriptMessage(channelEnvelope("xqNative", "{}"), handlers));
    EXPECT_NO_THROW(handleScriptMessage(channelEnvelope("xqWindow", "close"), handlers));
}

TEST(NativeChannel, GoesToTheBridgeOfTheViewAndWakesThePumpOnlyWhenOneExists) {
    struct Case {
        char const* view;
        bool mainExists;
        bool simulationExists;
        char const* receiver;  // "" when dropped
    };
    // The simulation view has a bridge of its own; the other views share the main one. Neither
    // stands in for the other: a simulation message without a simulation bridge is dropped, and so
    // is a log message without a main bridge.
    Case const cases[] = {
        {"main", true, true, "main"},           {"datachange", true, true, "main"},
        {"event-history", true, true, "main"},  {"log", true, true, "main"},
        {"node-shortcuts", true, true, "main"}, {"simulation", true, true, "simulation"},
        {"simulation", true, false, ""},        {"log", false, true, ""},
    };
    for (Case const& c : cases) {
        testing::FakeHost host;
        int turns = 0;
        // A driver has to be set, because a wake without one schedules nothing and the check of
        // the delayed queue could not tell delivery from a drop. The driver itself is not run
        // here.
        host.driveBridge([&] { return ++turns, false; });
        std::string receiver;
        std::string received;
        // A receiver left empty stands for a bridge that does not exist.
        BridgeReceiver mainBridge;
        BridgeReceiver simulationBridge;
        if (c.mainExists) mainBridge = [&](std::string message) { receiver = "main", received = std::move(message); };
        if (c.simulationExists) {
            simulationBridge = [&](std::string message) { receiver = "simulation", received = std::move(message); };
        }
        deliverNativeMessage(c.view, R"({"kind":"command"})", mainBridge, simulationBridge, host);
        EXPECT_EQ(receiver, c.receiver) << c.view;
        // Dereferencing the expected name reads its first character, which is zero, and so false,
        // for the "" of a dropped message.
        EXPECT_EQ(received, *c.receiver ? R"({"kind":"command"})" : "") << c.view;
        EXPECT_EQ(host.delayed.size(), *c.receiver ? 1u : 0u) << c.view;
    }
}

TEST(NativeChannel, IsWholeValueBatchReadsTheWholeArray) {
    // With no elements there is nothing to object to, so an empty batch qualifies.
    EXPECT_TRUE(isWholeValueBatch(R"({"kind":"operations","payload":[]})"));
    EXPECT_TRUE(isWholeValueBatch(R"({"payload":[{"operation":"ConvertValueEncoding"}],"kind":"operations"})"));
    // One element that is not an object disqualifies the batch, even after a valid conversion.
    EXPECT_FALSE(isWholeValueBatch(R"({"kind":"operations","payload":[{"operation":"ConvertValueEncoding"},5]})"));
    // The name has to be a string itself; an array holding the right name does not count.
    EXPECT_FALSE(isWholeValueBatch(R"({"kind":"operations","payload":[{"operation":["ConvertValueEncoding"]}]})"));
    EXPECT_FALSE(isWholeValueBatch(R"({"kind":"operations"})"));
    // The elements alone are not enough: the batch must be an object that carries both the kind
    // and the payload.
    EXPECT_FALSE(isWholeValueBatch(R"([{"operation":"ConvertValueEncoding"}])"));
}

}  // namespace
}  // namespace xq::torvan
