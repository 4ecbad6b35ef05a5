// Which number spellings the page gives back as written from a double.
#include "monitoring/number_spelling.hpp"

#include <gtest/gtest.h>

#include <string>

namespace xq::torvan {
namespace {

TEST(NumberSpelling, PlainShortDecimalsReadAsWrittenAndEveryOtherSpellingDoesNot) {
    struct Case {
        char const* text;
        bool asWritten;
    };
    for (Case const c : {
             Case{"0", true},
             Case{"7", true},
             Case{"-12.5", true},
             Case{"123456789012345", true},      // 15 digits
             Case{"1234567890123456", false},    // 16: a double may not hold it
             Case{"9007199254740993", false},
             Case{"0.000001", true},             // 1e-6: still without exponent on the page
             Case{"0.0000001", false},           // below: the page writes 1e-7
             Case{"1.0", false},                 // the page writes 1
             Case{"2.50", false},
             Case{"-0", false},                  // the page writes 0
             Case{"-0.5", true},
             Case{"1e+30", false},
             Case{"3E-7", false},
             Case{R"({"UaType":11,"Value":1.5})", true},
             Case{R"({"UaType":11,"Value":1.0})", false},
             Case{R"(["1.0","9007199254740993e5",2])", true},  // digits inside strings are text
             Case{R"({"s":"a\"1.0","v":[1,2.0]})", false},
         }) {
        EXPECT_EQ(numbersReadAsWritten(c.text), c.asWritten) << c.text;
    }
}

}  // namespace
}  // namespace xq::torvan
