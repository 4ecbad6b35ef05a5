/*
 * Pins the exact text of the JSON envelopes that pass between the program and its page, and the
 * way incoming ones are sorted. One group of tests builds envelopes for command results, operation
 * results and notifications and compares them byte for byte, so key order and spacing count as
 * well as content. Another cuts long results and long texts into parts and checks that nothing is
 * lost. The last group feeds texts to the two routing functions, partly built with the envelope
 * builders above, and checks which handler or item list receives each piece. The tests share no
 * state and can run in any order.
 */
#include "bridge/bridge_envelopes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "bridge/deliver_to_page.hpp"

namespace xq::torvan {
namespace {

// An empty name, a false retrying flag and an omitted message leave their keys out altogether;
// they are not written as "" or false.
TEST(BridgeEnvelopes, CommandResultWritesNameAndRetryingOnlyWhenGiven) {
    EXPECT_EQ(commandResultEnvelope(7, 0, "", false),
              R"({"kind":"commandResult","payload":{"handle":7,"statusCode":0}})");
    EXPECT_EQ(
        commandResultEnvelope(7, 0, "Good", true),
        R"({"kind":"commandResult","payload":{"handle":7,"statusCode":0,"statusCodeName":"Good","retrying":true}})");
    // The handle here is the largest unsigned 64-bit value and the status lies above 2147483647,
    // so a signed conversion or a detour through double would show up as wrong digits. The quote
    // in the name must come out escaped.
    EXPECT_EQ(commandResultEnvelope(18446744073709551615u, 2147942400u, "Bad\"Name", false),
              R"({"kind":"commandResult","payload":{"handle":18446744073709551615,"statusCode":2147942400,)"
              R"("statusCodeName":"Bad\"Name"}})");
    EXPECT_EQ(commandResultEnvelope(7, 2147614720u, "BadInternalError", false, "The folder \"x\" is not writable."),
              R"({"kind":"commandResult","payload":{"handle":7,"statusCode":2147614720,"statusCodeName":"BadInternalError",)"
              R"("message":"The folder \"x\" is not writable."}})");
}

TEST(BridgeEnvelopes, ResultLeavesOutOnlyAnEmptyResultText) {
    // The result text is inserted as ready JSON, not quoted. An empty text would leave nothing
    // after the colon and break the envelope, so the key is dropped instead.
    EXPECT_EQ(operationResultEnvelope(12, 2147942400u, ""),
              R"({"kind":"result","payload":{"handle":12,"serviceResult":2147942400}})");
    // The four characters null are a result like any other: the key stays, and the page can tell
    // it from no result.
    EXPECT_EQ(operationResultEnvelope(12, 0, "null"),
              R"({"kind":"result","payload":{"handle":12,"serviceResult":0,"result":null}})");
    // 4294967297 is 2^32 + 1; a handle narrowed to 32 bits would read 1.
    EXPECT_EQ(operationResultEnvelope(4294967297u, 0, R"({"a":[1,2]})"),
              R"({"kind":"result","payload":{"handle":4294967297,"serviceResult":0,"result":{"a":[1,2]}}})");
}

TEST(BridgeEnvelopes, AResultWithPartStartsGoesAheadInPartsAndEndsWithTheLastOne) {
    // Three references cut before the second and the third.
    std::string const result = R"({"statusCode":0,"references":[{"n":"a,b"},{"n":2},{"n":[3]}],"nextOffset":null})";
    // The starts are byte offsets of array elements in the result text: here 30, 42 and 50. The
    // comma between two elements sits just before the later start and belongs to neither part.
    std::size_t const first = result.find("{\"n\"");
    std::size_t const second = result.find("{\"n\":2");
    std::size_t const third = result.find("{\"n\":[3]");
    // The elements before the last start go out as resultPart envelopes. The final result envelope
    // keeps the fields around the array but holds only the last element, so the receiver has to
    // put the earlier parts in front of it. The array's name is not passed here and comes out as
    // "references".
    EXPECT_EQ(operationResultEnvelopes(5, 0, result, {first, second, third}),
              (std::vector<std::string>{
                  R"({"kind":"resultPart","payload":{"handle":5,"references":[{"n":"a,b"}]}})",
                  R"({"kind":"resultPart","payload":{"handle":5,"references":[{"n":2}]}})",
                  R"({"kind":"result","payload":{"handle":5,"serviceResult":0,"result":)"
                  R"({"statusCode":0,"references":[{"n":[3]}],"nextOffset":null}}})",
              }));
    // A history page's values go in parts under their own name.
    std::string const page = R"({"values":[{"Value":1.0},{"Value":2}],"truncated":true,"continuationPoint":"AQ=="})";
    // The elements are copied as text, not parsed and written again: 1.0 stays 1.0.
    EXPECT_EQ(operationResultEnvelopes(6, 0, page, {page.find("{\"Value\":1"), page.find("{\"Value\":2")}, "values"),
              (std::vector<std::string>{
                  R"({"kind":"resultPart","payload":{"handle":6,"values":[{"Value":1.0}]}})",
                  R"({"kind":"result","payload":{"handle":6,"serviceResult":0,"result":)"
                  R"({"values":[{"Value":2}],"truncated":true,"continuationPoint":"AQ=="}}})",
              }));

    // Anything else travels whole: no starts, one part, starts that are no elements of one
    // array or do not grow.
    struct Case {
        char const* name;
        std::vector<std::size_t> starts;
    };
    // Each row breaks one condition for cutting. In the string row the start is offset 38, the b
    // of "a,b": the byte before it is a comma, so looking at that byte alone would accept a cut
    // inside a string.
    std::vector<Case> const whole = {
        {"no starts", {}},
        {"one part", {first}},
        {"a start inside an element", {first, first + 2}},
        {"a start after a comma inside a string", {first, result.find("b\"")}},
        {"starts out of order", {first, third, second}},
        {"the same start twice", {first, second, second}},
        {"a start past the end", {first, result.size()}},
        {"a first start that follows no bracket", {second, third}},
        {"a first start at the text's beginning", {0, second}},
    };
    for (Case const& c : whole) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(operationResultEnvelopes(5, 0, result, c.starts),
                  std::vector<std::string>{operationResultEnvelope(5, 0, result)});
    }
}

