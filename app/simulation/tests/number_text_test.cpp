// Numbers on the simulation's command line, the same under every locale.

#include "simulation/number_text.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

namespace xq::torvan {
namespace {

// A locale that the host lacks makes setlocale return null and is skipped, so a machine without
// German locales checks "C" alone. Under German ones the decimal mark would be a comma.
TEST(NumberText, SpeedIsFormattedWithADotUnderEveryLocale) {
    for (char const* locale : {"C", "de_DE.UTF-8", "de_DE.utf8"}) {
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        EXPECT_EQ(formatSpeed(1.0), "1.000000") << locale;
        EXPECT_EQ(formatSpeed(0.1), "0.100000") << locale;
        EXPECT_EQ(formatSpeed(2.5), "2.500000") << locale;
        EXPECT_EQ(parseNumber("1.500000"), 1.5) << locale;
    }
    // The locale belongs to the whole process and would leak into later tests.
    std::setlocale(LC_ALL, "C");
}

TEST(NumberText, IntegersAndNumbersAsTheOptionsReadThem) {
    struct IntegerCase {
        char const* text;
        std::optional<long long> value;
    };
    // Digits count up to the first other character, so "4841x" gives 4841. No digits, or a value
    // beyond long long, gives nothing.
    for (IntegerCase const& c : {IntegerCase{"4841", 4841}, IntegerCase{"4841x", 4841}, IntegerCase{"  +42", 42},
                                 IntegerCase{"-1", -1}, IntegerCase{"abc", std::nullopt}, IntegerCase{"", std::nullopt},
                                 IntegerCase{"-", std::nullopt}, IntegerCase{"99999999999999999999", std::nullopt}}) {
        EXPECT_EQ(parseLeadingInteger(c.text), c.value) << c.text;
    }
    EXPECT_EQ(parseNumber("2.5"), 2.5);
    EXPECT_EQ(parseNumber(" +0.05x"), 0.05);
    EXPECT_EQ(parseNumber("-1"), -1.0);
    EXPECT_TRUE(std::isnan(*parseNumber("nan")));
    EXPECT_TRUE(std::isinf(*parseNumber("inf")));
    // Too large for a double, yet read as infinity instead of being refused.
    EXPECT_TRUE(std::isinf(*parseNumber("1e999")));
    EXPECT_FALSE(parseNumber("fast").has_value());
    // Either no value or 1.0 passes, never 1.5.
    EXPECT_FALSE(parseNumber("1,5").has_value() && *parseNumber("1,5") != 1.0);
}

}  // namespace
}  // namespace xq::torvan
