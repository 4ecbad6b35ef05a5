/*
 * Checks quote() from two sides: against exact expected literals, then by reading its output back
 * through Document, so a change to writer or reader that breaks the round trip shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"

namespace xq::torvan::json {
namespace {

TEST(JsonQuote, EscapesQuotesBackslashesAndControlBytes) {
    struct Case {
        std::string text;
        std::string expected;
    };
    Case const cases[] = {
        {"", R"("")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"a\\b", R"("a\\b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"\x01\x1F\x0B", R"("\u0001\u001f\u000b")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"/\x7F", "\"/\x7F\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
    };
    for (auto const& c : cases) EXPECT_EQ(quote(c.text), c.expected);
}

TEST(JsonQuote, ReadsBackAsTheSameText) {
    std::string all;
    // Ascending bytes from 0x80 up do not form valid UTF-8, so equality also requires such bytes
    // to come back unaltered.
    for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
    all.push_back('\0');
    Document const doc(quote(all));
    std::string back;
    ASSERT_TRUE(doc.root().string(back));
    EXPECT_EQ(back, all);
}

}  // namespace
}  // namespace xq::torvan::json
