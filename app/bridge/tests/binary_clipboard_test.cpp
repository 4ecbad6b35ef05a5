/*
 * Checks the handler that turns a page's JSON clipboard requests into host clipboard calls and
 * replies. Each test passes a request, a host and a reply callback to
 * handleBinaryClipboardRequest, then compares the collected replies and what the host was left
 * holding. The return value says whether the request had a usable id and action; the outcome
 * itself travels in the reply, which may come after the call has returned. Copies of whole values
 * go through a ValueCopier that the tests stub, and paste reads of large contents go through the
 * store behind heldClipboard(), which outlives a single test.
 */
#include "bridge/binary_clipboard.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "fake_platform.hpp"
#include "services/held_clipboard.hpp"

namespace xq::torvan {
namespace {

// A host with a binary clipboard whose reads answer only when the test says so.
struct ClipboardHost final : testing::FakeHost {
    // No value means an empty binary clipboard, while an empty string means zero bytes were
    // written to it. The "empty binary" write and the failed paste read depend on that difference.
    std::optional<std::string> binary;
    // Callbacks of binary reads not answered yet, in the order they were asked. Tests also check
    // that this is empty to show that a request never reached the binary clipboard.
    std::vector<std::function<void(bool, std::string)>> pendingReads;

    bool setClipboardBinary(std::string const& bytes) override {
        binary = bytes;
        return true;
    }
    void getClipboardBinary(std::function<void(bool, std::string)> done) override {
        pendingReads.push_back(std::move(done));
    }
    // Answers at once, unlike the binary read. The newest matching call is the clipboard's
    // content, hence the search from the back; with no such call the read fails. A test can
    // therefore fill the text clipboard by appending a "setClipboardText ..." entry to the calls
    // itself.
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
        // The list is emptied before the first callback runs, so a callback that asks for another
        // read adds to a fresh list and not to the one being walked. The content is taken now, not
        // when the read was asked.
        for (auto const& done : std::exchange(pendingReads, {})) done(binary.has_value(), binary.value_or(""));
    }
};

// Joins the parts without escaping them, so an id holding a quote or backslash needs JSON written
// by hand. The base64 member is present even for reads, where the tests pass it empty.
std::string request(std::string const& id, std::string const& action, std::string const& base64) {
    return R"({"id":")" + id + R"(","action":")" + action + R"(","base64":")" + base64 + R"("})";
}

TEST(BinaryClipboard, RequestsWithoutAUsableIdOrActionGetNoReply) {
    // In turn: no JSON at all, no id, an id that is a number, no action, and an action that is a
    // boolean. Without a text id there is nothing a reply could be matched to.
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
    // 129 characters are one too many for an id, so this request gets no reply. The next one has
    // the longest accepted id of 128 and an action the handler does not know: that is answered,
    // with a failure. The single reply below is therefore the second request's.
    EXPECT_FALSE(handleBinaryClipboardRequest(request(std::string(129, 'i'), "read", ""), host,
                                              [&](std::string reply) { replies.push_back(reply); }));
    EXPECT_TRUE(handleBinaryClipboardRequest(request(std::string(128, 'i'), "copy", ""), host,
                                             [&](std::string reply) { replies.push_back(reply); }));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], R"({"id":")" + std::string(128, 'i') + R"(","success":false,"base64":""})");
    EXPECT_TRUE(host.pendingReads.empty());
}

