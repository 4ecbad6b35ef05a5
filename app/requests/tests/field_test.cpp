/*
 * Checks which JSON values a Field takes for each value type and how it refuses the others.
 * Accepted input is read through the field's optional `value`; refused input goes through
 * refusal(), which builds a Field inside failureOf and returns the text thrown.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decode_failure.hpp"
#include "requests/field.hpp"

namespace xq::torvan::requests {
namespace {

using Json = nlohmann::ordered_json;
using decoding_test::failureOf;

// An accepted value throws nothing and gives an empty text, so wrongly accepted input fails the
// comparison with the expected message.
template <class T>
std::string refusal(Json const& json) {
    return failureOf([&] { Field<T>{json}; }).text;
}

TEST(Field, DefaultIsEmpty) {
    EXPECT_FALSE(Field<std::string>{}.value);
    EXPECT_FALSE(Field<Json>{}.value);
}

struct UnsignedCase {
    char const* json;
    std::uint64_t expected;
};

TEST(Field, UnsignedIntegerAcceptsWholeNumbersOnly) {
    // 1e19 lies above the signed 64-bit range but below 2^64. The largest value is written without
    // a point because as a double it would round up to 2^64.
    for (auto const& c : std::vector<UnsignedCase>{
             {"5", 5},
             {"5.0", 5},
             {"0", 0},
             {"-0.0", 0},
             {"1e19", 10000000000000000000ull},
             {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
             {"9007199254740993.0", 9007199254740992ull},  // nearest double, still whole
         }) {
        Field<std::uint64_t> field{Json::parse(c.json)};
        // Asserted, not expected: the next line would otherwise dereference an empty optional.
        ASSERT_TRUE(field.value) << c.json;
        EXPECT_EQ(*field.value, c.expected) << c.json;
    }
    // Fractions are refused, not truncated; 2^64 arrives as a float equal to 2^64.
    for (char const* text :
         {"-1", "5.5", "0.5", "-0.5", "1e-300", "18446744073709551616", "1e20", "true", "\"5\"", "null", "[5]", "{}"}) {
        EXPECT_EQ(refusal<std::uint64_t>(Json::parse(text)), "Invalid unsigned integer") << text;
    }
    EXPECT_EQ(refusal<std::uint64_t>(Json(std::nan(""))), "Invalid unsigned integer");
    EXPECT_EQ(refusal<std::uint64_t>(Json(std::numeric_limits<double>::infinity())), "Invalid unsigned integer");
}

TEST(Field, FiniteNumberAcceptsEveryFiniteNumber) {
    // The last row has no exact double: 2^64 - 1 rounds to 2^64 on both sides of the comparison.
    for (auto const& [text, expected] : std::vector<std::pair<char const*, double>>{
             {"-1", -1.0}, {"0.5", 0.5}, {"1e308", 1e308}, {"18446744073709551615", 18446744073709551615.0}}) {
        Field<double> field{Json::parse(text)};
        ASSERT_TRUE(field.value) << text;
        EXPECT_EQ(*field.value, expected) << text;
    }
    // Only JSON built by code can hold these; the parser never yields them.
    for (Json const& json : {Json(std::nan("")), Json(std::numeric_limits<double>::infinity()),
                             Json(-std::numeric_limits<double>::infinity()), Json("1"), Json(true), Json(nullptr)}) {
        // dump() writes NaN and the infinities as null, so a failure message cannot tell those
        // rows apart.
        EXPECT_EQ(refusal<double>(json), "Invalid finite number") << json.dump();
    }
}

TEST(Field, StringsAndBooleansAreNeverCoerced) {
    // Empty text is a value, distinct from an empty field.
    EXPECT_EQ(*Field<std::string>{Json("")}.value, "");
    EXPECT_EQ(*Field<std::string>{Json("i=85")}.value, "i=85");
    EXPECT_TRUE(*Field<bool>{Json(true)}.value);
    // The star reads the stored boolean; the optional itself is set here too.
    EXPECT_FALSE(*Field<bool>{Json(false)}.value);
    for (char const* text : {"null", "5", "true", "[]", "{}"})
        EXPECT_EQ(refusal<std::string>(Json::parse(text)), "Invalid string") << text;
    for (char const* text : {"0", "1", "\"true\"", "null"})
        EXPECT_EQ(refusal<bool>(Json::parse(text)), "Invalid boolean") << text;
}

TEST(Field, AnyJsonIsKeptAsItIs) {
    // A null counts as a present value here, and "b" before "a" would expose a field that sorted
    // its keys.
    for (char const* text : {"null", "{\"b\":1,\"a\":2}", "[1,2]", "\"x\"", "-2.5"}) {
        auto const json = Json::parse(text);
        Field<Json> field{json};
        ASSERT_TRUE(field.value) << text;
        EXPECT_EQ(field.value->dump(), json.dump()) << text;
    }
}

TEST(Field, StringListsKeepOrderAndRefuseNonStrings) {
    using List = std::vector<Field<std::string>>;
    // An empty array sets the field to a list without elements; it does not leave it empty.
    Field<List> empty{Json::array()};
    ASSERT_TRUE(empty.value);
    EXPECT_TRUE(empty.value->empty());

    Field<List> two{Json::parse(R"(["a","b"])")};
    ASSERT_EQ(two.value->size(), 2u);
    EXPECT_EQ(*(*two.value)[0].value, "a");
    EXPECT_EQ(*(*two.value)[1].value, "b");

    // The message comes from the element's own Field<std::string>, so one bad element refuses the
    // whole list.
    EXPECT_EQ(refusal<List>(Json::parse(R"(["a",1])")), "Invalid string");
    // This error comes from the JSON library, so its kind and id are checked as well, which
    // refusal() would drop.
    auto const notArray = failureOf([] { Field<List>{Json::parse("{}")}; });
    EXPECT_EQ(notArray.kind, "type_error");
    EXPECT_EQ(notArray.id, 302);
    // Searched for as a part, since the library puts its own prefix before this text.
    EXPECT_NE(notArray.text.find("type must be array, but is object"), std::string::npos) << notArray.text;
}

}  // namespace
}  // namespace xq::torvan::requests
