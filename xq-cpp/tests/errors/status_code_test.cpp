/*
 * Pins how a status code is classified, named and compared, and how a failing one becomes an
 * exception with a readable text. The tests feed in raw 32-bit values: the top two bits give the
 * severity, the upper 16 bits select the name, and the lower 16 bits are detail that naming
 * ignores but check() compares. throwOnBad() and check() raise a StatusCodeException from such a
 * code. Its what() text is joined from the operation, target and message of an Error, followed by
 * the name of the code.
 */
#include "xq/types/error.hpp"
#include "xq/types/status_code.hpp"
#include "xq/types/status_code_exception.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using xq::StatusCode;
using xq::StatusCodeException;

TEST(StatusCode, SeverityTestsSplitTheRangeWithExactlyOneTrue) {
    struct Case {
        UA_StatusCode code;
        bool good, uncertain, bad;
    };
    // The values sit on both sides of each severity boundary: top bits 00 are good, 01 uncertain
    // and 10 bad. The pattern 11 counts as bad too, so no value is left without a severity.
    Case const cases[] = {
        {0x00000000u, true, false, false}, {0x3FFFFFFFu, true, false, false}, {0x40000000u, false, true, false},
        {0x7FFFFFFFu, false, true, false}, {0x80000000u, false, false, true}, {0xBFFFFFFFu, false, false, true},
        {0xC0000000u, false, false, true}, {0xFFFFFFFFu, false, false, true},
    };
    for (auto const& c : cases) {
        StatusCode const code(c.code);
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_EQ(code.isGood(), c.good);
        EXPECT_EQ(code.isUncertain(), c.uncertain);
        EXPECT_EQ(code.isBad(), c.bad);
    }
}

// 0x80AB0400 and 0x80AB0000 share the upper half 0x80AB and match. 0x80AC differs in the condition
// and 0x00AB in the severity alone, and either difference is enough to fail.
TEST(StatusCode, EqualTopIgnoresOnlyTheInfoBits) {
    EXPECT_TRUE(StatusCode(0x80AB0000u).equalTop(0x80AB0400u));
    EXPECT_TRUE(StatusCode(0x80ABFFFFu).equalTop(0x80AB0000u));
    EXPECT_FALSE(StatusCode(0x80AB0000u).equalTop(0x80AC0000u));
    EXPECT_FALSE(StatusCode(0x00AB0000u).equalTop(0x80AB0000u));
}

TEST(StatusCode, NamesComeFromTheTopSixteenBits) {
    struct Case {
        UA_StatusCode code;
        char const* name;
    };
    // A bare severity such as 0x80000000 has a name of its own, while 0xC0000000 is bad by its top
    // bits and still has none. An unlisted code yields the fallback text rather than a null
    // pointer.
    Case const cases[] = {
        {0x80AB0000u, "BadInvalidArgument"},
        {0x80AB0400u, "BadInvalidArgument"},
        {0x80ABFFFFu, "BadInvalidArgument"},
        {0x00000000u, "Good"},
        {0x00000400u, "Good"},
        {0x40000000u, "Uncertain"},
        {0x80000000u, "Bad"},
        {0x80340000u, "BadNodeIdUnknown"},
        {0x800A0000u, "BadTimeout"},
        {0x802C0000u, "BadRequestCancelledByClient"},
        {0x80B20000u, "BadWaitingForResponse"},
        {0x00A60000u, "GoodMoreData"},
        // Newer than the list the installed stack carries.
        {0x80EE0000u, "BadServerTooBusy"},
        {0x80ED0000u, "BadLocaleNotSupported"},
        // No standard condition has these tops.
        {0x80FF0000u, "Unknown StatusCode"},
        {0xC0000000u, "Unknown StatusCode"},
        {0x3FFF0000u, "Unknown StatusCode"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        EXPECT_STREQ(StatusCode(c.code).name(), c.name);
    }
}

TEST(StatusCode, NamesEveryCodeTheInstalledStackNames) {
    // The stack's own table is older than ours; wherever it knows a name, ours must agree.
    int known = 0;
    // The counter is 32 bits wide on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (UA_UInt32 top = 0; top <= 0xFFFFu; ++top) {
        UA_StatusCode const code = top << 16;
        char const* stackName = UA_StatusCode_name(code);
        if (std::strcmp(stackName, "Unknown StatusCode") == 0) continue;
        ++known;
        EXPECT_STREQ(StatusCode(code).name(), stackName) << std::hex << code;
    }
    // Guards against a vacuous pass: if the stack's lookup returned the fallback for nearly
    // everything, the loop above would skip its comparisons and still succeed.
    EXPECT_GT(known, 200);
}

