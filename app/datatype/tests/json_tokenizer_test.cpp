/*
 * Runs Tokenizer::parse over short texts and checks the result code, the token layout and the
 * values later decoded from the tokens. Each run goes through Tokenized, which owns the text and
 * the token buffer; the getters and skip then take its result and a token index. Parsing has to
 * succeed before a token is touched, because a refused text leaves a null token pointer, hence the
 * asserts on the code ahead of reads. Syntax faults surface in parse, while bad escapes, raw
 * control bytes and number ranges surface only when a getter decodes the token.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "datatype/json_tokenizer.hpp"

namespace xq::torvan::json {
namespace {

// One tokenizer run over a text kept alive beside its tokens.
struct Tokenized {
    // The body reads text, not source, which has been moved from by then. Both buffers are
    // complete before parse receives their addresses, and capacity is passed on unchanged, so a
    // small value provokes an overflow on purpose.
    explicit Tokenized(std::string source, std::uint32_t capacity = 4096) : text(std::move(source)), tokens(capacity) {
        result = Tokenizer::parse(text.data(), static_cast<std::uint32_t>(text.size()), tokens.data(), capacity);
    }
    // The getters receive only the result, so it has to lead back to this object's buffers. A
    // copied result would still refer to the buffers of the object it was copied from.
    Tokenized(Tokenized const&) = delete;

    std::string text;
    std::vector<Token> tokens;
    TokenizeResult result;
};

TEST(JsonTokenizer, LaysOutTokensInDocumentOrder) {
    Tokenized const run(R"({"a":[1,"xy"],b:'',c:{}})");
    ASSERT_EQ(run.result.code, ResultCode::Ok);
    struct Expected {
        TokenType type;
        std::uint32_t start, end, size, parent;
    };
    // Start and end are inclusive and leave out quotes: "xy" covers 9 to 10. Size is the byte
    // length for a string or number, the element count for an array, and keys plus values for an
    // object, so three members give 6. A value's parent is its container, not its key: the array
    // has parent 0 although key a is token 1.
    Expected const expected[] = {
        {TokenType::Object, 0, 23, 6, kNoParent}, {TokenType::String, 2, 2, 1, 0},  // key a, between its quotes
        {TokenType::Array, 5, 12, 2, 0},          {TokenType::Number, 6, 6, 1, 2},
        {TokenType::String, 9, 10, 2, 2},         {TokenType::String, 14, 14, 1, 0},  // bare key b
        {TokenType::String, 17, 16, 0, 0},                                            // empty string: end is start - 1
        {TokenType::String, 19, 19, 1, 0},        {TokenType::Object, 21, 22, 0, 0},
    };
    ASSERT_EQ(run.result.tokenCount, std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        Token const& t = run.result.tokens[i];
        Expected const& e = expected[i];
        EXPECT_EQ(t.type, e.type) << i;
        EXPECT_EQ(t.start, e.start) << i;
        EXPECT_EQ(t.end, e.end) << i;
        EXPECT_EQ(t.size, e.size) << i;
        EXPECT_EQ(t.parent, e.parent) << i;
    }
}

TEST(JsonTokenizer, AcceptsTheJson5Forms) {
    struct Case {
        char const* text;
        TokenType rootType;
    };
    // A bare word that is no literal, such as abc, becomes a Number token; whether it is a usable
    // number is decided by the getters. The literals match in any letter case here.
    Case const cases[] = {
        {"42", TokenType::Number},
        {"\"s\"", TokenType::String},
        {"'it'", TokenType::String},
        {"null", TokenType::Null},
        {"NuLl", TokenType::Null},
        {"TRUE", TokenType::Boolean},
        {"False", TokenType::Boolean},
        {"abc", TokenType::Number},
        {"-Infinity", TokenType::Number},
        {"0x1F", TokenType::Number},
        {"[]", TokenType::Array},
        {"{}", TokenType::Object},
        {" \t\r\n 1 \n", TokenType::Number},
        {"// line\n1 // after", TokenType::Number},
        {"# hash\n1 # after", TokenType::Number},
        {"/* block */ 1 /* * / */", TokenType::Number},
        {"{a:1,}", TokenType::Object},
        {"[1,2,]", TokenType::Array},
        {"{$a_1: 1, _b: 2}", TokenType::Object},
        {"{'k': \"it's\", \"q\": 'say \"hi\"'}", TokenType::Object},
        {R"(["a\"b", 'c\'d'])", TokenType::Array},
        {"a: 1, b: 2", TokenType::Object},
        {"a: 1, b: 2,", TokenType::Object},
        {"\"a\": [1], // c\n'b': {}", TokenType::Object},
    };
    for (auto const& c : cases) {
        Tokenized const run(c.text);
        // The assert ends the test on a refused text, before the next line would index a null
        // token pointer.
        ASSERT_EQ(run.result.code, ResultCode::Ok) << c.text << " at " << run.result.errorPosition;
        EXPECT_EQ(run.result.tokens[0].type, c.rootType) << c.text;
    }
}

