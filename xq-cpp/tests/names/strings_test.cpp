// Text and byte values: null versus empty, formatting, printing and base64.
#include <gtest/gtest.h>

#include <cstdarg>
#include <sstream>
#include <stdexcept>
#include <string>

#include <xq/types/byte_string.hpp>
#include <xq/types/string.hpp>
#include <xq/types/string_view.hpp>
#include <xq/types/xml_element.hpp>

namespace {

enum class Kind { Null, Empty, Filled };

template <class T>
Kind kindOf(T const& value) {
    if (value.data == nullptr) {
        EXPECT_EQ(value.length, 0u);
        return Kind::Null;
    }
    return value.length == 0 ? Kind::Empty : Kind::Filled;
}

// The wire encoding tells null from empty, so each constructor must make the documented one.
TEST(StringStates, ConstructorsMakeNullEmptyOrFilledAsDocumented) {
    char const* const nothing = nullptr;
    EXPECT_EQ(kindOf(xq::String{}), Kind::Null);
    EXPECT_EQ(kindOf(xq::String{nothing}), Kind::Null);
    EXPECT_EQ(kindOf(xq::String{""}), Kind::Empty);
    EXPECT_EQ(kindOf(xq::String{std::string{}}), Kind::Null);
    EXPECT_EQ(kindOf(xq::String{xq::StringView{}}), Kind::Null);
    EXPECT_EQ(kindOf(xq::String{xq::StringView{"", 0}}), Kind::Empty);
    EXPECT_EQ(kindOf(xq::String{"abc"}), Kind::Filled);
    EXPECT_EQ(kindOf(xq::String{std::string{"abc"}}), Kind::Filled);

    EXPECT_EQ(kindOf(xq::XmlElement{}), Kind::Null);
    EXPECT_EQ(kindOf(xq::XmlElement{""}), Kind::Empty);
    EXPECT_EQ(kindOf(xq::XmlElement{std::string{}}), Kind::Null);
    EXPECT_TRUE(xq::XmlElement{""}.empty());
    EXPECT_FALSE(xq::XmlElement{"<a/>"}.empty());

    unsigned char const bytes[] = {1, 2};
    EXPECT_EQ(kindOf(xq::ByteString{bytes, 0}), Kind::Null);
    EXPECT_EQ(kindOf(xq::ByteString{bytes, 2}), Kind::Filled);
}

TEST(StringStates, CopiesKeepNullAndEmptyApart) {
    EXPECT_EQ(kindOf(xq::String{xq::String{""}}), Kind::Empty);
    xq::String empty{""};
    xq::String copy{empty};
    EXPECT_EQ(kindOf(copy), Kind::Empty);
    xq::String null;
    copy = null;
    EXPECT_EQ(kindOf(copy), Kind::Null);
}

TEST(StringText, NullAndEmptyBothReadAsEmptyText) {
    for (xq::String const& text : {xq::String{}, xq::String{""}, xq::String{std::string{}}}) {
        EXPECT_EQ(text.toStdString(), "");
        EXPECT_TRUE(text == "");
        EXPECT_TRUE("" == text);
        EXPECT_FALSE(text == "x");
    }
}

TEST(StringText, ComparesBytesWithCStrings) {
    xq::String const text{"Pump"};
    EXPECT_TRUE(text == "Pump");
    EXPECT_FALSE(text == "Pum");    // a prefix is not equal
    EXPECT_FALSE(text == "Pumps");  // nor is a longer text
    EXPECT_FALSE(text == "pump");
    char const* const nothing = nullptr;
    EXPECT_FALSE(text == nothing);
    EXPECT_TRUE(xq::String{} == nothing);
}

TEST(StringText, KeepsEmbeddedZeroBytes) {
    std::string const raw("a\0b", 3);
    xq::String const text{raw};
    EXPECT_EQ(text.length, 3u);
    EXPECT_EQ(text.toStdString(), raw);
    EXPECT_FALSE(text == "a");  // the C string stops at its zero; the String does not
    std::ostringstream out;
    out << text;
    EXPECT_EQ(out.str(), raw);
}

TEST(StringText, ViewsAreNotTerminatedAndCopyOnlyTheirBytes) {
    char const buffer[] = {'a', 'b', 'c', 'd'};
    xq::String const text{xq::StringView{buffer, 2}};
    EXPECT_EQ(text.toStdString(), "ab");
    EXPECT_EQ(text.view().view(), "ab");
}

TEST(StringFormat, FormatsLikePrintf) {
    EXPECT_EQ(xq::String::format("%s-%03d/%.2f", "pump", 7, 1.5).toStdString(), "pump-007/1.50");
    EXPECT_EQ(xq::String::format("%%").toStdString(), "%");
    std::string const longText(5000, 'x');
    EXPECT_EQ(xq::String::format("[%s]", longText.c_str()).toStdString(), "[" + longText + "]");
    xq::String const empty = xq::String::format("%s", "");
    EXPECT_EQ(empty.length, 0u);
    EXPECT_EQ(empty, xq::String{""});
}

xq::String viaVaList(char const* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    xq::String result = xq::String::vformat(fmt, args);
    va_end(args);
    return result;
}

TEST(StringFormat, VformatTakesAVaList) { EXPECT_EQ(viaVaList("%d:%s", 42, "answer").toStdString(), "42:answer"); }

TEST(ByteStringBase64, RoundTripsAllByteValuesAndPaddings) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    // Lengths 1, 2 and 3 modulo 3 exercise both paddings and none.
    for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 256u}) {
        xq::ByteString const original{reinterpret_cast<unsigned char const*>(bytes.data()), length};
        xq::String const text = original.toBase64();
        EXPECT_EQ(text.length % 4, 0u);
        EXPECT_EQ(xq::ByteString::fromBase64(text), original) << "length " << length;
    }
}