TEST(BridgeEnvelopes, MessagePartsCutALongTextOnlyBetweenCharacters) {
    struct Case {
        char const* name;
        std::string text;
        std::size_t partBytes;
        std::size_t parts;
    };
    // The text has 21 bytes. In parts of four it falls into byte lengths 3, 3, 4, 1, 4, 3, 3,
    // which makes seven; in parts of five into 3, 3, 5, 4, 5, 1, which makes six. A part ends
    // early when the next character would not fit whole.
    std::string const mixed = "a\u00e4\u20ac\U0001F600b\U0001F600\u20ac\u00e4c";  // 1, 2, 3, 4 bytes
    std::vector<Case> const cases = {
        {"no longer than a part", "abcd", 4, 1},
        {"an empty text", "", 4, 1},
        {"ASCII", std::string(10, 'x'), 4, 3},
        {"every sequence length across every cut", mixed, 4, 7},
        {"the same in parts of five", mixed, 5, 6},
        {"four-byte sequences only", "\U0001F600\U0001F600\U0001F600", 6, 3},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string_view> const parts = messageParts(c.text, c.partBytes);
        EXPECT_EQ(parts.size(), c.parts);
        std::string joined;
        for (std::string_view part : parts) {
            EXPECT_LE(part.size(), c.partBytes);
            if (!c.text.empty()) {
                EXPECT_FALSE(part.empty());
            }
            // No part begins inside a sequence: each is well-formed UTF-8 on its own.
            if (!part.empty()) {
                EXPECT_NE(static_cast<unsigned char>(part.front()) & 0xC0u, 0x80u);
            }
            joined += part;
        }
        EXPECT_EQ(joined, c.text);
    }
    // Ill-formed text (continuation bytes only) is still cut, every byte kept.
    std::string const broken(9, '\x80');
    // Stepping back to a character start finds none in these nine bytes, yet the cut must still
    // advance. Only the count and the joined text are checked, not where the cut falls.
    std::vector<std::string_view> const parts = messageParts(broken, 8);
    std::string joined;
    for (std::string_view part : parts) joined += part;
    EXPECT_EQ(joined, broken);
    EXPECT_EQ(parts.size(), 2u);
}

TEST(BridgeEnvelopes, NotificationJoinsItemsVerbatim) {
    EXPECT_EQ(notificationEnvelope({}), R"({"kind":"notification","payload":[]})");
    // The second item keeps its inner spaces, which shows that items are joined without being
    // parsed.
    EXPECT_EQ(notificationEnvelope({R"({"type":"a"})", R"({ "type" : "b" })"}),
              R"({"kind":"notification","payload":[{"type":"a"},{ "type" : "b" }]})");
}

struct RequestCase {
    char const* text;
    int expectedHandler;  // 0 none, 1 command, 2 operations
};