TEST(BinaryClipboard, WritesAreCheckedAgainstTheirLimitsBeforeTheClipboardIsTouched) {
    // 5 MiB lies between the two limits: too much for a binary write (4 MiB), but accepted as text
    // (6 MiB).
    std::string const fiveMiB(5 * 1024 * 1024, 'x');
    // 6 * 1024 * 1024 bytes, which is a multiple of three and so becomes 8,388,608 Base64
    // characters without padding. Three more bytes make 8,388,612 characters, the length that the
    // "too long to read" case uses as well.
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
    // Both limits are inclusive: exactly 6 MiB of text and exactly 4 MiB of binary are written.
    // The '-' in "a-b=" is not in the standard Base64 alphabet, so that write fails as a whole.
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
        // A new host for each case, so that a write by one case cannot be taken for a write by the
        // next.
        ClipboardHost host;
        std::vector<std::string> replies;
        EXPECT_TRUE(handleBinaryClipboardRequest(request("r1", c.action, c.base64), host, [&](std::string reply) {
            replies.push_back(reply);
        })) << c.name;
        ASSERT_EQ(replies.size(), 1u) << c.name;
        EXPECT_EQ(replies[0],
                  std::string(R"({"id":"r1","success":)") + (c.success ? "true" : "false") + R"(,"base64":""})")
            << c.name;
        // The emptiness check has to come first, since back() on an empty list is undefined. A
        // refused write leaves no text call behind.
        bool const textWritten = !host.calls->empty() && host.calls->back().starts_with("setClipboardText ");
        EXPECT_EQ(textWritten, c.textWritten) << c.name;
        EXPECT_EQ(host.binary.has_value(), c.binaryWritten) << c.name;
    }
}

// Uses the plain FakeHost, which does not override the binary calls as ClipboardHost does. The
// page still gets one reply per request, without any answerReads step, so it is not left waiting.
// The text read fails because no text was ever set on this host.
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
    // Has to run before the write: the host's text read finds the newest recorded write, so only
    // now does it show how an empty text clipboard is answered.
    EXPECT_TRUE(handleBinaryClipboardRequest(request("e", "readText", ""), host, reply));
    // The quotes and the non-ASCII letters would need care inside a JSON reply; as Base64 the text
    // travels unchanged in both directions.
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
    // The length is given because the first byte is zero; without it the string would end there
    // and be empty. The bytes 00 FF 10 split into the six-bit values 0, 15, 60 and 16, which are
    // the letters A, P, 8 and Q expected below.
    host.binary = std::string("\x00\xFF\x10", 3);
    std::vector<std::string> replies;
    // The id contains a quote, so the handler has to escape it again when it writes the reply;
    // otherwise the reply would not be valid JSON.
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"q\"1","action":"read"})", host,
                                             [&](std::string reply) { replies.push_back(reply); }));
    EXPECT_TRUE(replies.empty());
    host.answerReads();
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":"q\"1","success":true,"base64":"AP8Q"})"}));
}