TEST(JsonTokenizer, TakesBracelessMembersAsOneObjectOverTheWholeText) {
    Tokenized const run(" a: 1, b: [2, 3] ");
    ASSERT_EQ(run.result.code, ResultCode::Ok);
    Token const& root = run.result.tokens[0];
    EXPECT_EQ(root.type, TokenType::Object);
    // The root has no brace to start at, so it takes in the surrounding blanks too: the text has
    // 17 bytes and the root spans 0 to 16. Its size of 4 is two keys and two values; the numbers 2
    // and 3 belong to the array and raise only the total count.
    EXPECT_EQ(root.start, 0u);
    EXPECT_EQ(root.end, run.text.size() - 1);
    EXPECT_EQ(root.size, 4u);
    EXPECT_EQ(run.result.tokenCount, 7u);
}

TEST(JsonTokenizer, RefusesMalformedTexts) {
    struct Case {
        char const* text;
        ResultCode code;
    };
    // Incomplete is for a text that ends too early, such as [1, where more input could finish it.
    // Invalid is for a byte that is already wrong where it stands, such as the second comma in
    // [1,,2].
    Case const cases[] = {
        {"", ResultCode::Incomplete},
        {"  // only a comment\n", ResultCode::Incomplete},
        {"/* unclosed", ResultCode::Incomplete},
        {"1 /* unclosed", ResultCode::Incomplete},
        {"\"unterminated", ResultCode::Incomplete},
        {"[1,", ResultCode::Incomplete},
        {"{'a':1", ResultCode::Incomplete},
        {"1 / 2", ResultCode::Invalid},
        {"[1,,2]", ResultCode::Invalid},
        {"[,1]", ResultCode::Invalid},
        {"{,}", ResultCode::Invalid},
        {"{a 1}", ResultCode::Invalid},
        {"{a:}", ResultCode::Invalid},
        {"{a:1,,b:2}", ResultCode::Invalid},
        {"{1a: 2}", ResultCode::Invalid},
        {"{a-b: 2}", ResultCode::Invalid},
        {"[1 2]", ResultCode::Invalid},
        {"[\"a\"\"b\"]", ResultCode::Invalid},
        {"\"line\nfeed\"", ResultCode::Invalid},
        {"{} x", ResultCode::Invalid},
        {"1 2", ResultCode::Invalid},
        {"{a:1}}", ResultCode::Invalid},
        {"[1}", ResultCode::Invalid},
        {"{a:1]", ResultCode::Invalid},
        {"[_]", ResultCode::Invalid},
        {"a: 1 b: 2", ResultCode::Invalid},
        {"a: 1, }", ResultCode::Invalid},
        {"@", ResultCode::Invalid},
    };
    for (auto const& c : cases) {
        Tokenized const run(c.text);
        EXPECT_EQ(run.result.code, c.code) << '"' << c.text << '"';
        // After a failure no partly filled layout is handed out, whichever of the two codes came
        // back.
        EXPECT_EQ(run.result.tokens, nullptr) << c.text;
    }
}