TEST(StatusCode, EnumeratorsCarryTheStandardValuesAndConvertBothWays) {
    EXPECT_EQ(static_cast<UA_StatusCode>(StatusCode::Code::BadWaitingForResponse), 0x80B20000u);
    EXPECT_EQ(static_cast<UA_StatusCode>(StatusCode::Code::BadServerTooBusy), 0x80EE0000u);
    // Both conversions are implicit, enumerator to StatusCode and StatusCode to raw integer, so
    // wrapper and stack calls mix without casts.
    StatusCode const named = StatusCode::Code::BadNodeIdUnknown;
    UA_StatusCode const raw = named;
    EXPECT_EQ(raw, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_STREQ(named.name(), "BadNodeIdUnknown");
    // Equal size means the wrapper carries nothing beside the raw code.
    EXPECT_EQ(sizeof(StatusCode), sizeof(UA_StatusCode));
}

TEST(StatusCode, ThrowOnBadThrowsBadCodesOnly) {
    EXPECT_NO_THROW(xq::throwOnBad(0x00000000u, "x"));
    // A non-zero code is not a failure by itself: 0x00A60000 is good and 0x40000000 uncertain, and
    // neither throws.
    EXPECT_NO_THROW(xq::throwOnBad(0x00A60000u, "x"));
    EXPECT_NO_THROW(xq::throwOnBad(0x40000000u, "x"));
    try {
        xq::throwOnBad(0x80000000u, "x");
        FAIL() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), 0x80000000u);
        EXPECT_EQ(e.message(), "x");
        EXPECT_EQ(e.operation(), "");
        EXPECT_EQ(e.target(), "");
        EXPECT_STREQ(e.what(), "x: Bad");
    }
}

TEST(StatusCode, CheckComparesAllBitsAndThrowsItsOwnCode) {
    // A bad code passes when it is exactly the expected one, so check() tests equality and not
    // severity.
    EXPECT_NO_THROW(StatusCode(0x80340000u).check(0x80340000u, "RelativePath parsing failed"));
    try {
        StatusCode(0x80340000u).check(StatusCode::Code::Good, "RelativePath parsing failed");
        FAIL() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), 0x80340000u);
        EXPECT_EQ(e.message(), "RelativePath parsing failed");
        EXPECT_TRUE(e.operation().empty() && e.target().empty());
    }
    // Info bits count: the same condition with other info bits is a different code.
    EXPECT_THROW(StatusCode(0x80340400u).check(0x80340000u, "m"), StatusCodeException);
}

TEST(StatusCode, NullMessagesBecomeEmpty) {
    try {
        xq::throwOnBad(0x80AB0000u, nullptr);
        FAIL() << "no exception";
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.message(), "");
        // With neither operation, target nor message to show, the type's name stands in as the
        // prefix.
        EXPECT_STREQ(e.what(), "xq::StatusCodeException: BadInvalidArgument");
    }
    EXPECT_THROW(StatusCode(0x80AB0000u).check(0u, nullptr), StatusCodeException);
}

// Operation and target join as "op [t]"; a target without an operation stands bare, and empty
// items leave no stray separator. The code's name comes last in each text.
TEST(StatusCodeException, WhatJoinsTheNonEmptyItems) {
    struct Case {
        std::string operation, target, message;
        char const* what;
    };
    // Code 0x80340000 throughout: its name is BadNodeIdUnknown.
    Case const cases[] = {
        {"", "", "", "xq::StatusCodeException: BadNodeIdUnknown"},
        {"", "", "m", "m: BadNodeIdUnknown"},
        {"op", "", "", "op: BadNodeIdUnknown"},
        {"op", "", "m", "op: m: BadNodeIdUnknown"},
        {"op", "t", "", "op [t]: BadNodeIdUnknown"},
        {"op", "t", "m", "op [t]: m: BadNodeIdUnknown"},
        {"", "t", "", "t: BadNodeIdUnknown"},
        {"", "t", "m", "t: m: BadNodeIdUnknown"},
    };
    for (auto const& c : cases) {
        // Error takes the message before operation and target, whereas the table lists it last, in
        // the order in which what() prints the items.
        StatusCodeException const e(xq::Error(0x80340000u, c.message, c.operation, c.target));
        EXPECT_STREQ(e.what(), c.what);
    }
}

TEST(StatusCodeException, WhatOfTypicalFailures) {
    StatusCodeException const write(xq::Error(0x80340000u, "Write failed", "Write", "ns=1;i=42"));
    EXPECT_STREQ(write.what(), "Write [ns=1;i=42]: Write failed: BadNodeIdUnknown");
    EXPECT_STREQ(StatusCodeException(0x80AB0000u, "").what(), "xq::StatusCodeException: BadInvalidArgument");
    EXPECT_STREQ(StatusCodeException(StatusCode(0x800A0000u), "runIterate failed").what(),
                 "runIterate failed: BadTimeout");
}

TEST(StatusCodeException, WhatIsCachedAndTravelsWithCopiesAndMoves) {
    StatusCodeException original(xq::Error(0x80340000u, "m", "op", "t"));
    // The pointer itself is compared next, so a second what() must return the same buffer and not
    // build a new string.
    char const* first = original.what();
    EXPECT_EQ(original.what(), first);

    StatusCodeException copy = original;
    EXPECT_STREQ(copy.what(), first);
    StatusCodeException moved = std::move(copy);
    EXPECT_STREQ(moved.what(), "op [t]: m: BadNodeIdUnknown");
    EXPECT_EQ(moved.code(), 0x80340000u);
    EXPECT_EQ(moved.operation(), "op");

    // Caught by its base, as the application's boundaries do.
    try {
        // Throwing copies the object into exception storage, and catching by reference to the base
        // keeps the derived what().
        throw original;
    } catch (std::exception const& e) {
        EXPECT_STREQ(e.what(), "op [t]: m: BadNodeIdUnknown");
    }
}

}  // namespace
