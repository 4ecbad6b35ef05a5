/*
 * Checks the XML form of OPC UA values in both directions with GoogleTest. Most cases go through
 * roundTrip, which encodes a value, decodes the text into a new value, compares the two and hands
 * the text back. The first test collects such texts and gives them to expectValid, which runs
 * xmllint on them against the standard schema. Later tests compare exact text, feed the decoder
 * malformed or foreign documents, and expect a status code where a conversion must be refused.
 * Test values live on the stack or in literals, so only what the decoder fills gets freed.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <open62541/nodeids.h>
#include <open62541/types.h>
#include <unistd.h>

#include "datatype/ua_json_encoder.hpp"
#include "datatype/xml_value_decoder.hpp"
#include "datatype/xml_value_encoder.hpp"
#include "test_types.hpp"
#include "thrown_status.hpp"

namespace xq::torvan::datatype {
namespace {

using testing::thrown;

// Encodes, decodes and compares: the XML form must carry the value unchanged.
std::string roundTrip(void const* value, UA_DataType const* type) {
    std::string const xml = XmlValueEncoder().encode(value, type);
    // UA_new returns a zeroed value on the heap, which the decoder fills; UA_delete below frees
    // its members along with it.
    void* back = UA_new(type);
    // The text names the type of an ExtensionObject body only by id, so the decoder is given the
    // custom type table as well. The encoder has the type description at hand.
    XmlValueDecoder(testing::customTypes()).decode(xml, back, type);
    EXPECT_EQ(UA_order(value, back, type), UA_ORDER_EQ) << xml;
    // A second comparison through the JSON encoder shows both values as readable text when they
    // differ. Both checks are EXPECT, so a mismatch still reaches the UA_delete.
    EXPECT_EQ(UaJsonEncoder().encode(back, type), UaJsonEncoder().encode(value, type)) << xml;
    UA_delete(back, type);
    return xml;
}

// The texts as elements of the Types.xsd namespace, validated by xmllint against the schema.
void expectValid(std::vector<std::string> const& fragments) {
    std::string const schema = XQ_REFERENCE_NODESETS_DIR "/Opc.Ua.Types.xsd";
    // GTEST_SKIP returns from this helper, which therefore has to be void. The test is reported as
    // skipped, though the round trips done before the call have already been checked.
    if (!std::filesystem::exists(schema) || std::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "schema or xmllint not available";
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    auto const dir = std::filesystem::temp_directory_path() / ("xq-xml-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    int index = 0;
    for (std::string const& fragment : fragments) {
        std::string doc = fragment;
        // Finds the end of the root element's name, starting at 1 to step over the opening
        // bracket. In <Int32>5</Int32> that is index 6, so the namespace goes in right after
        // Int32. Child elements without a prefix inherit it.
        std::size_t const end = doc.find_first_of(" />", 1);
        doc.insert(end, " xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\"");
        auto const file = dir / (std::to_string(index++) + ".xml");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before xmllint opens it.
        std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" << doc;
        // Error output goes to one file that each run overwrites, so the message read back below
        // belongs to the current document.
        std::string const command =
            "xmllint --noout --schema " + schema + " " + file.string() + " 2>" + (dir / "err.txt").string();
        int const rc = std::system(command.c_str());
        std::ifstream errors(dir / "err.txt");
        std::string message((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        EXPECT_EQ(rc, 0) << doc << "\n" << message;
    }
    std::filesystem::remove_all(dir);
}

TEST(XmlValue, VariantsOfEveryBuiltInTypeRoundTripAndValidate) {
    UA_Boolean b = true;
    UA_SByte sb = -5;
    // The largest UInt64 is beyond the 53 bits a double holds exactly, so a detour through
    // floating point would change it.
    UA_UInt64 u64 = std::numeric_limits<UA_UInt64>::max();
    UA_Float f = -std::numeric_limits<float>::infinity();
    // 0.1 has no exact binary form; the text needs enough digits to read back as the same double.
    UA_Double d = 0.1;
    // Holds markup characters and a carriage return. XML parsers turn a literal CR LF into a
    // single LF, so the CR survives only if it is written as a character reference.
    UA_String s = UA_STRING_STATIC("a<b>&c\r\n");
    // DateTime counts steps of 100 ns, so this is 500 ns past the Unix epoch and is lost if the
    // fraction is cut at microseconds.
    UA_DateTime dt = UA_DATETIME_UNIX_EPOCH + 5;
    UA_Guid g = {0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    UA_ByteString bs = UA_STRING_STATIC("\x01\x02");
    UA_XmlElement xml = UA_STRING_STATIC("<a x=\"1\">t</a>");
    UA_NodeId nid = UA_NODEID_STRING(2, const_cast<char*>("Tank"));
    UA_ExpandedNodeId enid = UA_EXPANDEDNODEID_NUMERIC(0, 85);
    UA_StatusCode sc = UA_STATUSCODE_BADTIMEOUT;
    UA_QualifiedName qn = UA_QUALIFIEDNAME(2, const_cast<char*>("Temp"));
    UA_LocalizedText lt = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("Hello"));
    UA_Range range = {1, 2};
    UA_NodeClass nc = UA_NODECLASS_VARIABLE;
    UA_Int32 ints[] = {1, 2, 3, 4, 5, 6};

    struct Case {
        void const* value;
        std::size_t type;
    } const cases[] = {
        {&b, UA_TYPES_BOOLEAN},      {&sb, UA_TYPES_SBYTE},         {&u64, UA_TYPES_UINT64},
        {&f, UA_TYPES_FLOAT},        {&d, UA_TYPES_DOUBLE},         {&s, UA_TYPES_STRING},
        {&dt, UA_TYPES_DATETIME},    {&g, UA_TYPES_GUID},           {&bs, UA_TYPES_BYTESTRING},
        {&xml, UA_TYPES_XMLELEMENT}, {&nid, UA_TYPES_NODEID},       {&enid, UA_TYPES_EXPANDEDNODEID},
        {&sc, UA_TYPES_STATUSCODE},  {&qn, UA_TYPES_QUALIFIEDNAME}, {&lt, UA_TYPES_LOCALIZEDTEXT},
        {&range, UA_TYPES_RANGE},
    };
    std::vector<std::string> documents;
    for (Case const& c : cases) {
        SCOPED_TRACE(UA_TYPES[c.type].typeName);
        std::string const bare = roundTrip(c.value, &UA_TYPES[c.type]);
        if (c.type != UA_TYPES_XMLELEMENT) documents.push_back(bare);  // the schema has no global XmlElement
        UA_Variant v;
        // The variant only points at the value. It must not be cleared, because that would free
        // stack memory.
        UA_Variant_setScalar(&v, const_cast<void*>(c.value), &UA_TYPES[c.type]);
        documents.push_back(roundTrip(&v, &UA_TYPES[UA_TYPES_VARIANT]));
    }
    // An enumeration is written as its name, an underscore and its number, here 2 for Variable.
    EXPECT_EQ(XmlValueEncoder().encode(&nc, &UA_TYPES[UA_TYPES_NODECLASS]), "<NodeClass>Variable_2</NodeClass>");
    documents.push_back(roundTrip(&nc, &UA_TYPES[UA_TYPES_NODECLASS]));

    UA_Variant array;
    UA_Variant_setArray(&array, ints, 6, &UA_TYPES[UA_TYPES_INT32]);
    std::string const list = roundTrip(&array, &UA_TYPES[UA_TYPES_VARIANT]);
    EXPECT_EQ(list, "<Variant><Value><ListOfInt32><Int32>1</Int32><Int32>2</Int32><Int32>3</Int32><Int32>4</Int32>"
                    "<Int32>5</Int32><Int32>6</Int32></ListOfInt32></Value></Variant>");
    documents.push_back(list);
    // The same six numbers now form a 3 by 2 matrix. The product of the dimensions has to equal
    // the array length.
    UA_UInt32 dims[] = {3, 2};
    array.arrayDimensions = dims;
    array.arrayDimensionsSize = 2;
    documents.push_back(roundTrip(&array, &UA_TYPES[UA_TYPES_VARIANT]));

    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_Variant_setScalar(&dv.value, &range, &UA_TYPES[UA_TYPES_RANGE]);
    // The flags decide which members of a DataValue count. Server picoseconds are set here without
    // a server timestamp, and that combination has to survive too.
    dv.hasValue = dv.hasStatus = dv.hasSourceTimestamp = dv.hasServerPicoseconds = true;
    dv.status = UA_STATUSCODE_UNCERTAIN;
    dv.sourceTimestamp = dt;
    dv.serverPicoseconds = 7;
    documents.push_back(roundTrip(&dv, &UA_TYPES[UA_TYPES_DATAVALUE]));

    // A standard structure with an array field, a node id and a localized text.
    UA_Argument argument;
    UA_Argument_init(&argument);
    argument.name = UA_STRING_STATIC("Speed");
    argument.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_DOUBLE);
    argument.valueRank = 1;
    UA_UInt32 argumentDims[] = {4};
    argument.arrayDimensions = argumentDims;
    argument.arrayDimensionsSize = 1;
    argument.description = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>("Target"));
    std::string const argumentXml = roundTrip(&argument, &UA_TYPES[UA_TYPES_ARGUMENT]);
    // Items of an array field are named after their type, inside an element named after the field.
    EXPECT_NE(argumentXml.find("<ArrayDimensions><UInt32>4</UInt32></ArrayDimensions>"), std::string::npos);
    documents.push_back(argumentXml);
    UA_Variant arguments;
    UA_Variant_setArray(&arguments, &argument, 1, &UA_TYPES[UA_TYPES_ARGUMENT]);
    // This text is only encoded and validated against the schema; it is not decoded and compared.
    documents.push_back(XmlValueEncoder().encode(&arguments, &UA_TYPES[UA_TYPES_VARIANT]));

    // A null string has length 0 and no data, and must still give a document the schema accepts.
    UA_String nullString = UA_STRING_NULL;
    documents.push_back(roundTrip(&nullString, &UA_TYPES[UA_TYPES_STRING]));
    expectValid(documents);
}

TEST(XmlValue, StructuresWithOptionalFieldsAndUnions) {
    UA_DataType const* types = testing::types();
    UA_String note = UA_STRING_STATIC("n");
    UA_UInt16 tags[] = {4};
    // The optional note is held by pointer, and the tags as a length followed by a pointer.
    testing::Optionals all{1, &note, 1, tags};
    EXPECT_EQ(roundTrip(&all, &types[testing::kOptionals]),
              "<Optionals><Id>1</Id><Note>n</Note><Tags><UInt16>4</UInt16></Tags></Optionals>");
    // Absent optional fields leave no element behind, not even an empty one, so only Id remains.
    testing::Optionals none{2, nullptr, 0, nullptr};
    EXPECT_EQ(roundTrip(&none, &types[testing::kOptionals]), "<Optionals><Id>2</Id></Optionals>");

    // Zeroing sets the switch field to 0, meaning no member is chosen. The second choice stays
    // that way and is written as its SwitchField alone.
    testing::Choice choices[2] = {};
    choices[0].switchField = 2;
    choices[0].fields.text = UA_STRING_STATIC("t");
    testing::Outer outer{};
    outer.choices = choices;
    outer.choicesSize = 2;
    // The extension object keeps a pointer to the structure above, so that has to outlive its use
    // here.
    UA_ExtensionObject_setValue(&outer.any, &all, &types[testing::kOptionals]);
    std::string const xml = roundTrip(&outer, &types[testing::kOuter]);
    EXPECT_NE(xml.find("<Choices><Choice><SwitchField>2</SwitchField><Text>t</Text></Choice>"
                       "<Choice><SwitchField>0</SwitchField></Choice></Choices>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Any><TypeId><Identifier>ns=2;i=5001</Identifier></TypeId><Body><Optionals>"),
              std::string::npos)
        << xml;

    // Arrays of structures inside a Variant travel as ExtensionObjects and stay ExtensionObjects.
    UA_Variant v;
    UA_Variant_setScalar(&v, &outer, &types[testing::kOuter]);
    roundTrip(&v, &UA_TYPES[UA_TYPES_VARIANT]);
}

TEST(XmlValue, ExtensionObjectBodiesOfUnknownTypesStayEncoded) {
    UA_ExtensionObject eo;
    UA_ExtensionObject_init(&eo);
    // The encoding tells whether the body is taken as bytes or as XML. The same object serves both
    // cases, with only the encoding and body replaced.
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    eo.content.encoded.typeId = UA_NODEID_NUMERIC(5, 1);
    eo.content.encoded.body = UA_STRING_STATIC("\x09");
    roundTrip(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    eo.encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
    // The body is a whole element with its own default namespace. Since roundTrip compares bodies,
    // it has to come back unchanged.
    eo.content.encoded.body = UA_STRING_STATIC("<Thing xmlns=\"urn:x\"><A>1</A></Thing>");
    roundTrip(&eo, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);

    // A known type named by its XML encoding id, with the body in binary, decodes to the type.
    UA_ExtensionObject back;
    UA_ExtensionObject_init(&back);
    XmlValueDecoder().decode("<ExtensionObject><TypeId><Identifier>i=885</Identifier></TypeId><Body><ByteString>"
                             "AAAAAAAA8D8AAAAAAAAAQA==</ByteString></Body></ExtensionObject>",
                             &back, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    // ASSERT ends the test on a wrong type, so the cast below never reads the data as something it
    // is not.
    ASSERT_EQ(back.content.decoded.type, &UA_TYPES[UA_TYPES_RANGE]);
    EXPECT_EQ(static_cast<UA_Range*>(back.content.decoded.data)->high, 2.0);
    UA_ExtensionObject_clear(&back);
}

TEST(XmlValue, MalformedOrMismatchedTextIsRefused) {
    struct Case {
        char const* xml;
        std::size_t type;
    } const cases[] = {
        {"<Int32>5</Int32>", UA_TYPES_STRING},
        {"<Int32>5", UA_TYPES_INT32},
        {"<Int32>5</Int3>", UA_TYPES_INT32},
        {"<Int32>x</Int32>", UA_TYPES_INT32},
        {"<Byte>256</Byte>", UA_TYPES_BYTE},
        {"<!DOCTYPE x [<!ENTITY a \"b\">]><Int32>&a;</Int32>", UA_TYPES_INT32},
        {"<Variant><Value><ListOfInt32><String>1</String></ListOfInt32></Value></Variant>", UA_TYPES_VARIANT},
        {"<Variant><Value><Matrix><Dimensions><UInt32>2</UInt32><UInt32>2</UInt32></Dimensions>"
         "<Value><Int32>1</Int32></Value></Matrix></Value></Variant>",
         UA_TYPES_VARIANT},
        // Numbers too large for their field, which the stack's parser wraps to another id.
        {"<NodeId><Identifier>i=4294967297</Identifier></NodeId>", UA_TYPES_NODEID},
        {"<ExpandedNodeId><Identifier>ns=65536;i=1</Identifier></ExpandedNodeId>", UA_TYPES_EXPANDEDNODEID},
    };
    // Each text breaks one rule. Byte ends at 255, so 256 is out; dimensions 2 and 2 call for four
    // elements but one is given; 4294967297 is 2^32 + 1 and would wrap to 1, as 65536 would wrap
    // to namespace 0.
    for (Case const& c : cases) {
        void* p = UA_new(&UA_TYPES[c.type]);
        EXPECT_EQ(thrown([&] { XmlValueDecoder().decode(c.xml, p, &UA_TYPES[c.type]); }),
                  UA_STATUSCODE_BADDECODINGERROR)
            << c.xml;
        // The value is freed after the decoder has thrown, so whatever a failed decode leaves in
        // it must still be fit to delete.
        UA_delete(p, &UA_TYPES[c.type]);
    }
    // XML 1.0 cannot hold the character U+0001, not even as a character reference, so the encoder
    // has to refuse the string.
    UA_String control = UA_STRING_STATIC("a\x01");
    EXPECT_EQ(thrown([&] { XmlValueEncoder().encode(&control, &UA_TYPES[UA_TYPES_STRING]); }),
              UA_STATUSCODE_BADENCODINGERROR);
}

TEST(XmlValue, ReadsWhatOtherWritersProduce) {
    // Namespace prefixes, an XML declaration, comments, CDATA and entities.
    UA_Variant v;
    UA_Variant_init(&v);
    // The string arrives in three pieces that must be joined: the CDATA gives a<b, the entity
    // gives &, and the reference to hex 41 gives A.
    XmlValueDecoder().decode(
        "<?xml version=\"1.0\"?>\n<!-- c --><ua:Variant xmlns:ua=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">"
        "<ua:Value><ua:String><![CDATA[a<b]]>&amp;&#x41;</ua:String></ua:Value></ua:Variant>",
        &v, &UA_TYPES[UA_TYPES_VARIANT]);
    ASSERT_EQ(v.type, &UA_TYPES[UA_TYPES_STRING]);
    auto const* s = static_cast<UA_String const*>(v.data);
    // A UA_String has no terminating zero, so the length has to be passed along.
    EXPECT_EQ(std::string(reinterpret_cast<char const*>(s->data), s->length), "a<b&A");
    UA_Variant_clear(&v);
}

}  // namespace
}  // namespace xq::torvan::datatype
