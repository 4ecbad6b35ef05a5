// QualifiedName text form, LocalizedText construction and Guid text form.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include <xq/types/guid.hpp>
#include <xq/types/localized_text.hpp>
#include <xq/types/qualified_name.hpp>

namespace {

// Digits form a prefix only when an unescaped colon directly follows them; otherwise the index
// stays 0 and the digits remain part of the name. So "2x:b" keeps its whole text, while "007:x"
// reads its digits as the number 7.
TEST(QualifiedNameText, ParsesTheNamespacePrefix) {
    struct Case {
        char const* text;
        std::uint16_t ns;
        char const* name;
    };
    Case const cases[] = {
        {"2:Temperature", 2, "Temperature"},
        {"Temperature", 0, "Temperature"},
        {"0:Temperature", 0, "Temperature"},
        {"65535:x", 65535, "x"},
        {"007:x", 7, "x"},
        {"2:a:b", 2, "a:b"},   // only the first colon ends the prefix
        {"a:b", 0, "a:b"},     // no digits, no prefix
        {":b", 0, ":b"},       //
        {"2x:b", 0, "2x:b"},   //
        {"3:", 3, ""},         // a namespace with an empty name
        {"", 0, ""},           //
        {"1:a&&b", 1, "a&b"},  // escapes are resolved
        {"12&:x", 0, "12:x"},  // an escaped colon is no prefix
        {"&2:x", 0, "2:x"},    //
        {"Ünïcödé", 0, "Ünïcödé"},
    };
    for (auto const& c : cases) {
        // The expectations below print only the two values, so the trace adds the row's text to a
        // failure message.
        SCOPED_TRACE(c.text);
        xq::QualifiedName const name{c.text};
        EXPECT_EQ(name.namespaceIndex, c.ns);
        EXPECT_EQ(name.name.toStdString(), c.name);
    }
}

// 65535 is the largest index that fits the 16-bit field. Cut to 16 bits, 65536 would become 0 and
// 70000 would become 4464, both valid but different namespaces, so such text must throw. The
// twenty-digit index would overflow a 64-bit counter too. An escape mark at the end has no
// character to protect and is refused as well.
TEST(QualifiedNameText, RejectsOversizedIndexesAndDanglingEscapes) {
    for (char const* text : {"65536:x", "70000:Temperature", "99999999999999999999:x", "x&", "1:&"}) {
        try {
            xq::QualifiedName const name{text};
            ADD_FAILURE() << "accepted " << text;
        } catch (std::runtime_error const& error) {
            // The catch takes std::runtime_error only. A std::out_of_range from a number
            // conversion is a std::logic_error, so it would escape and fail the test.
            EXPECT_STREQ(error.what(), "Failed to parse QualifiedName") << text;
        }
    }
}

// Every name prints to a text that reads back to the same name, including names that look
// like a namespace prefix or hold the escape mark.
TEST(QualifiedNameText, PrintsTextThatParsesBack) {
    struct Case {
        std::uint16_t ns;
        char const* name;
        char const* printed;
    };
    // The colon needs its escape only in namespace 0, where "12:x" would otherwise read back as
    // namespace 12. With index 4 the printed "4:" already ends the prefix, so the same name
    // follows unchanged as "4:12:x".
    Case const cases[] = {
        {0, "Temperature", "Temperature"},
        {2, "Temperature", "2:Temperature"},
        {0, "12:x", "12&:x"},
        {4, "12:x", "4:12:x"},
        {0, "a:b", "a:b"},
        {0, "R&D", "R&&D"},
        {1, "", "1:"},
        {0, "", ""},
        {0, "3:", "3&:"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.printed);
        // Two arguments take the name literally, without prefix or escape handling; the
        // single-argument form parses. The round trip relies on that difference.
        xq::QualifiedName const name{c.ns, c.name};
        EXPECT_EQ(name.toString().toStdString(), c.printed);
        EXPECT_EQ(xq::QualifiedName{name.toString()}, name);
        std::ostringstream out;
        out << name;
        EXPECT_EQ(out.str(), c.printed);
    }
}

TEST(QualifiedNameValue, NameConstructorsFollowTheStringRules) {
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_NE((xq::QualifiedName{1, ""}).name.data, nullptr);             // empty C string: empty
    EXPECT_EQ((xq::QualifiedName{1, std::string{}}).name.data, nullptr);  // empty std::string: null
    EXPECT_EQ((xq::QualifiedName{1, xq::String{"n"}}), (xq::QualifiedName{1, "n"}));
    EXPECT_EQ(xq::QualifiedName{xq::StringView{"2:Temperature"}}, (xq::QualifiedName{2, "Temperature"}));
}

TEST(QualifiedNameValue, HashesByNamespaceAndName) {
    EXPECT_EQ((xq::QualifiedName{2, "A"}).hash(), xq::QualifiedName{"2:A"}.hash());
    // Four values go in, but the one parsed from "A" equals {0, "A"}, which leaves three.
    std::unordered_set<xq::QualifiedName> names{xq::QualifiedName{0, "A"}, xq::QualifiedName{1, "A"},
                                                xq::QualifiedName{0, "B"}, xq::QualifiedName{"A"}};
    EXPECT_EQ(names.size(), 3u);
}

TEST(LocalizedTextValue, ConstructorsTakeOrCopyTheirStrings) {
    xq::String locale{"en-US"};
    xq::String text{"Hello"};
    xq::LocalizedText const copied{locale, text};
    EXPECT_TRUE(copied.locale == "en-US");
    EXPECT_TRUE(copied.text == "Hello");
    EXPECT_TRUE(locale == "en-US");  // the arguments are untouched

    // This must come after the copy, because it empties both arguments; the comparison then uses
    // the strings that the copy holds for itself.
    xq::LocalizedText const taken{std::move(locale), std::move(text)};
    EXPECT_EQ(taken, copied);
    EXPECT_EQ(locale.data, nullptr);  // the arguments became null
    EXPECT_EQ(text.data, nullptr);

    xq::String alone{"Hi"};
    xq::LocalizedText const textOnly{alone};
    // A single string becomes the text, and the locale stays null rather than empty.
    EXPECT_EQ(textOnly.locale.data, nullptr);
    EXPECT_TRUE(textOnly.text == "Hi");
    xq::LocalizedText const textTaken{std::move(alone)};
    EXPECT_EQ(alone.data, nullptr);
    EXPECT_EQ(textTaken, textOnly);
}

TEST(GuidText, PrintsLowerCaseAndParsesBack) {
    xq::Guid const guid{"72962B91-FA75-4AE6-8D28-B404DC7DAF63"};
    EXPECT_EQ(guid.data1, 0x72962b91u);
    EXPECT_EQ(guid.data2, 0xfa75u);
    EXPECT_EQ(guid.data4[7], 0x63u);
    EXPECT_EQ(guid.toString().toStdString(), "72962b91-fa75-4ae6-8d28-b404dc7daf63");
    EXPECT_EQ(xq::Guid{guid.toString()}, guid);
    EXPECT_EQ(xq::Guid{std::string{"72962b91-fa75-4ae6-8d28-b404dc7daf63"}}, guid);

    xq::Guid const fresh = xq::Guid::random();
    // 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(fresh.toString().length, 36u);
    EXPECT_EQ(xq::Guid{fresh.toString()}, fresh);
    EXPECT_NE(xq::Guid::random(), fresh);
}

TEST(GuidText, RejectsAnythingButTheHyphenatedForm) {
    char const* const nothing = nullptr;
    EXPECT_THROW(xq::Guid{nothing}, std::runtime_error);
    // The rows break one thing each: nothing at all, a 37th character, a brace in front, a letter
    // where the first hyphen belongs, and a last digit outside 0 to f.
    for (char const* text : {"", "72962b91-fa75-4ae6-8d28-b404dc7daf63x", "{72962b91-fa75-4ae6-8d28-b404dc7daf63}",
                             "72962b91xfa75-4ae6-8d28-b404dc7daf63", "72962b91-fa75-4ae6-8d28-b404dc7daf6g"}) {
        try {
            xq::Guid const guid{text};
            ADD_FAILURE() << "accepted " << text;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Failed to parse Guid") << text;
        }
    }
}

}  // namespace
