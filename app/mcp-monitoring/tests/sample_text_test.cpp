// The update of an attribute sample spliced from its text must be the very bytes of the parsing
// way (parse, add "monitorId", write compactly), and every text the splice cannot vouch for
// must be left to that way.
#include "mcp-monitoring/sample_text.hpp"

#include "mcp/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace xq::torvan::monitoring {
namespace {

constexpr char kId[] = "mon_0123456789abcdef0123456789abcdef";

// What the parsing way makes of a sample; nullopt when it refuses the text.
std::optional<std::string> parsed(std::string const& sample) {
    try {
        mcp::json value = mcp::json::parse(sample);
        value["monitorId"] = kId;
        return mcp::dump(value);
    } catch (mcp::json::exception const&) {
        return std::nullopt;
    }
}

std::string sample(std::string const& dataValue) { return R"({"type":"attribute","dataValue":)" + dataValue + "}"; }

TEST(SampleText, SplicedUpdateIsTheParsedUpdateByteForByte) {
    // Texts as the monitoring service writes them: taken as they are.
    for (char const* dataValue : {
             R"({"Value":{"UaType":6,"Value":42},"Status":{"Code":0},"SourceTimestamp":"2026-01-01T00:00:00Z"})",
             R"({"Value":{"UaType":11,"Value":1.5},"SourceTimestamp":"2026-01-01T00:00:00.123Z"})",
             R"({"Value":{"UaType":11,"Value":-0.0}})",
             R"({"Value":{"UaType":11,"Value":1e+100}})",
             R"({"Value":{"UaType":11,"Value":2.0}})",
             R"({"Value":{"UaType":8,"Value":-123456789012345678}})",
             R"({"Value":{"UaType":12,"Value":"a \"quoted\" \\ path\n\t\u0001\u001f end"}})",
             R"({"Value":{"UaType":1,"Value":[true,false,null,[],{}]}})",
             R"({"Status":{"Code":2147483776}})",
             R"({})",
             R"(7)",
         }) {
        std::string const text = sample(dataValue);
        std::string update;
        auto const expected = parsed(text);
        ASSERT_TRUE(expected.has_value()) << text;
        ASSERT_TRUE(attributeUpdate(text, kId, update).has_value()) << text;
        EXPECT_EQ(update, *expected) << text;
    }
}

TEST(SampleText, TextsTheWriterWouldSpellOtherwiseAreLeftToParsing) {
    for (std::string const& text : {
             sample(R"({"Value":{"UaType":11,"Value":1E5}})"),                  // exponent respelled
             sample(R"({"Value":{"UaType":11,"Value":1.50}})"),                 // trailing zero
             sample(R"({"Value":{"UaType":11,"Value":1e400}})"),                // out of range
             sample(R"({"Value":{"UaType":6,"Value":-0}})"),                    // written 0
             sample(R"({"Value":{"UaType":9,"Value":18446744073709551615}})"),  // long integer
             sample(R"({"Value":{"UaType":12,"Value":"a\/b"}})"),               // escape not written
             sample(R"({"Value":{"UaType":12,"Value":"\u0041"}})"),             // escaped letter
             sample(R"({"Value":{"UaType":12,"Value":"\u000A"}})"),             // upper-case, short form
             sample(R"({"Value":{"UaType":12,"Value":"caf\u00e9"}})"),          // non-ASCII escape
             sample("{\"Value\":{\"UaType\":12,\"Value\":\"caf\xC3\xA9\"}}"),   // non-ASCII text
             sample(R"({"Value":1,"Value":2})"),                                // repeated key
             sample(R"({ "Value":1})"),                                         // white space
             sample(R"({"Status":{"Code":-1}})"),                               // code not unsigned
             sample(R"({"Status":{"Code":"bad"}})"),
             sample(R"({"Value":1})") + " ",
             std::string(R"({"type":"attribute","dataValue":{},"monitorId":"x"})"),
             std::string(R"({"type":"event","fields":[]})"),
             std::string(R"({"type":"attribute"})"),
             sample(R"({"Value":)"),
             sample(R"({"Value":tru})"),
             std::string(),
         }) {
        std::string update = "untouched";
        EXPECT_FALSE(attributeUpdate(text, kId, update).has_value()) << text;
        EXPECT_EQ(update, "untouched");
    }
}

TEST(SampleText, AMonitorIdTheWriterWouldEscapeIsLeftToParsingWhereverTheByteFalls) {
    // Ids are checked eight bytes at a time: a refused byte must be found at any offset, in a
    // whole word or in the tail.
    std::string plain;  // every byte the writer leaves as it is, the neighbours of the refused ones among them
    for (char c = 0x20; c < 0x7F; ++c) {
        if (c != '"' && c != '\\') plain += c;
    }
    std::string update;
    ASSERT_TRUE(attributeUpdate(sample("1"), plain, update).has_value());
    EXPECT_EQ(update, R"({"type":"attribute","dataValue":1,"monitorId":")" + plain + R"("})");
    for (char const refused : {'"', '\\', '\x7f', '\x1f', '\xC3'}) {
        for (std::size_t offset = 0; offset < plain.size(); ++offset) {
            std::string id = plain;
            id[offset] = refused;
            update = "untouched";
            EXPECT_FALSE(attributeUpdate(sample("1"), id, update).has_value()) << int(refused) << " at " << offset;
            EXPECT_EQ(update, "untouched");
        }
    }
}

TEST(SampleText, EveryByteOfALongStringIsJudgedWhereverItFallsInAWord) {
    // Strings are scanned sixteen or eight bytes at a time: a byte that ends, escapes or spoils
    // the string must be found at any offset, the first of two in one piece included.
    struct Case {
        std::string piece;
        bool spliced;
    };
    for (Case const& c : {
             Case{R"(\")", true},
             Case{R"(\\)", true},
             Case{R"(\n)", true},
             Case{R"(\u001f)", true},
             Case{R"(\"\\)", true},
             Case{"\x01", false},
             Case{"\x7f", true},
             Case{"\xC3\xA9", false},
             Case{R"(\/)", false},
             Case{"\\\x01", false},
         }) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            std::string const text =
                sample(R"({"Value":{"UaType":12,"Value":")" + std::string(offset, 'a') + c.piece +
                       std::string(20, 'b') + R"("}})");
            std::string update;
            auto const overflow = attributeUpdate(text, kId, update);
            ASSERT_EQ(overflow.has_value(), c.spliced) << text;
            if (c.spliced) {
                EXPECT_EQ(update, parsed(text)) << text;
            }
        }
    }
}

TEST(SampleText, OverflowBitOfTheStatusCode) {
    struct Case {
        char const* dataValue;
        bool overflow;
    };
    for (Case const& c : {
             Case{R"({"Value":{"UaType":6,"Value":1},"Status":{"Code":1152}})", true},  // 0x480
             Case{R"({"Status":{"Code":128}})", true}, Case{R"({"Status":{"Code":127}})", false},
             Case{R"({"Status":{"Other":128}})", false}, Case{R"({"Status":128})", false},
             Case{R"({"Value":{"Status":{"Code":128}}})", false},  // not the data value's status
         }) {
        std::string update;
        auto const overflow = attributeUpdate(sample(c.dataValue), kId, update);
        ASSERT_TRUE(overflow.has_value()) << c.dataValue;
        EXPECT_EQ(*overflow, c.overflow) << c.dataValue;
    }
}

}  // namespace
}  // namespace xq::torvan::monitoring
