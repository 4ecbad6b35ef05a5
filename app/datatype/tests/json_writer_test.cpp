// json::Writer against nlohmann's own dump: a result written as text must be byte for byte the
// text the same document dumps to (what the page and the MCP tools received before results
// were written directly), for every string class, number and nesting the writer meets,
// including the invalid UTF-8 a server may send.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "datatype/json_writer.hpp"

namespace xq::torvan::json {
namespace {

using Json = nlohmann::ordered_json;
using namespace literals;

// Writes `value` through the writer, member by member.
void write(Writer& out, Json const& value) {
    switch (value.type()) {
        case Json::value_t::object:
            out.beginObject();
            for (auto const& [name, member] : value.items()) {
                out.key(name);
                write(out, member);
            }
            out.endObject();
            break;
        case Json::value_t::array:
            out.beginArray();
            for (Json const& element : value) write(out, element);
            out.endArray();
            break;
        case Json::value_t::string: out.string(value.get_ref<std::string const&>()); break;
        case Json::value_t::boolean: out.boolean(value.get<bool>()); break;
        case Json::value_t::number_integer: out.number(value.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out.number(value.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out.number(value.get<double>()); break;
        default: out.null(); break;
    }
}

std::string dumped(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string written(Json const& value) {
    Writer out;
    write(out, value);
    return out.take();
}

std::string repeated(std::string const& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(JsonWriter, StringsAreWrittenAsNlohmannDumpsThem) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    // Each byte that needs something at every offset of a word, and two of them in one word:
    // the writer copies a word up to its first such byte.
    std::string everyOffset;
    for (char const special : {'"', '\\', '\n', '\x1f', '\xc3'}) {
        for (std::size_t at = 0; at < 9; ++at) {
            std::string word = "abcdefghijklmnop";
            word[at] = special;
            if (special == '\xc3') word.insert(at + 1, "\xa9");
            word[at + 4] = '"';
            everyOffset += word;
        }
    }
    struct Case {
        char const* name;
        std::string text;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"printable ASCII", "AZaz09 !#$%&'()*+,-./:;<=>?@[]^_`{|}~"},
        {"quote, backslash, slash", "\"\\/"},
        {"control bytes", controls},
        {"DEL", "a\x7f"
                "b"},
        {"two-, three- and four-byte UTF-8", "\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"escapes around whole words", "12345678\"12345678\n1234567\\"},
        {"lone continuation byte", "a\x80z"},
        {"truncated sequence at the end", "ab\xe2\x82"},
        {"truncated sequence inside", "a\xe2\x82z"},
        {"overlong form", "\xc0\xaf"},
        {"surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"bytes that never start a sequence", "\xf5\xff\xfe"},
        {"long text with escapes", repeated("name \"quoted\"\t\xc3\xa9\x01 ", 40)},
        {"escapes at every offset of a word", everyOffset},
        // Longer than one piece of the writer, multi-byte sequences on every alignment.
        {"long UTF-8 text", repeated("\xe4\xb8\xad"
                                     "a\xf0\x9f\x98\x80",
                                     2000)},
        {"long text, invalid at the end", repeated("abcdefgh", 1000) + "\xff"},
        {"long text, invalid in the middle", repeated("\xe4\xb8\xad", 1500) + "\xc3" + repeated("x", 5000)},
    };
    // Texts of every length up to two blocks of sixteen and one more, ending in a byte that
    // needs something, and dense runs of them: a block's last bytes and a text's end are
    // handled apart.
    std::vector<Case> byLength;
    for (std::string const last : {"\"", "\x01", "\xc3\xa9", "\xe2\x82"}) {
        for (std::size_t length = 1; length <= 33; ++length) {
            byLength.push_back({"a text of this length ending in a special byte", std::string(length - 1, 'a') + last});
            byLength.push_back({"only special bytes", repeated("\"\\\n", length) + last});
            byLength.push_back({"a sequence and escapes among the last bytes",
                                std::string(length - 1, 'a') + "\xc3\xa9\"x\x01\\" + last});
        }
    }
    // Texts of JSON, as value texts are: quotes and backslashes every few bytes, dense blocks of
    // them, runs without any, and another byte that needs something (a control byte, UTF-8)
    // among them, cut at every length over a few blocks: each block is escaped whole when it
    // holds only quotes and backslashes and another block follows.
    std::string const json = R"({"UaType":11,"Value":"a\\b\"c","Body":{"x":[1,2]},"T":"2026-12-28T15:26:06.268919Z"})";
    std::string const dense = repeated("\"\\", 24);
    for (std::size_t length = 1; length <= 90; ++length) {
        byLength.push_back({"JSON text cut at this length", json.substr(0, length)});
        byLength.push_back({"quotes and backslashes only", dense.substr(0, length)});
        byLength.push_back({"plain run then quotes", std::string(length, 'a') + dense});
        byLength.push_back({"JSON text with a control byte at this place",
                            json.substr(0, length) + "\x01" + json.substr(std::min(length, json.size()))});
        byLength.push_back({"JSON text with UTF-8 at this place",
                            json.substr(0, length) + "\xc3\xa9" + json.substr(std::min(length, json.size()))});
    }
    // Plain texts around the length up to which a text is tested whole before it is escaped,
    // with the highest plain byte and the first one that is not at their end.
    for (std::size_t length = 0; length <= 18; ++length) {
        byLength.push_back({"a plain text of this length", std::string(length, 'a')});
        byLength.push_back({"a plain text ending in DEL", std::string(length, 'a') + "\x7f"});
        byLength.push_back({"a text ending in a lead byte", std::string(length, 'a') + "\xc3"});
        byLength.push_back({"a text ending in a control byte", std::string(length, 'a') + "\x1f"});
    }
    for (Case const& c : byLength) cases.push_back(c);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Json const value = c.text;
        EXPECT_EQ(written(value), dumped(value));
        // The same text as a member name.
        Json const named = {{c.text, 1}};
        EXPECT_EQ(written(named), dumped(named));
    }
}

TEST(JsonWriter, NumbersAreWrittenAsNlohmannDumpsThem) {
    double const doubles[] = {0.0,
                              -0.0,
                              0.1,
                              1.0,
                              -2.5,
                              1e300,
                              1e-300,
                              5e-324,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::lowest(),
                              123456789012345680.0,
                              1e15,
                              1e16,
                              1e-5,
                              0.30000000000000004,
                              std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    Json numbers = Json::array();
    for (double const d : doubles) numbers.push_back(d);
    for (std::int64_t const i : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()})
        numbers.push_back(i);
    numbers.push_back(std::numeric_limits<std::uint64_t>::max());
    numbers.push_back(std::uint64_t{0});
    EXPECT_EQ(written(numbers), dumped(numbers));
    EXPECT_EQ(written(numbers), "[0.0,-0.0,0.1,1.0,-2.5,1e+300,1e-300,5e-324,1.7976931348623157e+308,"
                                "-1.7976931348623157e+308,1.2345678901234568e+17,1e+15,1e+16,1e-05,"
                                "0.30000000000000004,null,null,null,0,-1,-9223372036854775808,9223372036854775807,"
                                "18446744073709551615,0]");

    // Narrow integer types of both signs.
    Writer out;
    out.beginArray();
    out.number(std::int32_t{-7});
    out.number(std::uint32_t{4000000000u});
    out.number(std::int16_t{-3});
    out.number(std::uint8_t{255});
    out.endArray();
    EXPECT_EQ(out.take(), "[-7,4000000000,-3,255]");
}

TEST(JsonWriter, NestingCommasAndLiteralsMatchTheDump) {
    Json const document = Json::parse(R"({"statusCode":0,"continuationPoint":"","references":[
        {"nodeId":"ns=1;i=5","isForward":true,"isRemote":false,"nextOffset":null},
        {},[],[[],{}],{"a":{"b":[1,[2,{"c":null}]]}}],"tail":"x"})");
    EXPECT_EQ(written(document), dumped(document));