TEST(ByteStringBase64, EncodesTheStandardAlphabet) {
    struct Case {
        std::string bytes;
        char const* base64;
    };
    Case const cases[] = {
        {"abc", "YWJj"},
        {"abcd", "YWJjZA=="},
        {"abcde", "YWJjZGU="},
        {"\xfb\xff", "+/8="},
    };
    for (auto const& c : cases) {
        xq::ByteString const bytes{reinterpret_cast<unsigned char const*>(c.bytes.data()), c.bytes.size()};
        EXPECT_EQ(bytes.toBase64().toStdString(), c.base64);
        EXPECT_EQ(xq::ByteString::fromBase64(c.base64), bytes);
    }
    EXPECT_EQ(kindOf(xq::ByteString{}.toBase64()), Kind::Null);
}

TEST(ByteStringBase64, EmptyTextGivesTheNullByteString) {
    char const* const nothing = nullptr;
    EXPECT_EQ(kindOf(xq::ByteString::fromBase64(nothing)), Kind::Null);
    EXPECT_EQ(kindOf(xq::ByteString::fromBase64("")), Kind::Null);
    EXPECT_EQ(kindOf(xq::ByteString::fromBase64(std::string{})), Kind::Null);
    EXPECT_EQ(kindOf(xq::ByteString::fromBase64(xq::String{})), Kind::Null);
}

// Corrupt base64 (a damaged certificate, a mistyped value) must fail loudly rather than
// turn into an empty or different byte string. Some of these the stack alone would accept
// and decode into other bytes ("YW=j", "YWJjZA=x").
TEST(ByteStringBase64, InvalidTextThrows) {
    char const* const invalid[] = {
        "YWJ",       // not a multiple of four
        "Y",         //
        "YW*j",      // outside the alphabet
        "YWJj\n",    // line breaks are not part of the text form
        "YW Jj",     //
        "====",      // padding only
        "YW=j",      // padding in the middle
        "YWJjZA=x",  // letters after the padding
        "Y===",      // too much padding
        "YWJjZA",    // missing padding
        "YWJj-_8=",  // the URL-safe alphabet is a different encoding
    };
    for (char const* text : invalid) {
        try {
            (void)xq::ByteString::fromBase64(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "Failed to parse ByteString") << text;
        }
    }
}

}  // namespace
