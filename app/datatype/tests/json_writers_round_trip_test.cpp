// What the application writes as JSON must read back as the same text through every reader
// that meets it: the stores' json::Document and the value decoder. One character class that
// a writer leaves raw and a reader refuses breaks a saved file at the next start.
#include <gtest/gtest.h>
#include <open62541/types.h>

#include <string>
#include <vector>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "datatype/ua_json_decoder.hpp"
#include "datatype/ua_json_encoder.hpp"

namespace xq::torvan::datatype {
namespace {

struct CharacterClass {
    char const* name;
    std::string text;
};

// Every class of code point a writer treats differently, as valid UTF-8.
std::vector<CharacterClass> characterClasses() {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    return {
        {"printable ASCII", "AZaz09 !#$%&'()*+,-.:;<=>?@[]^_`{|}~"},
        {"quote, backslash and slash", "\"\\/"},
        {"C0 controls with NUL", controls},
        {"DEL", "\x7F"},
        {"two-byte UTF-8 from U+0080 to U+07FF", "\xC2\x80\xC3\xA9\xDF\xBF"},
        {"three-byte UTF-8 from U+0800 to U+FFFF", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBF"},
        {"four-byte UTF-8 from U+10000 to U+10FFFF", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        {"all of them in one text", "a\x7F\x01\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\z"},
    };
}

std::string readByDocument(std::string const& literal, bool& ok) {
    json::Document const document(literal);
    std::string out;
    ok = document.root().string(out);
    return out;
}

std::string readByDecoder(std::string const& literal) {
    UA_String value = UA_STRING_NULL;
    UaJsonDecoder().decode(literal, &value, &UA_TYPES[UA_TYPES_STRING]);
    std::string out(reinterpret_cast<char const*>(value.data), value.length);
    UA_String_clear(&value);
    return out;
}

TEST(JsonWriters, EveryCharacterClassReadsBackThroughEveryReader) {
    for (CharacterClass const& c : characterClasses()) {
        SCOPED_TRACE(c.name);
        std::string appended;
        EXPECT_EQ(UaJsonEncoder::appendQuoted(appended, c.text.data(), c.text.size()), 0u);
        UA_String const value{c.text.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(c.text.data()))};
        struct Writer {
            char const* name;
            std::string literal;
        };
        Writer const writers[] = {
            {"json::quote", json::quote(c.text)},
            {"UaJsonEncoder::appendQuoted", appended},
            {"UaJsonEncoder String", UaJsonEncoder().encode(&value, &UA_TYPES[UA_TYPES_STRING])},
        };
        for (Writer const& w : writers) {
            SCOPED_TRACE(w.name);
            bool ok = false;
            EXPECT_EQ(readByDocument(w.literal, ok), c.text);
            EXPECT_TRUE(ok);
            EXPECT_EQ(readByDecoder(w.literal), c.text);
            // Inside a larger document too, where the decoder reads through json::Document.
            EXPECT_EQ(readByDecoder("/* c */ " + w.literal), c.text);
        }
    }
}

}  // namespace
}  // namespace xq::torvan::datatype