// A Copy of a whole value: the copier reads and encodes it, the handler puts it on the clipboard
// in the form the encoding names and answers once, with the copier's status on failure.
TEST(BinaryClipboard, ACopyOfAWholeValuePutsWhatTheCopierEncodedOnTheClipboard) {
    // Zero bytes and bytes that are not valid UTF-8 are in here on purpose of the comparison: a
    // copy that stopped at a zero or converted the text would differ. The explicit length keeps
    // the string from ending at the first zero.
    std::string const bytes("\x04\x00\x00\x00\x00\xFF\x10\x7F", 8);
    struct Case {
        char const* name;
        char const* encoding;
        std::uint32_t status;
        char const* reply;
        // Here and in the next field, no value means that this clipboard must stay untouched. The
        // text is compared as the host's whole call entry, prefix included.
        std::optional<std::string> binary;
        std::optional<std::string> text;
    };
    // A success reply carries no status member, while a failure adds the copier's own code:
    // 2148007936 is UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED written in decimal.
    Case const cases[] = {
        {"binary", "binary", 0, R"({"id":"c","success":true,"base64":""})", bytes, std::nullopt},
        {"base64", "base64", 0, R"({"id":"c","success":true,"base64":""})", std::nullopt,
         "setClipboardText " + base64Encode(bytes)},
        {"json", "json", 0, R"({"id":"c","success":true,"base64":""})", std::nullopt, "setClipboardText " + bytes},
        {"xml", "xml", 0, R"({"id":"c","success":true,"base64":""})", std::nullopt, "setClipboardText " + bytes},
        {"failure", "binary", UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED,
         R"({"id":"c","success":false,"base64":"","status":2148007936})", std::nullopt, std::nullopt},
    };
    for (Case const& c : cases) {
        ClipboardHost host;
        std::vector<ValueService::CopyValueRequest> asked;
        // Keeps the handler's callback instead of calling it, so the test decides when the value
        // has been read and can look at the replies before that.
        std::function<void(std::uint32_t, std::string)> pending;
        ValueCopier const copier = [&](ValueService::CopyValueRequest const& request, auto done) {
            asked.push_back(request);
            pending = std::move(done);
        };
        std::vector<std::string> replies;
        std::string const json = std::string(R"({"id":"c","action":"copyValue","nodeId":"ns=1;s=Big","attributeId":13,)") +
                                 R"("dataTypeId":"i=15","format":"raw","encoding":")" + c.encoding + R"("})";
        EXPECT_TRUE(handleBinaryClipboardRequest(json, host, [&](std::string r) { replies.push_back(r); }, copier))
            << c.name;
        ASSERT_EQ(asked.size(), 1u) << c.name;
        EXPECT_EQ(asked[0].nodeId, "ns=1;s=Big");
        EXPECT_EQ(asked[0].attributeId, 13u);
        EXPECT_EQ(asked[0].dataTypeId, "i=15");
        EXPECT_EQ(asked[0].format, "raw");
        // The request names no index range, and the copier sees that as an empty one.
        EXPECT_EQ(asked[0].indexRange, "");
        // Base64 is made here from the bytes; the copier encodes binary for it.
        EXPECT_EQ(asked[0].encoding, std::string(c.encoding) == "base64" ? "binary" : c.encoding) << c.name;
        EXPECT_TRUE(replies.empty()) << c.name << ": answered before the value was read";
        // Runs the handler's second half: on status 0 it writes the clipboard and then answers,
        // otherwise it answers without writing. For "base64" the eight bytes become twelve
        // characters of text.
        pending(c.status, c.status == 0 ? bytes : std::string());
        EXPECT_EQ(replies, std::vector<std::string>{c.reply}) << c.name;
        EXPECT_EQ(host.binary, c.binary) << c.name;
        std::optional<std::string> text;
        for (std::string const& call : *host.calls)
            if (call.starts_with("setClipboardText ")) text = call;
        EXPECT_EQ(text, c.text) << c.name;
    }
}

// A monitored item's Copy reads what the item reads of the value.
TEST(BinaryClipboard, ACopyRequestPassesTheIndexRangeItNames) {
    // The copier here never calls back, so no reply is expected; only what reached it matters. 256
    // characters is the longest index range accepted, and the refusal test below shows 257
    // failing. The requests also leave out attributeId, which is allowed.
    ClipboardHost host;
    std::vector<std::string> ranges;
    ValueCopier const copier = [&](ValueService::CopyValueRequest const& request, auto) { ranges.push_back(request.indexRange); };
    for (std::string const& range : {std::string("0:9999"), std::string(256, '1')})
        EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"c","action":"copyValue","nodeId":"i=1","dataTypeId":"i=11",)"
                                                 R"("format":"raw","encoding":"json","indexRange":")" + range + R"("})",
                                                 host, [](std::string) {}, copier));
    EXPECT_EQ(ranges, (std::vector<std::string>{"0:9999", std::string(256, '1')}));
}

// The standalone editor's value, of no node, travels with its Copy to be encoded there.
TEST(BinaryClipboard, ACopyRequestCarriesAValueOfNoNode) {
    ClipboardHost host;
    std::vector<ValueService::CopyValueRequest> asked;
    ValueCopier const copier = [&](ValueService::CopyValueRequest const& request, auto) { asked.push_back(request); };
    // The value is JSON inside a JSON string, so its quotes are escaped in the request and the
    // copier gets it with one level of escaping removed. With valueJson present no nodeId is
    // needed.
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"c","action":"copyValue","valueJson":"{\"Value\":\"AAE=\"}",)"
                                             R"("dataTypeId":"i=15","format":"variant","encoding":"base64"})",
                                             host, [](std::string) {}, copier));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].valueJson, R"({"Value":"AAE="})");
    EXPECT_EQ(asked[0].nodeId, "");
    EXPECT_EQ(asked[0].format, "variant");
    EXPECT_EQ(asked[0].encoding, "binary");
}

