/*
 * Checks the Base64 encoder and decoder against known pairs, by round trips over every tail
 * length, and on malformed text. The last test fixes what the out string holds after a refusal,
 * which callers that reuse a string depend on.
 */
#include <gtest/gtest.h>

#include <string>

#include "datatype/base64.hpp"

namespace xq::torvan {
namespace {

// Both sides are std::string so that the bytes may contain zeros; such a case needs an explicit
// length.
struct Pair {
    std::string bytes;
    std::string text;
};

TEST(Base64, EncodesAndDecodesKnownPairs) {
    Pair const cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"\xFF\xFF", "//8="},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
        {"\xFB\xEF\xBE", "++++"},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text) << c.text;
        // Old content must be replaced, not appended to, even when the decoded result is empty.
        std::string out = "stale";
        ASSERT_TRUE(base64Decode(c.text, out)) << c.text;
        EXPECT_EQ(out, c.bytes) << c.text;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= all.size(); n += 1) {
        // Takes the last n bytes, so the lengths 0 to 256 meet each remainder modulo 3, and the
        // longest run holds every byte value.
        std::string const bytes = all.substr(all.size() - n);
        std::string const text = base64Encode(bytes.data(), bytes.size());
        // Each started group of 3 bytes gives 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        std::string back;
        ASSERT_TRUE(base64Decode(text, back)) << n;
        EXPECT_EQ(back, bytes) << n;
    }
}

// In "QR==" the R stands for 010001, of which only the first two bits belong to the byte. The
// other four are dropped, so "QR==" and "QQ==" both decode to "A".
TEST(Base64, IgnoresUnusedBitsBeforePadding) {
    std::string out;
    ASSERT_TRUE(base64Decode("QR==", out));
    EXPECT_EQ(out, "A");
    ASSERT_TRUE(base64Decode("QUJ=", out));
    EXPECT_EQ(out, "AB");
}

TEST(Base64, RefusesAnythingTheEncoderCannotWrite) {
    char const* const cases[] = {
        "Q",        "QQ=",   "QUJDQ",                   // length not a multiple of 4
        "Q===",     "====",  "Q=Q=",     "QQ=A",        // padding in the wrong place
        "QQ==QUJD",                                     // padding before the last group
        "QU D",     "QU\nD", "QU\tD",    "QUJD\r\nQQ",  // no whitespace skipping
        "QU-D",     "QU_D",                             // no URL-safe alphabet
        "QUJ\x80",  "QUJ*",  "QUJD QUJ",
    };
    for (char const* text : cases) {
        std::string out;
        EXPECT_FALSE(base64Decode(text, out)) << text;
    }
}

TEST(Base64, FailedDecodeLeavesOutAsDescribed) {
    std::string out = "keep";
    EXPECT_FALSE(base64Decode("QQ", out));
    EXPECT_EQ(out, "keep") << "a bad length must not touch the out string";

    out = "keep";
    // Here the length is valid, so decoding starts and the old content is gone, although the first
    // group already fails.
    EXPECT_FALSE(base64Decode("QQ==QUJD", out));
    EXPECT_EQ(out, "");

    EXPECT_FALSE(base64Decode("QUJDQ*==", out));
    EXPECT_EQ(out, "ABC") << "groups before the failing one stay decoded";
}

}  // namespace
}  // namespace xq::torvan
