#include "bridge/binary_clipboard.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "datatype/base64.hpp"
#include "fake_platform.hpp"

namespace xq::torvan {
namespace {

// A host with a binary clipboard whose reads answer only when the test says so.
struct ClipboardHost final : testing::FakeHost {
    std::optional<std::string> binary;
    std::vector<std::function<void(bool, std::string)>> pendingReads;

    bool setClipboardBinary(std::string const& bytes) override {
        binary = bytes;
        return true;
    }
    void getClipboardBinary(std::function<void(bool, std::string)> done) override {
        pendingReads.push_back(std::move(done));
    }
    void getClipboardText(std::function<void(bool, std::string)> done) override {
        // The fake's text clipboard holds what the last setClipboardText put there.
        std::string const prefix = "setClipboardText ";
        for (auto call = calls->rbegin(); call != calls->rend(); ++call) {
            if (call->starts_with(prefix)) {
                done(true, call->substr(prefix.size()));
                return;
            }
        }
        done(false, "");
    }
    void answerReads() {
        for (auto const& done : std::exchange(pendingReads, {})) done(binary.has_value(), binary.value_or(""));
    }
};

std::string request(std::string const& id, std::string const& action, std::string const& base64) {
    return R"({"id":")" + id + R"(","action":")" + action + R"(","base64":")" + base64 + R"("})";
}

TEST(BinaryClipboard, RequestsWithoutAUsableIdOrActionGetNoReply) {
    char const* const requests[] = {
        "not json",      R"({"action":"read"})",        R"({"id":5,"action":"read"})",
        R"({"id":"a"})", R"({"id":"a","action":true})",
    };
    ClipboardHost host;
    for (char const* text : requests) {
        int replies = 0;
        EXPECT_FALSE(handleBinaryClipboardRequest(text, host, [&](std::string) { ++replies; })) << text;
        EXPECT_EQ(replies, 0) << text;
    }
    std::vector<std::string> replies;
    EXPECT_FALSE(handleBinaryClipboardRequest(request(std::string(129, 'i'), "read", ""), host,
                                              [&](std::string reply) { replies.push_back(reply); }));
    EXPECT_TRUE(handleBinaryClipboardRequest(request(std::string(128, 'i'), "copy", ""), host,
                                             [&](std::string reply) { replies.push_back(reply); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"id":")" + std::string(128, 'i') + R"(","success":false,"base64":""})");
    EXPECT_TRUE(host.pendingReads.empty());
}

TEST(BinaryClipboard, WritesAreCheckedAgainstTheirLimitsBeforeTheClipboardIsTouched) {
    std::string const fiveMiB(5 * 1024 * 1024, 'x');
    std::string const sixMiB(6'291'456, 'y');
    std::string const fourMiB(4'194'304, '\0');
    struct Case {
        char const* name;
        char const* action;
        std::string base64;
        bool success;
        bool textWritten;
        bool binaryWritten;
    };
    Case const cases[] = {
        {"text of 5 MiB", "writeText", base64Encode(fiveMiB), true, true, false},
        {"text of exactly 6 MiB", "writeText", base64Encode(sixMiB), true, true, false},
        {"text one step over 6 MiB", "writeText", base64Encode(sixMiB + "zzz"), false, false, false},
        {"binary of 5 MiB", "write", base64Encode(fiveMiB), false, false, false},
        {"binary of exactly 4 MiB", "write", base64Encode(fourMiB), true, false, true},
        {"empty binary", "write", "", true, false, true},
        {"not Base64", "write", "a-b=", false, false, false},
        {"Base64 too long to read", "writeText", std::string(8'388'612, 'A'), false, false, false},
    };
    for (Case const& c : cases) {
        ClipboardHost host;
        std::vector<std::string> replies;
        EXPECT_TRUE(handleBinaryClipboardRequest(request("r1", c.action, c.base64), host, [&](std::string reply) {
            replies.push_back(reply);
        })) << c.name;
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0],
                  std::string(R"({"id":"r1","success":)") + (c.success ? "true" : "false") + R"(,"base64":""})")
            << c.name;
        bool const textWritten = !host.calls->empty() && host.calls->back().starts_with("setClipboardText ");
        EXPECT_EQ(textWritten, c.textWritten) << c.name;
        EXPECT_EQ(host.binary.has_value(), c.binaryWritten) << c.name;
    }
}

TEST(BinaryClipboard, AHostWithoutBinaryClipboardAnswersWritesAndReadsWithFailure) {
    testing::FakeHost host;
    std::vector<std::string> replies;
    auto const reply = [&](std::string text) { replies.push_back(text); };
    EXPECT_TRUE(handleBinaryClipboardRequest(request("w", "write", "aGk="), host, reply));
    EXPECT_TRUE(handleBinaryClipboardRequest(request("r", "read", ""), host, reply));
    EXPECT_TRUE(handleBinaryClipboardRequest(request("t", "readText", ""), host, reply));
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":"w","success":false,"base64":""})",
                                                 R"({"id":"r","success":false,"base64":""})",
                                                 R"({"id":"t","success":false,"base64":""})"}));
}

TEST(BinaryClipboard, TextWrittenByThePageIsReadBackAsBase64OfItsUtf8) {
    ClipboardHost host;
    std::vector<std::string> replies;
    auto const reply = [&](std::string text) { replies.push_back(text); };
    EXPECT_TRUE(handleBinaryClipboardRequest(request("e", "readText", ""), host, reply));
    std::string const text = "{\"Text\":\"Gr\u00fc\u00dfe\"}";
    EXPECT_TRUE(handleBinaryClipboardRequest(request("w", "writeText", base64Encode(text)), host, reply));
    EXPECT_TRUE(handleBinaryClipboardRequest(request("t", "readText", ""), host, reply));
    EXPECT_EQ(replies, (std::vector<std::string>{
                           R"({"id":"e","success":false,"base64":""})", R"({"id":"w","success":true,"base64":""})",
                           R"({"id":"t","success":true,"base64":")" + base64Encode(text) + R"("})"}));
    // A text read never touches the binary clipboard.
    EXPECT_TRUE(host.pendingReads.empty());
}

TEST(BinaryClipboard, AReadAnswersWhenTheClipboardDoesWithTheDataAsBase64) {
    ClipboardHost host;
    host.binary = std::string("\x00\xFF\x10", 3);
    std::vector<std::string> replies;
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"q\"1","action":"read"})", host,
                                             [&](std::string reply) { replies.push_back(reply); }));
    EXPECT_TRUE(replies.empty());
    host.answerReads();
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":"q\"1","success":true,"base64":"AP8Q"})"}));
}

}  // namespace
}  // namespace xq::torvan