// A paste's read: what the field shows whole comes as a plain read answers it; more stays
// here, and the page gets its token, its size and the first part it shows.
TEST(BinaryClipboard, APasteReadKeepsWhatIsLargerThanTheFieldShowsAndAnswersItsFirstPart) {
    // Four bytes of UTF-8 are two UTF-16 units: the text is over the field's bound in units
    // before it is in bytes, and its first part never ends inside a character.
    std::string const wide = "\xF0\x9F\x98\x80";
    // The wide character takes the units at First - 1 and First, so a cut after First units would
    // fall between its two halves. The first part therefore ends one unit early, with only the
    // 'a's. In units the text is (First - 1) + 2 + Whole, which is the First + 1 + Whole expected
    // below.
    std::string const longText = std::string(kHeldClipboardFirstCharacters - 1, 'a') + wide +
                                 std::string(kHeldClipboardWholeCharacters, 'b');
    std::string const largeBytes(kHeldClipboardWholeBytes + 1, '\xFE');
    struct Case {
        char const* name;
        char const* action;
        std::string content;
        bool held;
        std::string first;
        std::optional<double> characters;
    };
    // Each limit is tried at exactly its value, which is still answered whole, and above it, where
    // the content is held. The first part and the character count are left empty for whole
    // answers, as the loop moves on before it reads them.
    Case const cases[] = {
        {"bytes the field shows", "holdRead", std::string(kHeldClipboardWholeBytes, '\x01'), false, {}, {}},
        {"more bytes", "holdRead", largeBytes, true, largeBytes.substr(0, kHeldClipboardFirstBytes), {}},
        {"text the field shows", "holdReadText", std::string(kHeldClipboardWholeCharacters, 'x'), false, {}, {}},
        {"longer text", "holdReadText", longText, true, std::string(kHeldClipboardFirstCharacters - 1, 'a'),
         static_cast<double>(kHeldClipboardFirstCharacters + 1 + kHeldClipboardWholeCharacters)},
    };
    for (Case const& c : cases) {
        ClipboardHost host;
        // Both clipboards get the same content, so the action alone decides which one is read. For
        // text, answerReads finds nothing waiting, as the reply has already come.
        host.binary = c.content;
        (*host.calls).push_back("setClipboardText " + c.content);
        std::vector<std::string> replies;
        EXPECT_TRUE(handleBinaryClipboardRequest(request("p", c.action, ""), host,
                                                 [&](std::string reply) { replies.push_back(reply); }));
        host.answerReads();
        ASSERT_EQ(replies.size(), 1u) << c.name;
        json::Document const answer(replies[0]);
        bool success = false;
        std::string base64;
        std::string token;
        // The getter's result tells whether the member was there as a boolean, and its argument
        // receives the value; both must hold.
        EXPECT_TRUE(answer.root().field("success").boolean(success) && success) << c.name;
        EXPECT_TRUE(answer.root().field("base64").string(base64)) << c.name;
        if (!c.held) {
            EXPECT_EQ(base64, base64Encode(c.content)) << c.name;
            EXPECT_FALSE(answer.root().field("token").valid()) << c.name;
            continue;
        }
        EXPECT_EQ(base64, base64Encode(c.first)) << c.name;
        ASSERT_TRUE(answer.root().field("token").string(token)) << c.name;
        double size = 0;
        EXPECT_TRUE(answer.root().field("size").number(size)) << c.name;
        // The size counts bytes, also for text, whereas "characters" counts UTF-16 units. For the
        // long text the wide character adds four to the one and two to the other.
        EXPECT_EQ(size, static_cast<double>(c.content.size())) << c.name;
        double characters = 0;
        // For bytes the member must be missing, not zero, so it is the getter's result that is
        // compared.
        EXPECT_EQ(answer.root().field("characters").number(characters), c.characters.has_value()) << c.name;
        if (c.characters) {
            EXPECT_EQ(characters, *c.characters) << c.name;
        }
        // The handler keeps the content in this same store and the page has only the token. It is
        // looked up before the next case runs, because later contents push older ones out.
        std::shared_ptr<HeldClipboard::Content const> const held = heldClipboard().content(token);
        ASSERT_TRUE(held) << c.name;
        EXPECT_EQ(held->binary, std::string(c.action) == "holdRead") << c.name;
        EXPECT_EQ(*held->data, c.content) << c.name;
    }
}