    // Literal names, spliced JSON, and a writer used again after take().
    Writer out;
    out.beginObject();
    out.key("schemas"_key);
    out.raw(R"([{"id":"ns=0;i=6"}])");
    out.key("empty"_key);
    out.beginArray();
    out.endArray();
    out.key("name with \"quotes\"");
    out.boolean(false);
    out.endObject();
    EXPECT_EQ(out.take(), R"({"schemas":[{"id":"ns=0;i=6"}],"empty":[],"name with \"quotes\"":false})");
    out.beginArray();
    out.string("again");
    out.endArray();
    EXPECT_EQ(out.take(), R"(["again"])");
}

// json::dump is what every tree of the application is written with: the dump with the
// replacing handler for every kind of value, also for the unordered tree, where the plain
// dump() that some places called before throws on a server's broken UTF-8.
TEST(JsonDump, TreesDumpAsTheReplacingDumpAndNeverThrowOnBrokenText) {
    Json const trees[] = {
        Json::parse(R"({"b":1,"a":[true,false,null,-5,18446744073709551615,0.1,1e300,-0.0],"":{}})"),
        Json{{"error", "stray \x80 byte"}, {"tail", "lone \xED\xA0\x80 surrogate"}},
        Json{{"text", "tab\t quote\" back\\ control\x01 \xC3\xBCml\xC3\xA4ut"}},
        Json(std::numeric_limits<double>::quiet_NaN()),
        Json::binary({1, 2, 3}),
        Json::array(),
    };
    for (Json const& tree : trees) {
        EXPECT_EQ(dump(tree), dumped(tree));
        Writer out;
        out.beginArray();
        out.value(tree);
        out.value(tree);
        out.endArray();
        EXPECT_EQ(out.take(), "[" + dumped(tree) + "," + dumped(tree) + "]");
    }

    nlohmann::json const unordered{{"zeta", "\xFF"}, {"alpha", 2}};
    EXPECT_THROW((void)unordered.dump(), nlohmann::json::type_error);
    EXPECT_EQ(dump(unordered), "{\"alpha\":2,\"zeta\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace xq::torvan::json