TEST(JsonTokenizer, StrictJsonTakesTheFastPathWithTheSameTokens) {
    // A trailing comment is not strict JSON, so the text then goes through the JSON5 scanner;
    // both runs must lay out the same tokens.
    char const* const texts[] = {
        R"({"a":1,"b":[true,false,null],"c":{"d":"e\"f\\","g":[]},"h":{}})",
        R"([-0.5e+3, 0, 12, "\u00e9", "", [[[]]]])",
        "\"del\x7F and \xC3\xA9\"",
        " \t\r\n 42 \n",
        R"({"UaType":6,"Value":[1,2,3],"Dimensions":[3]})",
        "\"raw\ttab\"",
    };
    for (char const* text : texts) {
        Tokenized const fast(text);
        // The slashes go at the end so that offsets stay comparable; a comment in front would
        // shift each start and end.
        Tokenized const json5(std::string(text) + "//");
        ASSERT_EQ(fast.result.code, ResultCode::Ok) << text;
        ASSERT_EQ(json5.result.code, ResultCode::Ok) << text;
        // Equal counts come first, since the loop below uses one index for both token arrays.
        ASSERT_EQ(fast.result.tokenCount, json5.result.tokenCount) << text;
        for (std::uint32_t i = 0; i < fast.result.tokenCount; ++i) {
            Token const& a = fast.result.tokens[i];
            Token const& b = json5.result.tokens[i];
            EXPECT_TRUE(a.type == b.type && a.start == b.start && a.end == b.end && a.size == b.size &&
                        a.parent == b.parent)
                << text << " token " << i;
        }
    }
    // Texts the fast path leaves to the scanner read as JSON5 still, or fail as before.
    for (char const* text : {"[1x]", "[01]", "[TRUE]", "[truex]", "{'a':1}", "[1,]", "-Infinity"})
        EXPECT_EQ(Tokenized(text).result.code, ResultCode::Ok) << text;
    EXPECT_NE(Tokenized("\"line\nfeed\"").result.code, ResultCode::Ok);
    // A full buffer: the count of tokens needed still comes back.
    Tokenized const small(R"([1,2,3,4,5])", 3);
    // The array and its five numbers make six tokens, twice the room given.
    EXPECT_EQ(small.result.code, ResultCode::Overflow);
    EXPECT_EQ(small.result.tokenCount, 6u);
}

TEST(JsonTokenizer, NestsAtMost255Containers) {
    // The brackets balance in both texts, so the refusal of the second can come only from its
    // depth, not from a missing end.
    std::string const ok = std::string(255, '[') + std::string(255, ']');
    std::string const deep = std::string(256, '[') + std::string(256, ']');
    EXPECT_EQ(Tokenized(ok).result.code, ResultCode::Ok);
    EXPECT_EQ(Tokenized(deep).result.code, ResultCode::Invalid);
    // Unquoted keys are not strict JSON, so this text tests the depth limit in the JSON5 scanner
    // and for objects.
    std::string objects;
    for (int i = 0; i < 256; ++i) objects += "{a:";
    objects += "1" + std::string(256, '}');
    EXPECT_EQ(Tokenized(objects).result.code, ResultCode::Invalid);
}

TEST(JsonTokenizer, OverflowReportsTheRoomNeededSoASecondRunFits) {
    // The first text needs 9 tokens. The second needs 11, one of them the root object that has no
    // braces in the text.
    for (std::string const text : {"[1, [2, 3], {\"k\": 'v'}, null]", "a: 1, b: [2, 3], c: {d: true}"}) {
        Tokenized const full(text);
        ASSERT_EQ(full.result.code, ResultCode::Ok) << text;
        Tokenized const small(text, 3);
        EXPECT_EQ(small.result.code, ResultCode::Overflow) << text;
        EXPECT_EQ(small.result.tokenCount, full.result.tokenCount) << text;
        // A buffer of exactly the reported count must do, without a spare slot.
        Tokenized const exact(text, full.result.tokenCount);
        EXPECT_EQ(exact.result.code, ResultCode::Ok) << text;
    }
    // A fault beyond the room is still a fault, not an overflow.
    EXPECT_EQ(Tokenized("[1, 2, 3, 4, 5, x y]", 2).result.code, ResultCode::Invalid);
}