// A text over the page's limit (a 16 MiB value's Base64 copied here) is still pasted: the
// paste's read keeps it and names it, while a whole text for the page stays within that limit.
TEST(BinaryClipboard, ATextOverThePagesLimitIsHeldForAPasteButNotHandedToThePage) {
    std::string const large(PlatformHost::kMaximumClipboardTextBytes + 1, 'A');
    struct Case {
        char const* action;
        bool success;
    };
    for (Case const c : {Case{"readText", false}, Case{"holdReadText", true}}) {
        ClipboardHost host;
        (*host.calls).push_back("setClipboardText " + large);
        std::vector<std::string> replies;
        EXPECT_TRUE(handleBinaryClipboardRequest(request("t", c.action, ""), host,
                                                 [&](std::string reply) { replies.push_back(reply); }));
        ASSERT_EQ(replies.size(), 1u) << c.action;
        json::Document const answer(replies[0]);
        // Starts as the opposite of what is expected, so a reply without a readable "success"
        // cannot pass by accident.
        bool success = !c.success;
        EXPECT_TRUE(answer.root().field("success").boolean(success)) << c.action;
        EXPECT_EQ(success, c.success) << c.action;
        std::string token;
        // Only the paste's read hands out a token; the refused plain read must not name anything
        // as held.
        EXPECT_EQ(answer.root().field("token").string(token), c.success) << c.action;
        if (c.success) {
            std::shared_ptr<HeldClipboard::Content const> const held = heldClipboard().content(token);
            ASSERT_TRUE(held);
            EXPECT_EQ(held->data->size(), large.size());
        }
    }
}

TEST(BinaryClipboard, APasteReadOfAnEmptyClipboardFails) {
    ClipboardHost host;
    std::vector<std::string> replies;
    auto const reply = [&](std::string text) { replies.push_back(text); };
    EXPECT_TRUE(handleBinaryClipboardRequest(request("b", "holdRead", ""), host, reply));
    // Answers the binary read before the text request is made. Text reads answer at once, so a
    // later call here would turn the order of the two expected replies around.
    host.answerReads();
    EXPECT_TRUE(handleBinaryClipboardRequest(request("t", "holdReadText", ""), host, reply));
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":"b","success":false,"base64":""})",
                                                 R"({"id":"t","success":false,"base64":""})"}));
}

// Only the latest contents are kept: a paste's read of tens of megabytes each.
TEST(BinaryClipboard, TheHeldClipboardKeepsOnlyTheLatestContentsAndTheirDecodedValues) {
    // A store of its own, so the contents that other tests left in heldClipboard() do not count
    // here.
    HeldClipboard store;
    std::string const first = store.hold(false, "one");
    std::string const second = store.hold(true, "two");
    store.keepDecoded(second, std::make_shared<std::string const>("{\"UaType\":15}"));
    // A decoded value for a token that is not held is dropped, and it does not create an entry:
    // "unknown" still has no content at the end.
    store.keepDecoded("unknown", std::make_shared<std::string const>("{}"));
    ASSERT_TRUE(store.content(first));
    EXPECT_EQ(*store.content(first)->data, "one");
    EXPECT_FALSE(store.decoded(first));
    ASSERT_TRUE(store.decoded(second));
    EXPECT_EQ(*store.decoded(second), "{\"UaType\":15}");
    // The store keeps two contents. "one" was still there after "two" came, and this third one
    // pushes out "one", the oldest, while "two" stays.
    std::string const third = store.hold(false, "three");
    EXPECT_FALSE(store.content(first));
    EXPECT_TRUE(store.content(second) && store.content(third));
    EXPECT_FALSE(store.content("unknown"));
    EXPECT_NE(second, third);
}

