/*
 * Pins the exact text the UA JSON encoder writes and what the decoder makes of it, in the Compact
 * and the Complete form. Most checks go through compact() and complete(), which encode one value,
 * and expectRoundTrip(), which decodes a text into a new value and compares it with the original.
 * Refusals are checked by status code through thrown(). The one-piece DataValue writers are held
 * against the general encoder, whose member-by-member text serves as the reference. Values under
 * test are mostly stack or static data that variants and extension objects merely point to, so
 * those are not cleared; what the decoder allocates is.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <open62541/types.h>

#include "datatype/ua_json_decoder.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/value_json.hpp"
#include "test_types.hpp"
#include "thrown_status.hpp"

namespace xq::torvan::datatype {
namespace {

using testing::Choice;
using testing::Optionals;
using testing::Outer;

// p must point to a value of exactly the given type, since the void pointer carries no type for
// the compiler to check. Each call makes its own encoder, so nothing counted in one encoding
// reaches the next.
std::string compact(void const* p, UA_DataType const* type) { return UaJsonEncoder().encode(p, type); }
std::string complete(void const* p, UA_DataType const* type) {
    return UaJsonEncoder(UaJsonForm::Complete).encode(p, type);
}

using testing::thrown;

// Decodes text as the type and checks it equals the original value.
void expectRoundTrip(std::string const& text, void const* original, UA_DataType const* type) {
    // UA_new gives a zeroed value on the heap, so the decoder starts from a valid empty instance
    // whatever the type's size.
    void* back = UA_new(type);
    // The custom types are handed over so that the test structures nested in extension objects can
    // be found by their type id; a default decoder is not given them.
    UaJsonDecoder(testing::customTypes()).decode(text, back, type);
    // UA_order compares deeply, by content and not by address, so strings and arrays copied by the
    // decoder count as equal.
    EXPECT_EQ(UA_order(original, back, type), UA_ORDER_EQ) << text;
    // The second comparison is between two compact texts and not with the text passed in. That is
    // why a caller may pass a text in the Complete form as well, as the DataValue test does.
    EXPECT_EQ(compact(back, type), compact(original, type));
    // Clears the members the decoder allocated and then frees the value itself.
    UA_delete(back, type);
}

// One row of the scalar table. The type is an index into UA_TYPES, and value must point to an
// object of that same type, because the loop casts nothing and checks nothing.
struct ScalarCase {
    char const* name;
    std::size_t type;
    void const* value;
    char const* json;
};

// Each row is tested twice: by itself against the literal text, then wrapped in a Variant, where
// the text must start with the type number.
TEST(UaJson, EveryBuiltInScalarHasItsFormAndRoundTrips) {
    static UA_Boolean const b = true;
    static UA_SByte const sb = -128;
    static UA_Byte const by = 255;
    static UA_Int16 const i16 = -32768;
    static UA_UInt16 const u16 = 65535;
    static UA_Int32 const i32 = std::numeric_limits<UA_Int32>::min();
    static UA_UInt32 const u32 = 4294967295u;
    static UA_Int64 const i64 = std::numeric_limits<UA_Int64>::min();
    static UA_UInt64 const u64 = std::numeric_limits<UA_UInt64>::max();
    static UA_Float const f = 0.1f;
    static UA_Double const d = 0.1;
    static UA_Double const tiny = 5e-324;
    static UA_String const s = UA_STRING_STATIC("a\"b\\c\n\x01\xC3\xA9");
    // DateTime counts ticks of 100 ns, so 1234567 ticks after the Unix epoch are 0.1234567 s, and
    // the expected text shows seven decimals.
    static UA_DateTime const dt = UA_DATETIME_UNIX_EPOCH + 123'456'7LL;
    static UA_Guid const g = {0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    static UA_ByteString const bs = UA_STRING_STATIC("\x01\x02\x03");
    static UA_XmlElement const xml = UA_STRING_STATIC("<a>1</a>");
    static UA_NodeId const nid = UA_NODEID_STRING(2, const_cast<char*>("Tank"));
    static UA_NodeId const nnum = UA_NODEID_NUMERIC(0, 85);
    static UA_ExpandedNodeId const enid = {UA_NODEID_NUMERIC(0, 7), UA_STRING_STATIC("urn:x"), 1};
    static UA_StatusCode const sc = UA_STATUSCODE_BADNODEIDUNKNOWN;
    static UA_StatusCode const good = UA_STATUSCODE_GOOD;
    static UA_QualifiedName const qn = UA_QUALIFIEDNAME(2, const_cast<char*>("Temperature"));
    static UA_LocalizedText const lt = {UA_STRING_STATIC("en"), UA_STRING_STATIC("Hello")};
    static UA_Range const range = {-1.5, 2.25};

    // 64-bit integers are expected in quotes because a reader that keeps numbers as doubles is
    // exact only up to 2^53. StatusCode Good is the default value, so its object has no members,
    // while a bad code carries the number and its symbol: 0x80340000 is 2150891520.
    ScalarCase const cases[] = {
        {"Boolean", UA_TYPES_BOOLEAN, &b, "true"},
        {"SByte", UA_TYPES_SBYTE, &sb, "-128"},
        {"Byte", UA_TYPES_BYTE, &by, "255"},
        {"Int16", UA_TYPES_INT16, &i16, "-32768"},
        {"UInt16", UA_TYPES_UINT16, &u16, "65535"},
        {"Int32", UA_TYPES_INT32, &i32, "-2147483648"},
        {"UInt32", UA_TYPES_UINT32, &u32, "4294967295"},
        {"Int64 keeps every digit as a string", UA_TYPES_INT64, &i64, "\"-9223372036854775808\""},
        {"UInt64 keeps every digit as a string", UA_TYPES_UINT64, &u64, "\"18446744073709551615\""},
        {"Float shortest", UA_TYPES_FLOAT, &f, "0.1"},
        {"Double shortest", UA_TYPES_DOUBLE, &d, "0.1"},
        {"Double subnormal", UA_TYPES_DOUBLE, &tiny, "5e-324"},
        {"String escapes", UA_TYPES_STRING, &s, "\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\""},
        {"DateTime", UA_TYPES_DATETIME, &dt, "\"1970-01-01T00:00:00.1234567Z\""},
        {"Guid", UA_TYPES_GUID, &g, "\"72962b91-fa75-4ae6-8d28-b404dc7daf63\""},
        {"ByteString", UA_TYPES_BYTESTRING, &bs, "\"AQID\""},
        {"XmlElement", UA_TYPES_XMLELEMENT, &xml, "\"<a>1</a>\""},
        {"NodeId string", UA_TYPES_NODEID, &nid, "\"ns=2;s=Tank\""},
        {"NodeId numeric", UA_TYPES_NODEID, &nnum, "\"i=85\""},
        {"ExpandedNodeId", UA_TYPES_EXPANDEDNODEID, &enid, "\"svr=1;nsu=urn:x;i=7\""},
        {"StatusCode", UA_TYPES_STATUSCODE, &sc, "{\"Code\":2150891520,\"Symbol\":\"BadNodeIdUnknown\"}"},
        {"StatusCode Good", UA_TYPES_STATUSCODE, &good, "{}"},
        {"QualifiedName", UA_TYPES_QUALIFIEDNAME, &qn, "\"2:Temperature\""},
        {"LocalizedText", UA_TYPES_LOCALIZEDTEXT, &lt, "{\"Locale\":\"en\",\"Text\":\"Hello\"}"},
        {"Structure", UA_TYPES_RANGE, &range, "{\"Low\":-1.5,\"High\":2.25}"},
    };
    for (ScalarCase const& c : cases) {
        SCOPED_TRACE(c.name);
        UA_DataType const* type = &UA_TYPES[c.type];
        EXPECT_EQ(compact(c.value, type), c.json);
        expectRoundTrip(c.json, c.value, type);

        // The same value inside a Variant names its built-in type.
        UA_Variant v;
        // setScalar initialises the Variant and stores the pointer without copying. The const_cast
        // only satisfies its signature, and v must not be cleared, as it would free static data.
        UA_Variant_setScalar(&v, const_cast<void*>(c.value), type);
        std::string const text = compact(&v, &UA_TYPES[UA_TYPES_VARIANT]);
        // rfind with position 0 tests for a prefix: it returns 0 only if the text starts with the
        // pattern. The number comes from variantTypeOf() and not from the row, since a structure
        // such as Range is written under the ExtensionObject number 22.
        EXPECT_EQ(text.rfind("{\"UaType\":" + std::to_string(variantTypeOf(type)) + ",\"Value\":", 0), 0u) << text;
        expectRoundTrip(text, &v, &UA_TYPES[UA_TYPES_VARIANT]);
    }
}

// Covers the doubles that plain JSON numbers cannot spell, and those where a careless conversion
// would lose digits or the sign.
TEST(UaJson, FloatingPointSpecialsAndExactDigits) {
    struct Case {
        double value;
        char const* json;
    } const cases[] = {
        {std::numeric_limits<double>::infinity(), "\"Infinity\""},
        {-std::numeric_limits<double>::infinity(), "\"-Infinity\""},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-0.0, "-0"},
        {123456789012345678.0, "123456789012345680"},
        {0.30000000000000004, "0.30000000000000004"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(compact(&c.value, &UA_TYPES[UA_TYPES_DOUBLE]), c.json);
        double back = 0;
        UaJsonDecoder().decode(c.json, &back, &UA_TYPES[UA_TYPES_DOUBLE]);
        // The sign is compared separately because -0.0 == 0.0 holds; the equality below would
        // accept a zero that lost its sign.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
        EXPECT_EQ(back, c.value) << c.json;
    }
    // NaN is unequal to itself, so it cannot be a row of the table above and is checked with
    // isnan. The quoted and the bare spelling are both read.
    double const nan = std::nan("");
    EXPECT_EQ(compact(&nan, &UA_TYPES[UA_TYPES_DOUBLE]), "\"NaN\"");
    for (char const* text : {"\"NaN\"", "NaN"}) {
        double back = 0;
        UaJsonDecoder().decode(text, &back, &UA_TYPES[UA_TYPES_DOUBLE]);
        EXPECT_TRUE(std::isnan(back));
    }
    // 2^24 + 1 needs 25 significant bits and a float has 24, hence the neighbour 16777216.
    float const f = 16777217.0f;  // rounds to 16777216: float digits must not come from a double
    EXPECT_EQ(compact(&f, &UA_TYPES[UA_TYPES_FLOAT]), "16777216");
    float backF = 0;
    // This text is slightly above the largest float, about 3.40282347e38, but rounds to it. The
    // decoder has to round to the nearest float here and not refuse the number as out of range.
    UaJsonDecoder().decode("3.4028235e38", &backF, &UA_TYPES[UA_TYPES_FLOAT]);
    EXPECT_EQ(backF, std::numeric_limits<float>::max());
}

// Reading through a double would break both good values: 2^64 - 1 would become 2^64, and -(2^53 +
// 1) would become -9007199254740992. The first is given as a bare number and the second in quotes,
// so both spellings are covered.
TEST(UaJson, IntegersAreReadExactlyAndRangeChecked) {
    UA_UInt64 u = 0;
    UaJsonDecoder().decode("18446744073709551615", &u, &UA_TYPES[UA_TYPES_UINT64]);
    EXPECT_EQ(u, std::numeric_limits<UA_UInt64>::max());
    UA_Int64 i = 0;
    UaJsonDecoder().decode("\"-9007199254740993\"", &i, &UA_TYPES[UA_TYPES_INT64]);
    EXPECT_EQ(i, -9007199254740993LL);

    // Texts that must fail as a whole instead of being cut to fit: values one past a limit, such
    // as 256 for a Byte or 2^64 for a UInt64, fractions and exponents for integers, a number for a
    // Boolean, and malformed dates, ids and base64. Even 1e3, a whole number, is refused for an
    // Int32.
    struct Bad {
        std::size_t type;
        char const* text;
    } const bad[] = {
        {UA_TYPES_BYTE, "256"},          {UA_TYPES_BYTE, "-1"},       {UA_TYPES_SBYTE, "128"},
        {UA_TYPES_INT32, "1.5"},         {UA_TYPES_INT32, "1e3"},     {UA_TYPES_UINT64, "18446744073709551616"},
        {UA_TYPES_INT32, "\"x\""},       {UA_TYPES_BOOLEAN, "1"},     {UA_TYPES_DOUBLE, "\"1.5x\""},
        {UA_TYPES_DATETIME, "\"2024\""}, {UA_TYPES_GUID, "\"nope\""}, {UA_TYPES_BYTESTRING, "\"A\""},
        {UA_TYPES_NODEID, "\"x=1\""},
        // The stack's parser would wrap these to another node's id (i=1, ns=1).
        {UA_TYPES_NODEID, "\"i=4294967297\""},
        {UA_TYPES_NODEID, "\"ns=65537;i=5\""},
        {UA_TYPES_NODEID, "\"ns=2;i=99999999999999999999\""},
        {UA_TYPES_EXPANDEDNODEID, "\"svr=4294967297;i=5\""},
        {UA_TYPES_EXPANDEDNODEID, "\"nsu=urn:x;i=4294967296\""},
    };
    for (Bad const& c : bad) {
        // Every row gets its own value of its own type, and it is deleted after the failed decode,
        // so a refused text must leave the value in a state that can still be cleared.
        void* p = UA_new(&UA_TYPES[c.type]);
        EXPECT_EQ(thrown([&] { UaJsonDecoder().decode(c.text, p, &UA_TYPES[c.type]); }), UA_STATUSCODE_BADDECODINGERROR)
            << c.text;
        UA_delete(p, &UA_TYPES[c.type]);
    }
}

// Tick 0 is 1601-01-01, yet it is written as year 1, the text for the earliest date, and so is
// anything below it. At the other end the largest Int64 lies far beyond year 9999 and is written
// as the last second of that year.
TEST(UaJson, DateTimeEdgesUseTheEncodingsRange) {
    struct Case {
        UA_DateTime ticks;
        char const* json;
        // What the text reads back as. It differs from ticks where the encoder clamps: -5 is
        // written as the earliest date and returns as 0, so expectRoundTrip would not fit these
        // rows.
        UA_DateTime back;
    } const cases[] = {
        {0, "\"0001-01-01T00:00:00Z\"", 0},
        {-5, "\"0001-01-01T00:00:00Z\"", 0},
        {1, "\"1601-01-01T00:00:00.0000001Z\"", 1},
        {UA_DATETIME_UNIX_EPOCH, "\"1970-01-01T00:00:00Z\"", UA_DATETIME_UNIX_EPOCH},
        // 2000-02-29, a leap day in a century year divisible by 400
        {UA_DATETIME_UNIX_EPOCH + 951782400LL * 10000000, "\"2000-02-29T00:00:00Z\"",
         UA_DATETIME_UNIX_EPOCH + 951782400LL * 10000000},
        {std::numeric_limits<UA_DateTime>::max(), "\"9999-12-31T23:59:59Z\"", std::numeric_limits<UA_DateTime>::max()},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(compact(&c.ticks, &UA_TYPES[UA_TYPES_DATETIME]), c.json);
        // -1 is the result of no row, so a decoder that left the value untouched would be noticed
        // even where 0 is expected.
        UA_DateTime back = -1;
        UaJsonDecoder().decode(c.json, &back, &UA_TYPES[UA_TYPES_DATETIME]);
        EXPECT_EQ(back, c.back) << c.json;
    }
    // One o'clock at an offset of +01:00 is midnight UTC, so the offset has to be subtracted from
    // the local time.
    UA_DateTime t = 0;
    UaJsonDecoder().decode("\"1970-01-01T01:00:00+01:00\"", &t, &UA_TYPES[UA_TYPES_DATETIME]);
    EXPECT_EQ(t, UA_DATETIME_UNIX_EPOCH);
    // 1900 is divisible by 100 but not by 400 and has no 29 February; the second text has a month
    // 13; the third gives neither Z nor an offset, so its instant would be open.
    for (char const* bad : {"\"1900-02-29T00:00:00Z\"", "\"1970-13-01T00:00:00Z\"", "\"1970-01-01T00:00:00\""})
        EXPECT_EQ(thrown([&] { UaJsonDecoder().decode(bad, &t, &UA_TYPES[UA_TYPES_DATETIME]); }),
                  UA_STATUSCODE_BADDECODINGERROR)
            << bad;
}

TEST(UaJson, InvalidUtf8IsReplacedAndCounted) {
    // The bytes ED A0 80 would be the surrogate U+D800, which UTF-8 does not allow. C3 announces a
    // second byte but is followed by an opening bracket, which must survive as a character of its
    // own.
    UA_String const s = UA_STRING_STATIC("ok\xFF\xC3(\xE2\x82\xAC\xED\xA0\x80");
    // A named encoder, unlike in compact(), because its replacement count is read after the
    // encoding.
    UaJsonEncoder encoder;
    std::string const text = encoder.encode(&s, &UA_TYPES[UA_TYPES_STRING]);
    // \xFF, the cut-off \xC3 and each byte of the encoded surrogate are replaced; the euro
    // sign stays.
    EXPECT_EQ(text, "\"ok\xEF\xBF\xBD\xEF\xBF\xBD(\xE2\x82\xAC\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
    // One for FF, one for C3 and three for the surrogate's bytes.
    EXPECT_EQ(encoder.replacementCount(), 5u);
    UA_String back = UA_STRING_NULL;
    // It is enough that the decoder takes the repaired text. It cannot equal s, whose bad bytes
    // are gone, so there is no comparison with the original.
    UaJsonDecoder().decode(text, &back, &UA_TYPES[UA_TYPES_STRING]);
    UA_String_clear(&back);
}

// Goes from a flat array to a matrix, an empty array and Variants within Variants. Variants are
// set again without being cleared, which is right only because they point to local data.
TEST(UaJson, ArraysAndMatricesKeepTheirShape) {
    UA_Int32 values[] = {1, 2, 3, 4, 5, 6};
    UA_Variant v;
    UA_Variant_setArray(&v, values, 6, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(compact(&v, &UA_TYPES[UA_TYPES_VARIANT]), "{\"UaType\":6,\"Value\":[1,2,3,4,5,6]}");

    UA_UInt32 dims[] = {2, 3};
    // The dimensions only describe the shape; the elements stay one flat row, and the text gains a
    // Dimensions member. The product has to match the element count, here 2 * 3 = 6.
    v.arrayDimensions = dims;
    v.arrayDimensionsSize = 2;
    std::string const matrix = compact(&v, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(matrix, "{\"UaType\":6,\"Value\":[1,2,3,4,5,6],\"Dimensions\":[2,3]}");
    expectRoundTrip(matrix, &v, &UA_TYPES[UA_TYPES_VARIANT]);

    UA_Variant back;
    UA_Variant_init(&back);
    // Dimensions 2 and 2 ask for four elements and the text has three.
    EXPECT_EQ(thrown([&] {
                  UaJsonDecoder().decode("{\"UaType\":6,\"Value\":[1,2,3],\"Dimensions\":[2,2]}", &back,
                                         &UA_TYPES[UA_TYPES_VARIANT]);
              }),
              UA_STATUSCODE_BADDECODINGERROR);

    UA_Variant empty;
    // The sentinel stands for an array that exists and has no elements. A Variant of length 0 with
    // an ordinary data pointer would count as a scalar, and a null pointer would not say that the
    // array is present.
    UA_Variant_setArray(&empty, UA_EMPTY_ARRAY_SENTINEL, 0, &UA_TYPES[UA_TYPES_STRING]);
    EXPECT_EQ(compact(&empty, &UA_TYPES[UA_TYPES_VARIANT]), "{\"UaType\":12,\"Value\":[]}");
    expectRoundTrip("{\"UaType\":12,\"Value\":[]}", &empty, &UA_TYPES[UA_TYPES_VARIANT]);

    // Arrays of Variants are fine; a Variant directly inside a Variant, or DiagnosticInfo, is not.
    UA_Variant inner[2];
    // Points to the first element of values, so this inner Variant is the scalar 1. The second one
    // stays empty and is written as an object without members.
    UA_Variant_setScalar(&inner[0], values, &UA_TYPES[UA_TYPES_INT32]);
    UA_Variant_init(&inner[1]);
    UA_Variant outer;
    UA_Variant_setArray(&outer, inner, 2, &UA_TYPES[UA_TYPES_VARIANT]);
    std::string const nested = compact(&outer, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(nested, "{\"UaType\":24,\"Value\":[{\"UaType\":6,\"Value\":1},{}]}");
    expectRoundTrip(nested, &outer, &UA_TYPES[UA_TYPES_VARIANT]);
    // The same inner Variant as before, now as the direct value and no longer as an array element.
    UA_Variant_setScalar(&outer, inner, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(thrown([&] { compact(&outer, &UA_TYPES[UA_TYPES_VARIANT]); }), UA_STATUSCODE_BADENCODINGERROR);
    UA_DiagnosticInfo di;
    UA_DiagnosticInfo_init(&di);
    UA_Variant_setScalar(&outer, &di, &UA_TYPES[UA_TYPES_DIAGNOSTICINFO]);
    EXPECT_EQ(thrown([&] { compact(&outer, &UA_TYPES[UA_TYPES_VARIANT]); }), UA_STATUSCODE_BADENCODINGERROR);
}

// A long array of numbers is written as its elements one by one would be, in order, whatever
// pieces its writing is cut into.
template <typename T>
void expectArrayOfElements(UA_DataType const* type, int uaType, std::size_t count) {
    // The elements mix two kinds. Every index divisible by 97 takes one of the six specials in
    // turn: index 0 is NaN, 97 is infinity, 485 the smallest subnormal, and 582 is NaN again. The
    // others are i / 7 - 1000, negative below index 7000 and positive above it, mostly with long
    // fractions.
    std::vector<T> values(count);
    T const specials[] = {std::numeric_limits<T>::quiet_NaN(), std::numeric_limits<T>::infinity(),
                          -std::numeric_limits<T>::infinity(), T(-0.0), std::numeric_limits<T>::max(),
                          std::numeric_limits<T>::denorm_min()};
    for (std::size_t i = 0; i < count; ++i)
        values[i] = i % 97 == 0 ? specials[(i / 97) % 6] : static_cast<T>(i) / T(7) - T(1000);
    // The reference is put together from single encodings of the elements, so the array writer is
    // measured against the scalar writer and not against a fixed text.
    std::string expected = "{\"UaType\":" + std::to_string(uaType) + ",\"Value\":[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i) expected += ',';
        expected += compact(&values[i], type);
    }
    expected += "]}";
    UA_Variant v;
    UA_Variant_setArray(&v, values.data(), count, type);
    std::string const text = compact(&v, &UA_TYPES[UA_TYPES_VARIANT]);
    // This must be an ASSERT: std::mismatch below gets no end for the expected text and would read
    // past it if that were the shorter one.
    ASSERT_EQ(text.size(), expected.size()) << count;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of this length; the
    // message names the first differing byte instead.
    EXPECT_TRUE(text == expected) << count << " elements: the texts differ from byte "
                                  << std::mismatch(text.begin(), text.end(), expected.begin()).first - text.begin();
}

TEST(UaJson, LongFloatingPointArraysAreWrittenAsTheirElementsInOrder) {
    // The first two counts lie on either side of 2^16. The third is odd, so it does not divide
    // evenly into pieces of any even size, and a short last piece has to be handled. The numbers
    // 11 and 10 below are the built-in types Double and Float.
    for (std::size_t count : {std::size_t{65535}, std::size_t{65536}, std::size_t{200003}}) {
        expectArrayOfElements<UA_Double>(&UA_TYPES[UA_TYPES_DOUBLE], 11, count);
        expectArrayOfElements<UA_Float>(&UA_TYPES[UA_TYPES_FLOAT], 10, count);
    }
}

// The Compact form drops a member that has its default value even if its flag is set; the Complete
// form writes it. A member whose flag is off appears in neither.
TEST(UaJson, DataValueCompleteFormAddsFlaggedDefaults) {
    UA_Int32 five = 5;
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    EXPECT_EQ(complete(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]), "{}");
    UA_Variant_setScalar(&dv.value, &five, &UA_TYPES[UA_TYPES_INT32]);
    dv.hasValue = true;
    // The status itself is still 0, Good, from the initialisation. Only the flag tells the
    // Complete form to write an empty Status object.
    dv.hasStatus = true;
    EXPECT_EQ(compact(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]), "{\"UaType\":6,\"Value\":5}");
    EXPECT_EQ(complete(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]), "{\"UaType\":6,\"Value\":5,\"Status\":{}}");
    dv.hasSourceTimestamp = true;
    dv.hasServerTimestamp = true;
    dv.serverTimestamp = UA_DATETIME_UNIX_EPOCH;
    dv.hasSourcePicoseconds = true;
    // The order shows how the Complete form is built: members with a value of their own come
    // first, here Value and ServerTimestamp, and the flagged defaults follow. SourceTimestamp is 0
    // and therefore appears as the earliest date.
    EXPECT_EQ(complete(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]),
              "{\"UaType\":6,\"Value\":5,\"ServerTimestamp\":\"1970-01-01T00:00:00Z\",\"Status\":{},"
              "\"SourceTimestamp\":\"0001-01-01T00:00:00Z\",\"SourcePicoseconds\":0}");
    // A bad status stays where the compact form put it.
    dv.status = UA_STATUSCODE_BADTIMEOUT;
    std::string const text = complete(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]);
    // The searched text for the value is 9 characters long and a comma follows, so 10 further on
    // is the member directly after Value.
    EXPECT_EQ(text.find("\"Status\":{\"Code\":"), text.find("\"Value\":5") + 10);
    expectRoundTrip(text, &dv, &UA_TYPES[UA_TYPES_DATAVALUE]);

    UA_DataValue back;
    UA_DataValue_init(&back);
    UaJsonDecoder().decode("{}", &back, &UA_TYPES[UA_TYPES_DATAVALUE]);
    EXPECT_FALSE(back.hasValue || back.hasStatus || back.hasSourceTimestamp);
    // Without UaType the decoder has no type for the 5 and does not guess one from the JSON
    // number.
    EXPECT_EQ(thrown([&] { UaJsonDecoder().decode("{\"Value\":5}", &back, &UA_TYPES[UA_TYPES_DATAVALUE]); }),
              UA_STATUSCODE_BADDECODINGERROR);
}

// The one-piece writer of plain data changes; nullopt when it leaves the value to append().
std::optional<std::string> simpleText(UaJsonForm form, UA_DataValue const& dv) {
    char text[UaJsonEncoder::kMaxSimpleDataValueLength];
    char const* const end = UaJsonEncoder(form).writeSimpleDataValue(text, dv);
    if (end == nullptr) return std::nullopt;
    return std::string(static_cast<char const*>(text), end);
}

// The quoted writer's JSON string; nullopt when it writes none.
std::optional<std::string> quotedText(UaJsonForm form, UA_DataValue const& dv) {
    // Room for the worst case in which each character of the plain text needs a backslash, plus
    // the two enclosing quotes.
    char text[2 * UaJsonEncoder::kMaxSimpleDataValueLength + 2];
    char const* const end = UaJsonEncoder(form).writeQuotedDataValue(text, dv);
    if (end == nullptr) return std::nullopt;
    return std::string(static_cast<char const*>(text), end);
}

// The general encoder's text, member by member (encode() takes the one-piece writer for
// what it can write).
std::string memberByMember(UaJsonForm form, UA_DataValue const& dv) {
    std::string out;
    UaJsonEncoder(form).append(&dv, &UA_TYPES[UA_TYPES_DATAVALUE], out);
    return out;
}

// The one-piece writers against the general encoder: every scalar kind they take at its
// extremes, with every combination of the DataValue's flags, in both forms. Floating values
// are written in one piece by encode() only.
TEST(UaJson, SimpleDataValueWriterMatchesTheEncoderByteForByte) {
    static UA_Boolean const yes = true;
    static UA_Boolean const no = false;
    static UA_SByte const sb = -128;
    static UA_Byte const by = 255;
    static UA_Int16 const i16 = -32768;
    static UA_UInt16 const u16 = 65535;
    static UA_Int32 const i32 = std::numeric_limits<UA_Int32>::min();
    static UA_Int32 const zero = 0;
    static UA_UInt32 const u32 = 4294967295u;
    static UA_Int64 const i64 = std::numeric_limits<UA_Int64>::min();
    static UA_UInt64 const u64 = std::numeric_limits<UA_UInt64>::max();
    static UA_Double const lowest = std::numeric_limits<UA_Double>::lowest();
    static UA_Double const tiny = std::numeric_limits<UA_Double>::denorm_min();
    static UA_Double const tenth = 0.1;
    static UA_Double const negativeZero = -0.0;
    static UA_Double const large = 1e300;
    static UA_Float const floatMax = std::numeric_limits<UA_Float>::max();
    static UA_Float const floatThird = 1.0f / 3.0f;
    // The floating flag marks the rows that writeSimpleDataValue() leaves alone but
    // writeQuotedDataValue() takes; the loop below expects a different result for them.
    struct Scalar {
        std::size_t type;
        void const* value;  // null: no value
        bool floating = false;
    };
    Scalar const scalars[] = {{UA_TYPES_BOOLEAN, &yes},
                              {UA_TYPES_BOOLEAN, &no},
                              {UA_TYPES_SBYTE, &sb},
                              {UA_TYPES_BYTE, &by},
                              {UA_TYPES_INT16, &i16},
                              {UA_TYPES_UINT16, &u16},
                              {UA_TYPES_INT32, &i32},
                              {UA_TYPES_INT32, &zero},
                              {UA_TYPES_UINT32, &u32},
                              {UA_TYPES_INT64, &i64},
                              {UA_TYPES_UINT64, &u64},
                              {UA_TYPES_INT32, nullptr},
                              {UA_TYPES_DOUBLE, &lowest, true},
                              {UA_TYPES_DOUBLE, &tiny, true},
                              {UA_TYPES_DOUBLE, &tenth, true},
                              {UA_TYPES_DOUBLE, &negativeZero, true},
                              {UA_TYPES_DOUBLE, &large, true},
                              {UA_TYPES_FLOAT, &floatMax, true},
                              {UA_TYPES_FLOAT, &floatThird, true}};
    // The default, a time with a seven-digit fraction, and one exactly a second after the epoch,
    // which is written without a fraction.
    UA_DateTime const times[] = {0, UA_DATETIME_UNIX_EPOCH + 1'234'567, UA_DATETIME_UNIX_EPOCH + 10'000'000};
    UA_UInt16 const picoseconds[] = {0, 65535};
    std::size_t checked = 0;
    for (Scalar const& scalar : scalars) {
        // Six flags give 2^6 = 64 combinations, one bit for each flag.
        for (unsigned flags = 0; flags < 64; ++flags) {
            // Six steps pair each of the three times with both picosecond values, for the source
            // and for the server side. At t = 4 the source has times[1] with 0 and the server
            // times[2] with 65535, so swapped sides would show in the text.
            for (std::size_t t = 0; t < 2 * std::size(times); ++t) {
                UA_DataValue dv;
                UA_DataValue_init(&dv);
                if (scalar.value != nullptr) {
                    UA_Variant_setScalar(&dv.value, const_cast<void*>(scalar.value), &UA_TYPES[scalar.type]);
                }
                dv.hasValue = (flags & 1) != 0;
                dv.hasStatus = (flags & 2) != 0;
                dv.hasSourceTimestamp = (flags & 4) != 0;
                dv.hasServerTimestamp = (flags & 8) != 0;
                dv.hasSourcePicoseconds = (flags & 16) != 0;
                dv.hasServerPicoseconds = (flags & 32) != 0;
                // Times and picoseconds are filled in even when their flag is off. A writer that
                // looked at the value and not at the flag would then write too much.
                dv.sourceTimestamp = times[t % std::size(times)];
                dv.serverTimestamp = times[(t + 1) % std::size(times)];
                dv.sourcePicoseconds = picoseconds[t % 2];
                dv.serverPicoseconds = picoseconds[t / std::size(times)];
                for (UaJsonForm const form : {UaJsonForm::Compact, UaJsonForm::Complete}) {
                    std::string const general = memberByMember(form, dv);
                    // encode() may pick the one-piece writer itself, while the reference comes
                    // from append(), so this compares two different routes to the same text.
                    EXPECT_EQ(UaJsonEncoder(form).encode(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]), general);
                    std::optional<std::string> const written = simpleText(form, dv);
                    // A floating value without the value flag is no floating value.
                    if (scalar.floating && dv.hasValue) {
                        EXPECT_FALSE(written.has_value());
                    } else {
                        // An ASSERT, because the next line dereferences the optional.
                        ASSERT_TRUE(written.has_value());
                        EXPECT_EQ(*written, general);
                    }
                    // The same text as the JSON string a result carries it in, floating
                    // values included, as the JSON library quotes it.
                    std::optional<std::string> const quoted = quotedText(form, dv);
                    ASSERT_TRUE(quoted.has_value());
                    // The library builds a string value from the text, and dump() escapes its
                    // quotes. The quoted writer has to arrive at the same bytes in one step.
                    EXPECT_EQ(*quoted, nlohmann::json(general).dump());
                    ++checked;
                }
            }
        }
    }
    // 19 scalars, 64 flag combinations, 6 time steps and 2 forms make 14592 checks. The count
    // shows that the loops ran in full.
    EXPECT_EQ(checked, std::size(scalars) * 64 * 2 * std::size(times) * 2);

    // Everything else is left to the encoder: nothing is written. NaN and the infinities are
    // spelled by the general encoder alone.
    for (UA_Double const special : {std::numeric_limits<UA_Double>::quiet_NaN(),
                                    std::numeric_limits<UA_Double>::infinity(),
                                    -std::numeric_limits<UA_Double>::infinity()}) {
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        dv.hasValue = true;
        UA_Variant_setScalar(&dv.value, const_cast<UA_Double*>(&special), &UA_TYPES[UA_TYPES_DOUBLE]);
        std::string const text = UaJsonEncoder(UaJsonForm::Complete).encode(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]);
        EXPECT_EQ(text, memberByMember(UaJsonForm::Complete, dv));
        // The quote right after the colon shows that the special was written as a string such as
        // "NaN" and not as a bare word.
        EXPECT_NE(text.find("\"Value\":\""), std::string::npos) << text;
        EXPECT_FALSE(quotedText(UaJsonForm::Complete, dv).has_value());
    }
    static UA_Double const d = 0.5;
    static UA_String const text = UA_STRING_STATIC("x");
    static UA_Int32 pair[] = {1, 2};
    // True when the plain writer declines the value. A Double makes only this one decline, which
    // is why 0.5 below is not tested with the quoted writer.
    auto refused = [](UA_DataValue const& dv) { return !simpleText(UaJsonForm::Complete, dv).has_value(); };
    // A text that is no scalar number or Boolean, or holds a status's symbol, is not quoted here.
    auto unquoted = [](UA_DataValue const& dv) { return !quotedText(UaJsonForm::Complete, dv).has_value(); };
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    dv.hasValue = true;
    UA_Variant_setScalar(&dv.value, const_cast<UA_Double*>(&d), &UA_TYPES[UA_TYPES_DOUBLE]);
    EXPECT_TRUE(refused(dv));
    UA_Variant_setScalar(&dv.value, const_cast<UA_String*>(&text), &UA_TYPES[UA_TYPES_STRING]);
    EXPECT_TRUE(refused(dv));
    EXPECT_TRUE(unquoted(dv));
    UA_Variant_setArray(&dv.value, pair, 2, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_TRUE(refused(dv));
    EXPECT_TRUE(unquoted(dv));
    // This Int32 was accepted in the loop above, also with a Good status, so the refusal that
    // follows can only come from the bad status.
    UA_Variant_setScalar(&dv.value, const_cast<UA_Int32*>(&zero), &UA_TYPES[UA_TYPES_INT32]);
    dv.hasStatus = true;
    dv.status = UA_STATUSCODE_BADTIMEOUT;
    EXPECT_TRUE(refused(dv));
    EXPECT_TRUE(unquoted(dv));
}

// An empty locale and a null locale both have length 0 and differ only in the data pointer. The
// Compact form leaves both out; the Complete form keeps the empty one.
TEST(UaJson, LocalizedTextCompleteFormKeepsEmptyButPresentMembers) {
    UA_LocalizedText lt = {UA_STRING_STATIC(""), UA_STRING_STATIC("Hello")};
    lt.locale.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    EXPECT_EQ(compact(&lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]), "{\"Text\":\"Hello\"}");
    // Locale follows Text here, although it comes first when it has content: defaults are added
    // behind the members already written.
    EXPECT_EQ(complete(&lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]), "{\"Text\":\"Hello\",\"Locale\":\"\"}");
    lt.locale = UA_STRING_NULL;
    EXPECT_EQ(complete(&lt, &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]), "{\"Text\":\"Hello\"}");
}

TEST(UaJson, StructuresWithOptionalFieldsUnionsAndNesting) {
    UA_DataType const* types = testing::types();
    UA_String note = UA_STRING_STATIC("hi");
    UA_UInt16 tags[] = {7, 8};
    // Optional members are held by pointer, and null means absent. The array carries its length
    // beside its pointer.
    Optionals all{1, &note, 2, tags};
    EXPECT_EQ(compact(&all, &types[testing::kOptionals]), "{\"Id\":1,\"Note\":\"hi\",\"Tags\":[7,8]}");
    expectRoundTrip("{\"Id\":1,\"Note\":\"hi\",\"Tags\":[7,8]}", &all, &types[testing::kOptionals]);
    Optionals none{3, nullptr, 0, nullptr};
    EXPECT_EQ(compact(&none, &types[testing::kOptionals]), "{\"Id\":3}");
    expectRoundTrip("{\"Id\":3}", &none, &types[testing::kOptionals]);

    // Zeroing leaves the third union with switch 0, no member selected, which is written as an
    // empty object.
    Choice choices[3] = {};
    choices[0].switchField = 2;
    choices[0].fields.text = UA_STRING_STATIC("t");
    choices[1].switchField = 1;
    choices[1].fields.number = -4;
    Outer outer{};
    outer.range = {0, 10};
    outer.choices = choices;
    outer.choicesSize = 3;
    // Stores a pointer to all as the decoded content. Its members then appear directly beside
    // UaTypeId in the text, with no wrapping body.
    UA_ExtensionObject_setValue(&outer.any, &all, &types[testing::kOptionals]);
    std::string const text = compact(&outer, &types[testing::kOuter]);
    EXPECT_EQ(text, "{\"Range\":{\"Low\":0,\"High\":10},\"Choices\":[{\"SwitchField\":2,\"Text\":\"t\"},"
                    "{\"SwitchField\":1,\"Number\":-4},{}],"
                    "\"Any\":{\"UaTypeId\":\"ns=2;i=5001\",\"Id\":1,\"Note\":\"hi\",\"Tags\":[7,8]}}");
    expectRoundTrip(text, &outer, &types[testing::kOuter]);

    // The structure inside a Variant travels as an ExtensionObject and decodes back to itself.
    UA_Variant v;
    // No built-in type number exists for a custom structure, so the text has 22, ExtensionObject,
    // and the type id inside tells the decoder which structure to build.
    UA_Variant_setScalar(&v, &outer, &types[testing::kOuter]);
    std::string const inVariant = compact(&v, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(inVariant.rfind("{\"UaType\":22,\"Value\":{\"UaTypeId\":\"ns=2;i=5003\",\"Range\"", 0), 0u);
    expectRoundTrip(inVariant, &v, &UA_TYPES[UA_TYPES_VARIANT]);

    // A union without "SwitchField" is selected by its one member; two members are refused,
    // and so is a switch beyond the members.
    Choice c{};
    UaJsonDecoder().decode("{\"Number\":9}", &c, &types[testing::kChoice]);
    EXPECT_EQ(c.switchField, 1u);
    EXPECT_EQ(c.fields.number, 9);
    for (char const* bad : {"{\"Number\":9,\"Text\":\"x\"}", "{\"SwitchField\":3}"})
        EXPECT_EQ(thrown([&] { UaJsonDecoder().decode(bad, &c, &types[testing::kChoice]); }),
                  UA_STATUSCODE_BADDECODINGERROR)
            << bad;
    // Set in memory and not by decoding, so that it is the encoder that meets a switch beyond the
    // two members.
    c.switchField = 3;
    EXPECT_EQ(thrown([&] { compact(&c, &types[testing::kChoice]); }), UA_STATUSCODE_BADENCODINGERROR);
    EXPECT_EQ(thrown([&] { complete(&c, &types[testing::kChoice]); }), UA_STATUSCODE_BADDECODINGERROR);
}

TEST(UaJson, ExtensionObjectForms) {
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    EXPECT_EQ(compact(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]), "{}");
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    eo.content.encoded.typeId = UA_NODEID_NUMERIC(2, 99);
    // The macro takes the length from the literal's size, so the zero byte counts and the body has
    // two bytes, 05 00, or BQA= in base64.
    eo.content.encoded.body = UA_STRING_STATIC("\x05\x00");
    std::string const binary = compact(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_EQ(binary, "{\"UaTypeId\":\"ns=2;i=99\",\"UaEncoding\":1,\"UaBody\":\"BQA=\"}");
    expectRoundTrip(binary, &eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);

    UA_Int32 n = 4;
    // An Int32 is no structure and has no member names to place beside UaTypeId, so its value goes
    // into UaBody.
    UA_ExtensionObject_setValue(&eo, &n, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(compact(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]), "{\"UaTypeId\":\"i=6\",\"UaBody\":4}");
    expectRoundTrip("{\"UaTypeId\":\"i=6\",\"UaBody\":4}", &eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);

    UA_ExtensionObject back;
    UA_ExtensionObject_init(&back);
    // The id is well formed but belongs to no known type. The status differs from that of
    // malformed text, so a caller can tell the two apart.
    EXPECT_EQ(thrown([&] {
                  UaJsonDecoder().decode("{\"UaTypeId\":\"ns=7;i=1\",\"A\":1}", &back,
                                         &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
              }),
              UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
    // A type id without a body keeps that form; "UaEncoding" 0 needs a type that is known.
    UA_ExtensionObject noBody;
    UA_ExtensionObject_init(&noBody);
    noBody.content.encoded.typeId = UA_NODEID_NUMERIC(0, UA_NS0ID_RANGE);
    EXPECT_EQ(compact(&noBody, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]), "{\"UaTypeId\":\"i=884\",\"UaEncoding\":0}");
    expectRoundTrip(compact(&noBody, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]), &noBody,
                    &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    EXPECT_EQ(thrown([&] {
                  UaJsonDecoder().decode("{\"UaTypeId\":\"ns=7;i=1\",\"UaEncoding\":0}", &back,
                                         &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
              }),
              UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
    // This type is unknown too, yet the status is the decoding error: the invalid encoding number
    // decides the outcome.
    EXPECT_EQ(thrown([&] {
                  UaJsonDecoder().decode("{\"UaTypeId\":\"ns=7;s=x\",\"UaEncoding\":-1}", &back,
                                         &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
              }),
              UA_STATUSCODE_BADDECODINGERROR);
    // A writer that names the binary encoding id instead of the type id is understood.
    UaJsonDecoder().decode("{\"UaTypeId\":\"i=886\",\"Low\":1,\"High\":2}", &back, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    // Comparing addresses is enough, as the decoded object refers to the entry of the static type
    // table.
    ASSERT_EQ(back.content.decoded.type, &UA_TYPES[UA_TYPES_RANGE]);
    // The decoded Range was allocated by the decoder, unlike the borrowed contents above, and has
    // to be released.
    UA_ExtensionObject_clear(&back);
}

// Three names of length 0 need three texts: an empty string, an empty name behind its namespace
// prefix, and null. Namespace 0 is written without a prefix.
TEST(UaJson, QualifiedNamesKeepAnEmptyNameApartFromTheNullName) {
    UA_QualifiedName empty{0, UA_STRING_STATIC("")};
    UA_QualifiedName emptyIn2{2, UA_STRING_STATIC("")};
    UA_QualifiedName null{0, UA_STRING_NULL};
    empty.name.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    emptyIn2.name.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    UA_DataType const* type = &UA_TYPES[UA_TYPES_QUALIFIEDNAME];
    EXPECT_EQ(compact(&empty, type), "\"\"");
    EXPECT_EQ(compact(&emptyIn2, type), "\"2:\"");
    EXPECT_EQ(compact(&null, type), "null");
    for (UA_QualifiedName const* q : {&empty, &emptyIn2, &null}) {
        std::string const text = compact(q, type);
        SCOPED_TRACE(text);
        UA_QualifiedName back;
        UA_QualifiedName_init(&back);
        UaJsonDecoder().decode(text, &back, type);
        EXPECT_EQ(back.namespaceIndex, q->namespaceIndex);
        // With both lengths 0, the data pointer alone separates an empty name from the null name,
        // so the test compares whether each is null.
        EXPECT_EQ(back.name.data == nullptr, q->name.data == nullptr);
        EXPECT_EQ(back.name.length, 0u);
        UA_QualifiedName_clear(&back);
    }
}

TEST(UaJson, NestingBeyondTheLimitIsRefused) {
    std::string deep = "{\"UaType\":6,\"Value\":1}";
    // Each turn wraps the text in one more Variant holding an array of one Variant, because a
    // Variant directly inside a Variant is not allowed. With 65 turns the limit is exceeded; the
    // 20 turns further down must still pass.
    for (int i = 0; i < 65; ++i) deep = "{\"UaType\":24,\"Value\":[" + deep + "]}";
    UA_Variant v;
    UA_Variant_init(&v);
    EXPECT_EQ(thrown([&] { UaJsonDecoder().decode(deep, &v, &UA_TYPES[UA_TYPES_VARIANT]); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    EXPECT_EQ(v.type, nullptr);  // cleared after the failure

    std::string shallow = "{\"UaType\":6,\"Value\":1}";
    for (int i = 0; i < 20; ++i) shallow = "{\"UaType\":24,\"Value\":[" + shallow + "]}";
    // Reusing v relies on the failed decode having left it empty; otherwise its old content would
    // be lost here.
    UaJsonDecoder().decode(shallow, &v, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(compact(&v, &UA_TYPES[UA_TYPES_VARIANT]), shallow);
    UA_Variant_clear(&v);
}

TEST(UaJson, DecoderAcceptsJson5AndLenientForms) {
    // Combines unquoted member names, a trailing comma and a comment. Type 8 is Int64, which is
    // also read from a bare number although the encoder writes it in quotes.
    xq::Variant v = decodeValue("{UaType: 8, Value: 12, /* comment */ }", nullptr);
    EXPECT_EQ(*static_cast<UA_Int64 const*>(v.data()), 12);
    UA_QualifiedName qn;
    UA_QualifiedName_init(&qn);
    // The object form of a qualified name, with the namespace index given as a number in Uri; the
    // encoder writes a single string instead.
    UaJsonDecoder().decode("{\"Name\":\"N\",\"Uri\":3}", &qn, &UA_TYPES[UA_TYPES_QUALIFIEDNAME]);
    EXPECT_EQ(qn.namespaceIndex, 3);
    UA_QualifiedName_clear(&qn);
    UA_StatusCode sc = 0;
    // A status may also be the bare code without the object around it.
    UaJsonDecoder().decode("2150891520", &sc, &UA_TYPES[UA_TYPES_STATUSCODE]);
    EXPECT_EQ(sc, UA_STATUSCODE_BADNODEIDUNKNOWN);

    // Strict and JSON5 spellings of the same strings read the same; escaped quotes and
    // trailing backslashes do not end a string early.
    struct Case {
        // Raw literals hold the JSON exactly as a reader gets it. In the first row two backslashes
        // stand before the closing quote; they form one escaped backslash, so the quote does end
        // the string. In the third a single backslash escapes the quote, and the string goes on to
        // x.
        char const* json;
        char const* text;
    } const strings[] = {
        {R"("\\")", "\\"},         {R"("a\\\\")", "a\\\\"},     {R"("q\"x")", "q\"x"},
        {R"('single')", "single"}, {R"("\u00e9")", "\xC3\xA9"}, {R"(  "pad"  )", "pad"},
    };
    for (Case const& c : strings) {
        UA_String out = UA_STRING_NULL;
        UaJsonDecoder().decode(c.json, &out, &UA_TYPES[UA_TYPES_STRING]);
        // The length is passed explicitly because a UA_String is not terminated by a zero byte.
        EXPECT_EQ(std::string(reinterpret_cast<char const*>(out.data), out.length), c.text) << c.json;
        UA_String_clear(&out);
    }
    UA_String out = UA_STRING_NULL;
    // A string that is not closed, a second value after the first, and a raw control byte within
    // the quotes, which has to be written as an escape.
    for (char const* bad : {R"("open)", R"("a" "b")", "\"a\x01b\""})
        EXPECT_EQ(thrown([&] { UaJsonDecoder().decode(bad, &out, &UA_TYPES[UA_TYPES_STRING]); }),
                  UA_STATUSCODE_BADDECODINGERROR)
            << bad;
}

}  // namespace
}  // namespace xq::torvan::datatype
