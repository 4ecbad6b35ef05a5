#include <string>
#include <utility>
#include <vector>
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <xq/types/byte_string.hpp>

#include "datatype/base64.hpp"
#include "datatype/value_json.hpp"
#include "datatype/value_text_encoding.hpp"
#include "test_types.hpp"
#include "thrown_status.hpp"

namespace xq::torvan::datatype {
namespace {

using testing::thrown;

std::string encode(std::string const& json, std::string const& kind, std::string const& encoding,
                   std::string const& type = "ns=0;i=6", bool standalone = false) {
    return encodeValueText(json, kind, encoding, type, testing::customTypes(), standalone);
}

std::pair<std::string, std::string> decode(std::string const& text, std::string const& kind,
                                           std::string const& encoding, std::string const& current,
                                           std::string const& type = "ns=0;i=6", bool standalone = false) {
    return decodeValueText(text, kind, encoding, type, current, testing::customTypes(), standalone);
}

TEST(ValueTextEncoding, Int32InEveryEncoding) {
    std::string const value = R"({"UaType":6,"Value":5})";
    EXPECT_EQ(encode(value, "raw", "binary"), "BQAAAA==");
    EXPECT_EQ(decode("BQAAAA==", "raw", "binary", R"({"UaType":6,"Value":0})"),
              std::make_pair(std::string(R"({"UaType":6,"Value":5})"), std::string("ns=0;i=6")));
    EXPECT_EQ(encode(value, "raw", "json"), "5");
    EXPECT_EQ(encode(value, "variant", "json"), R"({"UaType":6,"Value":5})");
    EXPECT_EQ(encode(value, "raw", "xml"), "<Int32>5</Int32>");
    EXPECT_EQ(encode(value, "variant", "xml"), "<Variant><Value><Int32>5</Int32></Value></Variant>");
    EXPECT_EQ(decode("<Int32>5</Int32>", "raw", "xml", R"({"UaType":6,"Value":0})").first, value);

    // A DataValue keeps status and time stamps through binary and XML.
    std::string const full = R"({"UaType":6,"Value":5,"Status":{"Code":2150891520,"Symbol":"BadNodeIdUnknown"},)"
                             R"("SourceTimestamp":"2024-03-05T07:08:09.01Z"})";
    for (char const* encoding : {"binary", "xml"}) {
        std::string const text = encode(full, "dataValue", encoding);
        EXPECT_EQ(decode(text, "dataValue", encoding, "{}").first, full) << encoding;
    }
}

TEST(ValueTextEncoding, MissingValuesAndBadArguments) {
    for (char const* encoding : {"json", "xml", "binary"})
        for (char const* kind : {"raw", "variant"})
            EXPECT_EQ(thrown([&] { encode("{}", kind, encoding); }), UA_STATUSCODE_BADNODATA)
                << kind << " " << encoding;
    EXPECT_EQ(encode("{}", "dataValue", "json"), "{}");
    EXPECT_EQ(thrown([&] { encode(R"({"UaType":6,"Value":5})", "text", "binary"); }), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(thrown([&] { encode(R"({"UaType":6,"Value":5})", "dataValue", "yaml"); }),
              UA_STATUSCODE_BADENCODINGERROR);

    std::string const current = R"({"UaType":6,"Value":0})";
    EXPECT_EQ(thrown([&] { decode("BQAAAA==", "raw", "yaml", current); }), UA_STATUSCODE_BADINVALIDARGUMENT);
    EXPECT_EQ(thrown([&] { decode("", "raw", "binary", current); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([&] { decode(std::string(8388609, 'A'), "raw", "xml", current); }),
              UA_STATUSCODE_BADDECODINGERROR);
    // A byte more than the value needs is refused, not ignored.
    std::string const padded = base64Encode(std::string("\x05\x00\x00\x00\x07", 5));
    EXPECT_EQ(thrown([&] { decode(padded, "raw", "binary", current); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([&] { decode("BQAAAA==", "raw", "binary", current, "ns=7;i=1"); }),
              UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
}

TEST(ValueTextEncoding, XmlThatWouldNotReadBackIsRefused) {
    // An XmlElement holding text that is not well-formed XML cannot be carried by XML.
    std::string const broken = R"({"UaType":16,"Value":"<a>"})";
    EXPECT_EQ(thrown([&] { encode(broken, "variant", "xml", "ns=0;i=16"); }), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(thrown([&] { encode(R"({"Value":"<a>"})", "raw", "xml", "ns=0;i=16", true); }),
              UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(encode(R"({"UaType":16,"Value":"<a>x</a>"})", "raw", "xml", "ns=0;i=16"),
              "<XmlElement><a>x</a></XmlElement>");
}

TEST(ValueTextEncoding, AStandaloneXmlCopyOverThePasteBoundIsCheckedAndGivenWhole) {
    // Doubles whose XML is just over the 8 MiB a pasted text may have.
    std::string json = R"({"Value":[)";
    std::size_t count = 0;
    for (; count < 420000; ++count) json += (count ? ",0." : "0.") + std::to_string(1000 + count % 9000);
    json += "]}";
    std::size_t const copyLimit = 64u << 20;
    std::string const xml = encodeValueText(json, "raw", "xml", "ns=0;i=11", nullptr, true, copyLimit);
    EXPECT_GT(xml.size(), std::size_t{8} << 20);
    EXPECT_LT(xml.size(), std::size_t{10} << 20);
    EXPECT_EQ(xml.substr(0, 30), "<ListOfDouble><Double>0.1</Dou");
    EXPECT_EQ(xml.substr(xml.size() - 15), "</ListOfDouble>");
    // Element by element: the last one is there, whole.
    std::size_t elements = 0;
    for (std::size_t at = xml.find("<Double>"); at != std::string::npos; at = xml.find("<Double>", at + 1)) ++elements;
    EXPECT_EQ(elements, count);
    EXPECT_EQ(encodeValueText(json, "variant", "xml", "ns=0;i=11", nullptr, true, copyLimit),
              "<Variant><Value>" + xml + "</Value></Variant>");

    // What XML cannot carry is still refused, large or not, and a paste of that size still is.
    std::string const broken = R"({"Value":")" + std::string(9u << 20, 'x') + R"(<a>"})";
    EXPECT_EQ(thrown([&] { encodeValueText(broken, "raw", "xml", "ns=0;i=16", nullptr, true, copyLimit); }),
              UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(thrown([&] { decodeValueText(xml, "raw", "xml", "ns=0;i=11", json, nullptr, true); }),
              UA_STATUSCODE_BADDECODINGERROR);
}

TEST(ValueTextEncoding, RawBinaryOfAnotherTypeThanTheDataTypeIsRefused) {
    // Raw bytes carry no type: an Int32 written for a Float node would read back as a Float.
    EXPECT_EQ(thrown([&] { encode(R"({"UaType":6,"Value":1})", "raw", "binary", "ns=0;i=10"); }),
              UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(thrown([&] { encode(R"({"UaType":6,"Value":[1,2]})", "raw", "binary", "ns=0;i=10"); }),
              UA_STATUSCODE_BADTYPEMISMATCH);
    EXPECT_EQ(thrown([&] { encode(R"({"UaType":12,"Value":"x"})", "raw", "binary", "ns=0;i=15"); }),
              UA_STATUSCODE_BADTYPEMISMATCH);
    // The declared type itself, an enumeration held as Int32 and a structure pass.
    EXPECT_EQ(encode(R"({"UaType":10,"Value":1})", "raw", "binary", "ns=0;i=10"), "AACAPw==");
    EXPECT_EQ(encode(R"({"UaType":6,"Value":1})", "raw", "binary", "ns=0;i=852"), "AQAAAA==");
    std::string const range = R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1,"High":2}})";
    std::string const text = encode(range, "raw", "binary", "ns=0;i=884");
    EXPECT_EQ(decode(text, "raw", "binary", range, "ns=0;i=884").first, range);
}

TEST(ValueTextEncoding, ArraysAsRawText) {
    std::string const value = R"({"UaType":6,"Value":[1,2,3]})";
    std::string const binary = encode(value, "raw", "binary");
    std::string bytes;
    ASSERT_TRUE(base64Decode(binary, bytes));
    EXPECT_EQ(bytes, std::string("\x03\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0", 16));
    std::string const xml = encode(value, "raw", "xml");
    EXPECT_EQ(xml, "<ListOfInt32><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32></ListOfInt32>");
    for (auto const& [text, encoding] : {std::pair{binary, "binary"}, std::pair{xml, "xml"}})
        EXPECT_EQ(decode(text, "raw", encoding, R"({"UaType":6,"Value":[0]})").first, value) << encoding;

    // A matrix takes its shape from the current value.
    std::string const matrix = R"({"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]})";
    std::string const text = encode(matrix, "raw", "binary");
    EXPECT_EQ(decode(text, "raw", "binary", matrix).first, matrix);
}

TEST(ValueTextEncoding, StructuresInXml) {
    std::string const range = R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":1,"High":2}})";
    // A raw structure is written as the ExtensionObject that carries it.
    std::string const xml = encode(range, "raw", "xml", "ns=0;i=884");
    EXPECT_EQ(xml, "<ExtensionObject><TypeId><Identifier>i=885</Identifier></TypeId>"
                   "<Body><Range><Low>1</Low><High>2</High></Range></Body></ExtensionObject>");
    std::string const current = R"({"UaType":22,"Value":{"UaTypeId":"i=884","Low":0,"High":0}})";
    auto const decoded = decode("<?xml version=\"1.0\"?>\n" + xml, "raw", "xml", current, "ns=0;i=884");
    EXPECT_EQ(decoded, std::make_pair(range, std::string("ns=0;i=884")));
    // The structure's own element is read as the structure directly.
    EXPECT_EQ(decode("<Range><Low>1</Low><High>2</High></Range>", "raw", "xml", current, "ns=0;i=884"), decoded);
    // A structure inside a Variant travels as an ExtensionObject.
    EXPECT_NE(encode(range, "variant", "xml", "ns=0;i=884").find("<ExtensionObject><TypeId>"), std::string::npos);

    struct Case {
        char const* text;
        bool extensionObject;
    } const cases[] = {
        {"<?xml version=\"1.0\"?>\n<ExtensionObject a=\"1\">", true},
        {"  <ExtensionObject>", true},
        {"<ExtensionObject/>", false},
        {"<ExtensionObjectX>", false},
        {"<ExtensionObject\r>", false},
        {"<?xml version=\"1.0\"", false},
        {"   ", false},
    };
    for (Case const& c : cases) EXPECT_EQ(isExtensionObjectXml(c.text), c.extensionObject) << c.text;
}

TEST(ValueTextEncoding, StandaloneValues) {
    std::string const id = "ns=0;i=6";
    EXPECT_EQ(encode(R"({"Value":5})", "raw", "binary", id, true), "BQAAAA==");
    EXPECT_EQ(decode("BQAAAA==", "raw", "binary", R"({"Value":0})", id, true),
              std::make_pair(std::string(R"({"UaType":6,"Value":5})"), std::string("ns=0;i=6")));
    std::string const matrix = R"({"Value":[1,2,3,4],"Dimensions":[2,2]})";
    std::string const xml = encode(matrix, "raw", "xml", id, true);
    EXPECT_EQ(decode(xml, "raw", "xml", matrix, id, true).first,
              R"({"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]})");
    std::string const list = R"({"Value":[1,2]})";
    EXPECT_EQ(decode(encode(list, "raw", "binary", id, true), "raw", "binary", list, id, true).first,
              R"({"UaType":6,"Value":[1,2]})");

    // Another type than the declared one is refused; an empty array of ExtensionObjects is
    // taken as an empty array of the declared type.
    EXPECT_EQ(thrown([&] { decode("<String>x</String>", "raw", "xml", R"({"Value":""})", "ns=0;i=12", true); }), 0u);
    EXPECT_EQ(thrown([&] { decode("AQ==", "variant", "binary", "{}", id, true); }), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(
        decode("<ListOfExtensionObject></ListOfExtensionObject>", "raw", "xml", R"({"Value":[]})", "ns=0;i=884", true)
            .second,
        "ns=0;i=884");
    std::string const doubleVariant = encode(R"({"UaType":11,"Value":1.5})", "variant", "binary", "ns=0;i=11");
    EXPECT_EQ(thrown([&] { decode(doubleVariant, "raw", "binary", R"({"Value":0})", "ns=0;i=6", true); }),
              UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(thrown([&] {
                  decodeStandaloneText(base64Encode(std::string("\x0b\0\0\0\0\0\0\xf8\x3f", 9)), "variant", "binary",
                                       "ns=0;i=6", "{\"Value\":0}", nullptr);
              }),
              0u);

    for (char const* kind : {"variant", "dataValue"})
        EXPECT_EQ(thrown([&] { encode("{\"Value\":{}}", kind, "json", "ns=0;i=25", true); }),
                  UA_STATUSCODE_BADTYPEMISMATCH)
            << kind;
    EXPECT_EQ(thrown([&] { encode(R"({"Value":5})", "text", "json", id, true); }), UA_STATUSCODE_BADTYPEMISMATCH);
}


// A Copy of a value read from the server gives what a Copy of its JSON form gives, the binary
// kinds as bytes instead of their Base64, XML as the same text.
TEST(ValueTextEncoding, AReadValueEncodesAsItsJsonFormDoes) {
    struct Row {
        char const* json;
        char const* type;
    };
    Row const rows[] = {
        {R"({"UaType":6,"Value":5,"Status":{"Code":1073741824,"Symbol":"Uncertain"}})", "ns=0;i=6"},
        {R"({"UaType":15,"Value":"AAEC/w=="})", "ns=0;i=15"},
        {R"({"UaType":12,"Value":"a \"line\"\n"})", "ns=0;i=12"},
        {R"({"UaType":11,"Value":[0.25,-1,1e300]})", "ns=0;i=11"},
        {R"({"UaType":6,"Value":[1,2,3,4],"Dimensions":[2,2]})", "ns=0;i=6"},
        {R"({"UaType":21,"Value":{"Locale":"de","Text":"Wert <1> & \"2\""},"SourceTimestamp":"2024-03-05T07:08:09.01Z"})",
         "ns=0;i=21"},
        {R"({"UaType":12,"Value":["a","",null,"\u00e9"]})", "ns=0;i=12"},
    };
    for (Row const& row : rows) {
        for (char const* kind : {"raw", "variant", "dataValue"}) {
            SCOPED_TRACE(std::string(row.json) + " " + kind);
            std::string const binary = encode(row.json, kind, "binary", row.type);
            std::string const json = encode(row.json, kind, "json", row.type);
            UA_DataType const* type = dataTypeFromText(row.type, nullptr);
            std::string bytes;
            ASSERT_TRUE(base64Decode(binary, bytes));
            EXPECT_EQ(encodeReadValueBytes(decodeDataValue(row.json, nullptr), kind, "binary", type, 1u << 20), bytes);
            EXPECT_EQ(encodeReadValueBytes(decodeDataValue(row.json, nullptr), kind, "json", type, 1u << 20), json);
            EXPECT_EQ(encodeReadValueBytes(decodeDataValue(row.json, nullptr), kind, "xml", type, 1u << 20),
                      encode(row.json, kind, "xml", row.type));
        }
    }
}

// The XML of a large value is made and checked without the codec's text bounds, up to the
// copy's own limit, and is refused where it would not read back as the value.
TEST(ValueTextEncoding, AReadValueLeavesAsXmlUpToItsLimitAndOnlyWhenItReadsBack) {
    xq::DataValue doubles;
    std::vector<double> numbers(600000);
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<double>(i) / 4;
    doubles.value = xq::Variant(&UA_TYPES[UA_TYPES_DOUBLE], numbers.size());
    std::copy(numbers.begin(), numbers.end(), static_cast<double*>(doubles.value.data()));
    doubles.hasValue = true;
    UA_DataType const* doubleType = &UA_TYPES[UA_TYPES_DOUBLE];
    std::string const xml = encodeReadValueBytes(doubles, "raw", "xml", doubleType, 64u << 20);
    EXPECT_GT(xml.size(), 8u << 20);  // beyond what the codec reads from a paste
    EXPECT_EQ(xml.substr(0, 40), "<ListOfDouble><Double>0</Double><Double>");
    EXPECT_EQ(xml.substr(xml.size() - 15), "</ListOfDouble>");
    EXPECT_EQ(thrown([&] { encodeReadValueBytes(doubles, "raw", "xml", doubleType, xml.size() - 1); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    EXPECT_EQ(encodeReadValueBytes(doubles, "variant", "xml", doubleType, 64u << 20),
              "<Variant><Value>" + xml + "</Value></Variant>");

    // An XmlElement that is not well-formed XML: its XML form would not read back.
    xq::DataValue const broken = decodeDataValue(R"({"UaType":16,"Value":"<a>"})", nullptr);
    for (char const* kind : {"raw", "variant", "dataValue"})
        EXPECT_EQ(thrown([&] { encodeReadValueBytes(broken, kind, "xml", &UA_TYPES[UA_TYPES_XMLELEMENT], 1024); }),
                  UA_STATUSCODE_BADNOTSUPPORTED)
            << kind;
}

// A binary paste is decoded into a value the editor holds up to the editor's own bound: the
// current value and the JSON given back may be larger than the codec's 4 MiB. The editor of a
// value of no node (standalone) holds as much as the editor of a node's value.
TEST(ValueTextEncoding, ABinaryPasteDecodesUpToTheValueEditorsBound) {
    auto const byteStringText = [](std::size_t size, char fill) {
        std::string bytes(4 + size, fill);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((size >> (8 * i)) & 0xff);
        return base64Encode(bytes);
    };
    std::string const current = R"({"UaType":15,"Value":")" + base64Encode(std::string(6u << 20, 'c')) + R"("})";
    struct Row {
        char const* name;
        std::size_t size;
        unsigned status;
    };
    // The largest ByteString whose JSON {"UaType":15,"Value":"<Base64>"} is within the bound.
    std::size_t const largest = (kMaxTypedValueTextBytes - 24) / 4 * 3;
    Row const rows[] = {
        {"20 MiB", 20u << 20, 0},
        {"at the bound", largest, 0},
        // Its JSON, 4/3 of it in Base64, is more than the editor's 32 MiB.
        {"one byte over", largest + 1, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
        {"25 MiB", 25u << 20, UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED},
    };
    for (bool const standalone : {false, true}) {
        for (Row const& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (standalone ? ", standalone" : ""));
            std::string const text = byteStringText(row.size, 'p');
            if (row.status != 0) {
                EXPECT_EQ(thrown([&] { decode(text, "raw", "binary", current, "ns=0;i=15", standalone); }), row.status);
                continue;
            }
            auto const [json, type] = decode(text, "raw", "binary", current, "ns=0;i=15", standalone);
            EXPECT_EQ(type, "ns=0;i=15");
            ASSERT_EQ(json.size(), 22 + (row.size + 2) / 3 * 4 + 2);
            EXPECT_EQ(json, R"({"UaType":15,"Value":")" + base64Encode(std::string(row.size, 'p')) + R"("})");
        }
        // Base64 longer than that of 32 MiB is refused before it is decoded.
        std::string const longest = byteStringText((32u << 20) - 4, 'p');
        EXPECT_EQ(thrown([&] { decode(longest + "AAAA", "raw", "binary", current, "ns=0;i=15", standalone); }),
                  UA_STATUSCODE_BADDECODINGERROR);
    }
    // A standalone array over the codec's 4 MiB of JSON, its current value as large: a
    // Double[1000000] pasted as binary over itself.
    std::size_t const count = 1000000;
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((count >> (8 * i)) & 0xff);
    std::string elements;
    for (std::size_t i = 0; i < count; ++i) {
        double const element = static_cast<double>(i) / 4;
        char raw[sizeof element];
        std::memcpy(raw, &element, sizeof element);  // little-endian, as the binary encoding
        bytes.append(raw, sizeof raw);
        elements += (i == 0 ? "" : ",") + std::to_string(i / 4) + (i % 4 == 1 ? ".25" : i % 4 == 2 ? ".5" : i % 4 == 3 ? ".75" : "");
    }
    ASSERT_GT(elements.size(), kMaxValueTextBytes);
    std::string const array = R"({"Value":[)" + elements + "]}";
    auto const [json, type] = decode(base64Encode(bytes), "raw", "binary", array, "ns=0;i=11", true);
    EXPECT_EQ(type, "ns=0;i=11");
    EXPECT_GT(json.size(), kMaxValueTextBytes);
    xq::Variant const back = decodeValue(json, nullptr, kMaxTypedValueTextBytes);
    ASSERT_TRUE(back.isArray());
    ASSERT_EQ(back.arrayLength(), count);
    auto const* values = static_cast<double const*>(back.data());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < count; ++i) wrong += values[i] != static_cast<double>(i) / 4 ? 1 : 0;
    EXPECT_EQ(wrong, 0u);
}

// A Copy of a value of no node encodes it up to the limit it is given, the bound of a node's
// Copy, from a value JSON as large as the editor holds; the editor's own view keeps 4 MiB.
TEST(ValueTextEncoding, AStandaloneValueEncodesUpToTheGivenLimit) {
    std::string const payload(20u << 20, '\x5a');
    std::string const json = R"({"Value":")" + base64Encode(payload) + R"("})";
    ASSERT_GT(json.size(), kMaxValueTextBytes * 4);
    std::size_t const copyLimit = 64u << 20;
    auto const copy = [&](char const* kind, char const* encoding, std::size_t limit) {
        return encodeValueText(json, kind, encoding, "ns=0;i=15", nullptr, true, limit);
    };
    std::string prefix(4, '\0');
    for (int i = 0; i < 4; ++i) prefix[i] = static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    struct Row {
        char const* kind;
        char const* encoding;
        std::string expected;  // empty: only its size and its bound are checked
    };
    Row const rows[] = {
        {"raw", "binary", base64Encode(prefix + payload)},
        {"raw", "json", '"' + base64Encode(payload) + '"'},
        // A Variant's encoding byte, then the ByteString.
        {"variant", "binary", base64Encode(std::string(1, '\x0f') + prefix + payload)},
        {"dataValue", "binary", ""},
    };
    for (Row const& row : rows) {
        SCOPED_TRACE(std::string(row.kind) + " " + row.encoding);
        EXPECT_EQ(thrown([&] { encodeValueText(json, row.kind, row.encoding, "ns=0;i=15", nullptr, true); }),
                  UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
        std::string const text = copy(row.kind, row.encoding, copyLimit);
        if (!row.expected.empty()) {
            EXPECT_EQ(text, row.expected);
        }
        // The bound is on the encoded bytes, not on their Base64.
        std::string bytes = text;
        if (std::string(row.encoding) == "binary") {
            ASSERT_TRUE(base64Decode(text, bytes));
        }
        std::size_t const size = bytes.size();
        EXPECT_GT(size, payload.size());
        EXPECT_EQ(copy(row.kind, row.encoding, size), text);
        EXPECT_EQ(thrown([&] { copy(row.kind, row.encoding, size - 1); }), UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    }
}

TEST(ValueTextEncoding, AReadValueBeyondTheTextLimitEncodesUpToItsOwnLimit) {
    xq::DataValue value;
    std::string const payload(kMaxValueTextBytes * 4, '\x5a');
    value.value = xq::Variant(xq::ByteString(reinterpret_cast<unsigned char const*>(payload.data()), payload.size()));
    value.hasValue = true;
    UA_DataType const* byteString = &UA_TYPES[UA_TYPES_BYTESTRING];
    std::size_t const size = kMaxValueTextBytes * 4 + 4;
    std::string const bytes = encodeReadValueBytes(value, "raw", "binary", byteString, size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes.substr(0, 5), std::string("\x00\x00\x00\x01\x5a", 5));
    EXPECT_EQ(thrown([&] { encodeReadValueBytes(value, "raw", "binary", byteString, size - 1); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
    // JSON counts its own characters: the Base64 and its quotes.
    EXPECT_EQ(encodeReadValueBytes(value, "raw", "json", byteString, size * 2).size(), (size - 4) / 3 * 4 + 4 + 2);
    EXPECT_EQ(thrown([&] { encodeReadValueBytes(value, "raw", "json", byteString, size); }),
              UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED);
}

TEST(ValueTextEncoding, AReadValueIsRefusedWhereItsJsonFormIs) {
    UA_DataType const* int32 = &UA_TYPES[UA_TYPES_INT32];
    xq::DataValue const five = decodeDataValue(R"({"UaType":6,"Value":5})", nullptr);
    xq::DataValue const none = decodeDataValue("{}", nullptr);
    struct Row {
        xq::DataValue const& value;
        char const* kind;
        char const* encoding;
        UA_DataType const* type;
        unsigned status;
    };
    Row const rows[] = {
        // Raw bytes carry no type: an Int32 does not leave as the bytes of a Float.
        {five, "raw", "binary", &UA_TYPES[UA_TYPES_FLOAT], UA_STATUSCODE_BADTYPEMISMATCH},
        // Raw XML names its type, but a paste reads it as the data type: refused as the page's is.
        {five, "raw", "xml", &UA_TYPES[UA_TYPES_FLOAT], UA_STATUSCODE_BADNOTSUPPORTED},
        {none, "raw", "xml", int32, UA_STATUSCODE_BADNODATA},
        {five, "raw", "text", int32, UA_STATUSCODE_BADENCODINGERROR},
        {five, "value", "json", int32, UA_STATUSCODE_BADINVALIDARGUMENT},
        {none, "raw", "binary", int32, UA_STATUSCODE_BADNODATA},
        {none, "variant", "json", int32, UA_STATUSCODE_BADNODATA},
    };
    for (Row const& row : rows) {
        EXPECT_EQ(thrown([&] { encodeReadValueBytes(row.value, row.kind, row.encoding, row.type, 1024); }), row.status)
            << row.kind << " " << row.encoding;
    }
    // A DataValue without a value still has a form.
    EXPECT_EQ(encodeReadValueBytes(none, "dataValue", "json", int32, 1024), encode("{}", "dataValue", "json"));
}

}  // namespace
}  // namespace xq::torvan::datatype