// The standalone editor's value as a paste of held content decoded it goes by its token.
TEST(BinaryClipboard, ACopyRequestNamesAHeldValueByItsToken) {
    ClipboardHost host;
    std::vector<ValueService::CopyValueRequest> asked;
    ValueCopier const copier = [&](ValueService::CopyValueRequest const& request, auto) { asked.push_back(request); };
    std::vector<std::string> replies;
    // The token is passed on as it stands. Nothing was held under "held-1" here, yet the copier is
    // asked, so finding the value is the copier's work and not the handler's.
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"c","action":"copyValue","valueToken":"held-1",)"
                                             R"("dataTypeId":"i=15","format":"raw","encoding":"binary"})",
                                             host, [&](std::string reply) { replies.push_back(reply); }, copier));
    // An empty token counts as an unusable argument and not as a missing one. It is refused at
    // once with 2158690304, the decimal form of UA_STATUSCODE_BADINVALIDARGUMENT, and this is the
    // only reply, since the copier never answers the first request.
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"e","action":"copyValue","valueToken":"",)"
                                             R"("dataTypeId":"i=15","format":"raw","encoding":"binary"})",
                                             host, [&](std::string reply) { replies.push_back(reply); }, copier));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].valueToken, "held-1");
    EXPECT_EQ(asked[0].valueJson, "");
    EXPECT_EQ(replies, (std::vector<std::string>{R"({"id":"e","success":false,"base64":"","status":2158690304})"}));
}

TEST(BinaryClipboard, AnUnusableCopyRequestIsRefusedWithoutReadingTheValue) {
    // The members of a valid request without the braces, so that a case can add a single bad
    // member and be refused for that one alone.
    std::string const usable = R"("nodeId":"i=1","dataTypeId":"i=15","format":"raw","encoding":"binary")";
    // The cases cover a request that names no value, an attributeId of zero or with a fraction, an
    // index range of the wrong type or one character too long, an unknown encoding, and a
    // valueJson that is empty or not a text. In the last case a nodeId is given too, but a bad
    // valueJson does not fall back to reading the node.
    std::pair<std::string, std::uint32_t> const cases[] = {
        {R"({"id":"c","action":"copyValue","dataTypeId":"i=15","format":"raw","encoding":"binary"})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue",)" + usable + R"(,"attributeId":0})", UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue",)" + usable + R"(,"attributeId":13.5})", UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue",)" + usable + R"(,"indexRange":5})", UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue",)" + usable + R"(,"indexRange":")" + std::string(257, '1') + R"("})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue","nodeId":"i=1","dataTypeId":"i=15","format":"raw","encoding":"yaml"})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue","valueJson":"","dataTypeId":"i=15","format":"raw","encoding":"json"})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
        {R"({"id":"c","action":"copyValue","valueJson":5,"nodeId":"i=1","dataTypeId":"i=15","format":"raw","encoding":"json"})",
         UA_STATUSCODE_BADINVALIDARGUMENT},
    };
    ClipboardHost host;
    int reads = 0;
    ValueCopier const copier = [&](ValueService::CopyValueRequest const&, auto) { ++reads; };
    for (auto const& [json, status] : cases) {
        std::vector<std::string> replies;
        // The result is still true: id and action are usable, so the page gets an answer, and the
        // refusal shows only in the status.
        EXPECT_TRUE(handleBinaryClipboardRequest(json, host, [&](std::string r) { replies.push_back(r); }, copier));
        EXPECT_EQ(replies, std::vector<std::string>{R"({"id":"c","success":false,"base64":"","status":)" +
                                                    std::to_string(status) + "}"})
            << json;
    }
    EXPECT_EQ(reads, 0);
    // Without a copier (no connection to read from) the answer says so.
    std::vector<std::string> replies;
    // The request is valid this time and only the copier argument is left out, so the status is
    // the one for a missing connection and not for a bad argument.
    EXPECT_TRUE(handleBinaryClipboardRequest(R"({"id":"c","action":"copyValue",)" + usable + "}", host,
                                             [&](std::string r) { replies.push_back(r); }));
    EXPECT_EQ(replies, std::vector<std::string>{R"({"id":"c","success":false,"base64":"","status":)" +
                                                std::to_string(UA_STATUSCODE_BADNOTCONNECTED) + "}"});
    EXPECT_FALSE(host.binary.has_value());
}

}  // namespace
}  // namespace xq::torvan