TEST(JsonTokenizer, SkipMovesToTheNextSibling) {
    Tokenized const run(R"([{"a":[1,{"b":2}]}, "", [], 3])");
    ASSERT_EQ(run.result.code, ResultCode::Ok);
    std::vector<std::uint32_t> siblings;
    // The first element holds tokens 1 to 7, so the indexes visited are 1, 8, 9 and 10. Skipping
    // the last one gives 11, the token count, which ends the loop.
    for (std::uint32_t i = 1; i < run.result.tokenCount; i = Tokenizer::skip(run.result, i)) siblings.push_back(i);
    ASSERT_EQ(siblings.size(), 4u);
    EXPECT_EQ(run.result.tokens[siblings[1]].type, TokenType::String);
    EXPECT_EQ(run.result.tokens[siblings[2]].type, TokenType::Array);
    EXPECT_EQ(run.result.tokens[siblings[3]].type, TokenType::Number);
    EXPECT_EQ(Tokenizer::skip(run.result, 0), run.result.tokenCount);
}

// Decodes a text that is one string literal, whose token is therefore number 0. A refused decode
// sets ok to false and returns an empty string.
std::string unescaped(std::string const& literal, bool& ok) {
    Tokenized const run(literal);
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(run.result.code, ResultCode::Ok) << literal;
    std::string out(literal.size() + 1, '\0');
    std::size_t length = 0;
    ok = Tokenizer::getString(run.result, 0, out.data(), out.size(), length) == ResultCode::Ok;
    out.resize(ok ? length : 0);
    return out;
}

TEST(JsonTokenizer, UnescapesStrings) {
    struct Case {
        char const* literal;
        std::string expected;
    };
    // The surrogate pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
    // UTF-8 bytes.
    Case const cases[] = {
        {R"("plain")", "plain"},
        {R"("a\nb\tc\rd\be\ff")", "a\nb\tc\rd\be\ff"},
        {R"("q\"b\\s\/")", "q\"b\\s/"},
        {R"('\'')", "'"},
        {R"("\q\0")", "q0"},  // any other escaped character stands for itself
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u0000")", std::string(1, '\0')},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {"\"del\x7F\"", "del\x7F"},  // JSON allows a raw DEL; only C0 controls must be escaped
    };
    for (auto const& c : cases) {
        bool ok = false;
        std::string const out = unescaped(c.literal, ok);
        EXPECT_TRUE(ok) << c.literal;
        EXPECT_EQ(out, c.expected) << c.literal;
    }
}

TEST(JsonTokenizer, RefusesStringsThatDoNotUnescape) {
    // These literals all pass parse, as the helper expects, and fail only in getString. A caller
    // therefore has to check the code of each string read, even after a successful parse.
    char const* const cases[] = {
        "\"raw\ttab\"",       "\"raw\x01\"", R"("\u12")", R"("\u12G4")",
        R"("\ud83d")",         // high surrogate alone
        R"("\ud83dx\ude00")",  // not followed by an escape
        R"("\ud83d\u0041")",   // followed by something other than a low surrogate
        R"("\ude00")",         // low surrogate alone
    };
    for (char const* literal : cases) {
        // Starts as the opposite of the expected outcome, so a helper that left it alone would
        // fail the test.
        bool ok = true;
        unescaped(literal, ok);
        EXPECT_FALSE(ok) << literal;
    }
}

TEST(JsonTokenizer, ReadsUnsignedIntegersFromTheLeadingDigits) {
    struct Case {
        char const* literal;
        bool ok;
        std::uint64_t value;
    };
    // Reading stops at the first byte that is no digit, so 12.5 gives 12 and 1e3 gives 1. At least
    // one digit is required, also after 0x, and a sign is refused. One above the 64-bit maximum
    // fails instead of wrapping to 0.
    Case const cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"12.5", true, 12},
        {"1e3", true, 1},
        {"12abc", true, 12},
        {"0x10", true, 16},
        {"0XfF", true, 255},
        {"0xFFFFFFFFFFFFFFFF", true, std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551615", true, std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", false, 0},
        {"0x10000000000000000", false, 0},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {".5", false, 0},
        {"Infinity", false, 0},
        {"\"5\"", false, 0},
        {"true", false, 0},
    };
    for (auto const& c : cases) {
        Tokenized const run(c.literal);
        ASSERT_EQ(run.result.code, ResultCode::Ok) << c.literal;
        // No case expects 99, so a read that reports Ok without storing a value is caught.
        std::uint64_t value = 99;
        EXPECT_EQ(Tokenizer::getUnsigned(run.result, 0, value) == ResultCode::Ok, c.ok) << c.literal;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.literal;
        }
    }
}