TEST(BridgeEnvelopes, RouteBridgeRequestCallsTheHandlerOfAWellFormedEnvelopeOnly) {
    // The kind is matched with its case, and the payload type must suit it: an object for command,
    // an array for operations. An empty operations array is still well formed and reaches its
    // handler.
    RequestCase const cases[] = {
        {R"({"kind":"command","payload":{"handle":1,"command":"x","params":{}}})", 1},
        {R"({"kind":"operations","payload":[{"handle":1,"operation":"Browse"}]})", 2},
        {R"({"kind":"operations","payload":[]})", 2},
        {R"({"kind":"command","payload":[]})", 0},
        {R"({"kind":"operations","payload":{}})", 0},
        {R"({"kind":"Command","payload":{}})", 0},
        {R"({"kind":"result","payload":{}})", 0},
        {R"({"kind":5,"payload":{}})", 0},
        {R"({"payload":{}})", 0},
        {R"({"kind":"command"})", 0},
        {R"(["command"])", 0},
        {"not json {", 0},
        {"", 0},
    };
    for (RequestCase const& c : cases) {
        int called = 0;
        std::string payload;
        bool const routed = routeBridgeRequest(
            c.text, [&](json::Value const& v) { called = 1, payload = v.raw(); },
            [&](json::Value const& v) { called = 2, payload = v.raw(); });
        EXPECT_EQ(called, c.expectedHandler) << c.text;
        EXPECT_EQ(routed, c.expectedHandler != 0) << c.text;
        // Only the first row reaches the command handler, so one fixed payload text is enough; a
        // further accepted command row would need its own expected payload.
        if (called == 1) {
            EXPECT_EQ(payload, R"({"handle":1,"command":"x","params":{}})");
        }
    }
}

TEST(BridgeEnvelopes, RouteBridgeRequestLetsHandlerExceptionsThrough) {
    auto const throwing = [](json::Value const&) { throw std::runtime_error("handler"); };
    // A false return stands for a malformed envelope only, so a failing handler must not be turned
    // into one.
    EXPECT_THROW(routeBridgeRequest(R"({"kind":"command","payload":{}})", throwing, throwing), std::runtime_error);
}

TEST(BridgeEnvelopes, RouteBridgeMessageSplitsNotificationItemsByWindow) {
    std::string const log = R"({"type":"log","message":"m"})";
    std::string const change = R"({"type":"dataChange","values":[1]})";
    std::string const profiles = R"({"type":"connectionProfiles","profiles":[]})";
    std::string const settings = R"({"type":"applicationSettings","settings":{}})";
    std::string const untyped = R"({"kind":5})";
    // The last item has no type at all and must still reach the main window instead of being
    // dropped.
    std::string const text = notificationEnvelope({log, change, profiles, settings, untyped});

    RoutedBridgeMessage const routed = routeBridgeMessage(text);
    EXPECT_TRUE(routed.notification);
    EXPECT_EQ(routed.message, "");
    EXPECT_EQ(routed.logItems, std::vector<std::string>{log});
    // Log and settings items are taken out of the main list, while data changes and profiles stay
    // in it and are also copied to their own lists. The original order is kept.
    EXPECT_EQ(routed.mainItems, (std::vector<std::string>{change, profiles, untyped}));
    EXPECT_EQ(routed.dataChangeItems, std::vector<std::string>{change});
    EXPECT_EQ(routed.settingsItems, std::vector<std::string>{settings});
    EXPECT_EQ(routed.sharedProfileItems,
              std::vector<std::string>{R"({"type":"connectionProfiles","profiles":[],"preserveSelection":true})"});
}

TEST(BridgeEnvelopes, SharedProfilesCarryPreserveSelectionOnceWhateverTheSessionAsked) {
    // The items as the delivery writes them: with the key when the session asked to keep the
    // selection, without it otherwise.
    struct Case {
        bool preserveSelection;
        char const* main;
    };
    Case const cases[] = {
        {true, R"({"type":"connectionProfiles","profiles":[],"preserveSelection":true})"},
        {false, R"({"type":"connectionProfiles","profiles":[]})"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.main);
        std::string const item =
            notificationItem(ProfilesChanged{{{"profiles", nlohmann::ordered_json::array()}}, c.preserveSelection});
        // The routing below relies on this exact text, so a mismatch ends the test here.
        ASSERT_EQ(item, c.main);
        RoutedBridgeMessage const routed = routeBridgeMessage(notificationEnvelope({item}));
        EXPECT_EQ(routed.mainItems, std::vector<std::string>{c.main});
        // Both rows expect the same shared item: the key is added when missing and not doubled
        // when present. The main window's copy stays as the session wrote it.
        EXPECT_EQ(routed.sharedProfileItems,
                  std::vector<std::string>{R"({"type":"connectionProfiles","profiles":[],"preserveSelection":true})"});
    }
}

TEST(BridgeEnvelopes, RouteBridgeMessagePassesEverythingElseWhole) {
    for (std::string const& text : {commandResultEnvelope(1, 0, "Good", false), operationResultEnvelope(2, 0, "null"),
                                    std::string("not json"), std::string(R"({"kind":"Notification","payload":[]})")}) {
        RoutedBridgeMessage const routed = routeBridgeMessage(text);
        EXPECT_FALSE(routed.notification) << text;
        EXPECT_EQ(routed.message, text);
        EXPECT_TRUE(routed.mainItems.empty());
    }
    // The kind alone sets the notification flag; a payload that is no array just yields no items.
    RoutedBridgeMessage const noArray = routeBridgeMessage(R"({"kind":"notification","payload":{}})");
    EXPECT_TRUE(noArray.notification);
    EXPECT_TRUE(noArray.mainItems.empty() && noArray.logItems.empty());
}

}  // namespace
}  // namespace xq::torvan