TEST(JsonTokenizer, ReadsFloatsByTheNumberRules) {
    double const inf = std::numeric_limits<double>::infinity();
    struct Case {
        char const* literal;
        bool ok;
        double value;  // NaN expected when nan is set
        bool nan = false;
    };
    // Unlike the unsigned read, the whole literal has to fit the grammar, so 12abc fails. At most
    // 17 significant digits pass: zeros in front do not count, zeros after the first digit do.
    // Range is judged on the combined value: 0.0000000001e315 is 1e305 and stays finite, while
    // 1e400 becomes infinity. A plus sign is taken before Infinity but not before digits.
    Case const cases[] = {
        {"0", true, 0},
        {"12.5", true, 12.5},
        {"-0.25", true, -0.25},
        {"1.", true, 1},
        {".5", true, 0.5},
        {"-.5", true, -0.5},
        {"1E+2", true, 100},
        {"25e-1", true, 2.5},
        {"1e17", true, 1e17},
        {"12345678901234567", true, 12345678901234567.0},
        {"0.000000000000000000012345", true, 1.2345e-20},
        {"1e0005", true, 1e5},  // leading zeros of the exponent are not significant
        {"1e400", true, inf},
        {"-1e400", true, -inf},
        {"0.0000000001e315", true, 1e305},
        {"0.0000000001e-300", true, 1e-310},  // subnormal, still representable
        {"1e-400", true, 0},
        {"100000000000000000", false, 0},  // 18 significant digits
        {"1.00000000000000000", false, 0},
        {"1e10000", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"+1", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"1.2.3", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
        {"abc", false, 0},
        {"infinity", false, 0},
        {"Infinity", true, inf},
        {"+Infinity", true, inf},
        {"-Infinity", true, -inf},
        {"Inf", true, inf},
        {"-I", true, -inf},
        {"Infinityy", false, 0},
        {"NaN", true, 0, true},
        {"N", true, 0, true},
        {"-NaN", false, 0},
        {"\"1\"", false, 0},
    };
    for (auto const& c : cases) {
        Tokenized const run(c.literal);
        ASSERT_EQ(run.result.code, ResultCode::Ok) << c.literal;
        double value = 42;
        bool const ok = Tokenizer::getFloat(run.result, 0, value) == ResultCode::Ok;
        EXPECT_EQ(ok, c.ok) << c.literal;
        if (!c.ok) {
            EXPECT_EQ(value, 42) << c.literal << ": a failed read keeps the out value";
        } else if (c.nan) {
            // NaN is unequal to itself, so an equality check could not pass here.
            EXPECT_TRUE(std::isnan(value)) << c.literal;
        } else {
            EXPECT_DOUBLE_EQ(value, c.value) << c.literal;
            // EXPECT_DOUBLE_EQ takes 0.0 and -0.0 as equal, so the sign needs its own check, as
            // for 1e-400, which must give positive zero.
            EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.literal;
        }
    }
}

TEST(JsonTokenizer, ReadsBooleansByTheirFirstLetter) {
    struct Case {
        char const* literal;
        bool ok;
        bool value;
    };
    // True and TRUE are Boolean tokens and read with Ok, but as false; only the lowercase t gives
    // true. Tokens of another type, such as null and 1, are refused.
    Case const cases[] = {
        {"true", true, true},   {"True", true, false},  {"TRUE", true, false},
        {"false", true, false}, {"null", false, false}, {"1", false, false},
    };
    for (auto const& c : cases) {
        Tokenized const run(c.literal);
        // Begins as the opposite of the expected value, so an Ok without a stored result fails the
        // comparison.
        bool value = !c.value;
        EXPECT_EQ(Tokenizer::getBool(run.result, 0, value) == ResultCode::Ok, c.ok) << c.literal;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.literal;
        }
    }
}

}  // namespace
}  // namespace xq::torvan::json
