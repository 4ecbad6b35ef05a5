// The NodeSet2 writer and file saving on small hand-made models: exact text where the format
// is fixed, the side rule for references between namespaces, and the faults that would make a
// file invalid or lose data.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include <xq/types/status_code_exception.hpp>

#include "crawl_test_support.hpp"
#include "model-export/information_model.hpp"

namespace xq::torvan::model_export {
namespace {

// The text carries no ns= part: the namespace comes from the URI alone, so "urn:a" with "s=Pump"
// is written as ns=1;s=Pump in a file where urn:a is the first URI.
ModelNodeId id(std::string uri, char const* text) { return ModelNodeId(std::move(uri), xq::NodeId(text)); }

// Builds a UTC time from calendar fields through open62541's own conversion. The zeroed struct
// leaves microseconds and nanoseconds at 0.
xq::DateTime at(int year, int month, int day, int hour, int minute, int second, int milli) {
    UA_DateTimeStruct s{};
    s.year = static_cast<UA_Int16>(year);
    s.month = static_cast<UA_UInt16>(month);
    s.day = static_cast<UA_UInt16>(day);
    s.hour = static_cast<UA_UInt16>(hour);
    s.min = static_cast<UA_UInt16>(minute);
    s.sec = static_cast<UA_UInt16>(second);
    s.milliSec = static_cast<UA_UInt16>(milli);
    return xq::DateTime(UA_DateTime_fromStruct(s));
}

// Makes a type of the OPC UA namespace without a supertype. A test that depends on where the type
// stands in the hierarchy sets the supertype itself afterwards.
ModelType ns0Type(std::uint32_t numeric, char const* name) {
    ModelType t;
    t.id = ModelNodeId::ns0(numeric);
    t.browseNameNamespaceUri = kOpcUaNamespaceUri;
    t.browseName = name;
    return t;
}

// Puts the browse name into the node's own namespace. The URI is read from n.id because identity
// has already been moved from at that point. No display name is set, and the writer then uses the
// browse name, as <DisplayName>Pump</DisplayName> in the exact test shows.
ModelNode node(ModelNodeId identity, UA_NodeClass nodeClass, std::string name) {
    ModelNode n;
    n.id = std::move(identity);
    n.nodeClass = nodeClass;
    n.browseNameNamespaceUri = n.id.namespaceUri;
    n.browseName = std::move(name);
    return n;
}

// The smallest model the writer tests share: one object in urn:a, placed under the Objects folder
// (i=85) and typed as BaseObjectType (i=58). Tests take a fresh copy and change or add nodes;
// those that use nodes[0] rely on the pump being the first.
InformationModel pumpModel() {
    InformationModel model;
    model.namespaces = {{kOpcUaNamespaceUri, "", xq::DateTime(0)}, {"urn:a", "1.0", xq::DateTime(0)}};
    model.types = {ns0Type(35, "Organizes"), ns0Type(40, "HasTypeDefinition"), ns0Type(33, "HierarchicalReferences"),
                   ns0Type(47, "HasComponent"), ns0Type(34, "HasChild")};
    // The indexes follow the order of the list above: Organizes and HasChild go under
    // HierarchicalReferences, HasComponent under HasChild. Inserting a type into the list shifts
    // them.
    model.types[0].supertype = ModelNodeId::ns0(33);
    model.types[3].supertype = ModelNodeId::ns0(34);
    model.types[4].supertype = ModelNodeId::ns0(33);
    ModelNode pump = node(id("urn:a", "s=Pump"), UA_NODECLASS_OBJECT, "Pump");
    // false marks an inverse reference: the Objects folder organizes the pump, and the pump holds
    // the link because the folder itself is not among the nodes.
    pump.references.push_back({ModelNodeId::ns0(35), ModelNodeId::ns0(85), false});
    pump.references.push_back({detail::hasTypeDefinition, ModelNodeId::ns0(58), true});
    model.nodes.push_back(std::move(pump));
    return model;
}

TEST(NodeSetWriter, WritesASmallModelExactly) {
    // The 900 milliseconds are cut off, not rounded up: LastModified ends in 06:07:08Z.
    auto const documents = pumpModel().toNodeSets(at(2024, 3, 5, 6, 7, 8, 900));
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].fileName, "a.NodeSet2.xml");
    EXPECT_TRUE(documents[0].warnings.empty());
    // The text pins several choices of the writer. Only reference types in use get an alias, so
    // HasComponent and HasChild are missing. HasTypeDefinition comes before Organizes although the
    // model holds them the other way round. An empty version and a zero publication date produce
    // no attribute.
    EXPECT_EQ(documents[0].xml, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                "<UANodeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" LastModified=\"2024-03-05T06:07:08Z\" "
                                "xmlns=\"http://opcfoundation.org/UA/2011/03/UANodeSet.xsd\">\n"
                                "  <NamespaceUris>\n"
                                "    <Uri>urn:a</Uri>\n"
                                "  </NamespaceUris>\n"
                                "  <Models>\n"
                                "    <Model ModelUri=\"urn:a\" Version=\"1.0\">\n"
                                "      <RequiredModel ModelUri=\"http://opcfoundation.org/UA/\" />\n"
                                "    </Model>\n"
                                "  </Models>\n"
                                "  <Aliases>\n"
                                "    <Alias Alias=\"Organizes\">i=35</Alias>\n"
                                "    <Alias Alias=\"HasTypeDefinition\">i=40</Alias>\n"
                                "  </Aliases>\n"
                                "  <UAObject NodeId=\"ns=1;s=Pump\" BrowseName=\"1:Pump\">\n"
                                "    <DisplayName>Pump</DisplayName>\n"
                                "    <References>\n"
                                "      <Reference ReferenceType=\"HasTypeDefinition\">i=58</Reference>\n"
                                "      <Reference ReferenceType=\"Organizes\" IsForward=\"false\">i=85</Reference>\n"
                                "    </References>\n"
                                "  </UAObject>\n"
                                "</UANodeSet>\n");
    // The schema check runs only where a schema file is found; the exact comparison above does not
    // depend on it. An empty result means the document is valid.
    if (!test::nodeSetSchemaPath().empty()) {
        EXPECT_EQ(test::validateWithSchema(documents[0].xml, "pump.xml"), "");
    }
}

TEST(NodeSetWriter, FileNamesFromNamespaceUris) {
    struct Case {
        char const* uri;
        char const* base;
    };
    // The last non-empty part between colons or slashes gives the name, in lower case with
    // underscores between words. A run of capitals stays together up to the capital that starts
    // the next word, so PLCOpen becomes plc_open. A name starting with a digit gets the prefix
    // ns_, and a URI with no usable part becomes "namespace".
    for (auto const& c :
         {Case{"urn:x:3DPrinter", "ns_3_d_printer"}, Case{"urn:x:PLCOpen", "plc_open"},
          Case{"urn:x:my-model b", "my_model_b"}, Case{"urn:::", "namespace"}, Case{"Factory/Line1", "line1"},
          Case{"http://opcfoundation.org/UA/DI/", "di"}, Case{"", "namespace"}})
        EXPECT_EQ(detail::nodeSetBaseName(c.uri), c.base) << c.uri;

    // Both URIs end in Model and so give the same base name; the second document gets _2 so that
    // one file does not overwrite the other. The equal identifiers i=1 do not clash, as the URI is
    // part of the node's identity.
    InformationModel model;
    for (auto uri : {"urn:a:Model", "urn:b:Model"})
        model.nodes.push_back(node(id(uri, "i=1"), UA_NODECLASS_OBJECT, "X"));
    auto const documents = model.toNodeSets(xq::DateTime(0));
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[0].fileName, "model.NodeSet2.xml");
    EXPECT_EQ(documents[1].fileName, "model_2.NodeSet2.xml");
}

TEST(NodeSetWriter, EscapesTextsAndRejectsBytesXmlCannotCarry) {
    InformationModel model = pumpModel();
    model.nodes[0].description = xq::String("a\r\nb & <c> \"d\"");
    // The browse name ends up in an attribute, where an XML parser turns a plain tab or line feed
    // into a space. They have to be written as &#9; and &#10; to come back unchanged.
    model.nodes[0].browseName = "tab\there\nline";
    std::string const xml = model.toNodeSets(xq::DateTime(0))[0].xml;
    // A carriage return in element text would come back as a line feed.
    EXPECT_NE(xml.find("<Description>a&#13;\nb &amp; &lt;c&gt; \"d\"</Description>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("BrowseName=\"1:tab&#9;here&#10;line\""), std::string::npos);

    // Each offset is that of the first byte of the bad sequence, counted from 0. The cases are a
    // control character, a two-byte sequence cut short after "ok", an encoded surrogate (U+D800),
    // an overlong form of the slash, and U+FFFF, which is well-formed UTF-8 but no XML character.
    for (auto const& [text, offset] : {std::pair<std::string, int>{"\x01", 0},
                                       {"ok\xC3", 2},
                                       {"a\xED\xA0\x80", 1},
                                       {"\xC0\xAF", 0},
                                       {"x\xEF\xBF\xBF", 1}}) {
        InformationModel bad = pumpModel();
        bad.nodes[0].displayName = xq::String(text);
        try {
            (void)bad.toNodeSets(xq::DateTime(0));
            // Reached only when the writer lets the text through; the test then reports the offset
            // of the case and goes on with the next one.
            ADD_FAILURE() << "accepted " << offset;
        } catch (xq::StatusCodeException const& e) {
            EXPECT_EQ(e.code(), UA_STATUSCODE_BADENCODINGERROR);
            EXPECT_EQ(e.message(), "byte " + std::to_string(offset) + " of a text is not valid in XML");
        }
    }
}

TEST(NodeSetWriter, NumbersAreValidXsdDoublesInEveryLocale) {
    struct Case {
        double interval;
        char const* expected;  // null: no attribute
    };
    // Under a comma locale a printf-style writer would give "100,5".
    char const* const commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"};
    // setlocale returns a pointer into storage that a later call may overwrite, so the name is
    // copied before the locale changes.
    std::string const previous = std::setlocale(LC_ALL, nullptr);
    char const* chosen = nullptr;
    // Takes the first locale installed on the machine. C.UTF-8 stands last as a fallback and has a
    // decimal point, so with it the comma case is not exercised and the probe below is skipped.
    for (char const* locale : commaLocales)
        if (std::setlocale(LC_ALL, locale) != nullptr) {
            chosen = locale;
            break;
        }
    // Checks that printf really writes a comma now; without this the cases below could pass
    // without having met the problem they are about.
    if (chosen != nullptr && std::string(chosen) != "C.UTF-8") {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 100.5);
        EXPECT_STREQ(probe, "100,5") << "the comma locale is not in effect";
    }
    // Seventeen significant digits bring a double back exactly: 0.1 needs them all and shows as
    // 0.10000000000000001, while 100.5 is exact in binary and stays short. NaN, both infinities
    // and 0 give no attribute at all.
    for (Case const c : {Case{100.5, "100.5"}, Case{0.1, "0.10000000000000001"}, Case{1e300, "1.0000000000000001e+300"},
                         Case{std::numeric_limits<double>::quiet_NaN(), nullptr},
                         Case{std::numeric_limits<double>::infinity(), nullptr},
                         Case{-std::numeric_limits<double>::infinity(), nullptr}, Case{0.0, nullptr}}) {
        InformationModel model = pumpModel();
        ModelNode v = node(id("urn:a", "i=7"), UA_NODECLASS_VARIABLE, "V");
        v.minimumSamplingInterval = c.interval;
        v.references.push_back({detail::hasTypeDefinition, ModelNodeId::ns0(63), true});
        model.nodes.push_back(std::move(v));
        std::string const xml = model.toNodeSets(xq::DateTime(0))[0].xml;
        if (c.expected) {
            EXPECT_NE(xml.find(std::string("MinimumSamplingInterval=\"") + c.expected + "\""), std::string::npos)
                << xml;
        } else {
            EXPECT_EQ(xml.find("MinimumSamplingInterval"), std::string::npos) << c.interval;
        }
    }
    // The locale belongs to the whole process, so tests that run later would otherwise format
    // their numbers with a comma.
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(NodeSetWriter, ANodeOfAnUnknownClassIsLeftOutWithAWarning) {
    InformationModel model = pumpModel();
    // Node classes are single bits (Object 1, Variable 2, Method 4), so 3 is the value of none of
    // them.
    model.nodes.push_back(node(id("urn:a", "i=9"), static_cast<UA_NodeClass>(3), "Odd"));
    auto const documents = model.toNodeSets(xq::DateTime(0));
    // The trailing space matters: "UANode " would match an element written without a class name,
    // but not the root element UANodeSet.
    EXPECT_EQ(documents[0].xml.find("UANode "), std::string::npos);
    EXPECT_EQ(documents[0].xml.find("Odd"), std::string::npos);
    ASSERT_EQ(documents[0].warnings.size(), 1u);
    EXPECT_EQ(documents[0].warnings[0], "nsu=urn:a;i=9: node class 3 is unknown; the node is left out");
    // Leaving the node out must still give a document the schema accepts.
    if (!test::nodeSetSchemaPath().empty()) {
        EXPECT_EQ(test::validateWithSchema(documents[0].xml, "odd.xml"), "");
    }
}

TEST(NodeSetWriter, ValuesKeepTheirTextAndBadOnesAreLeftOutWithAWarning) {
    InformationModel model = pumpModel();
    ModelNode text = node(id("urn:a", "i=10"), UA_NODECLASS_VARIABLE, "Text");
    text.value = xq::Variant("12345-06-07T08:09:10Z");
    ModelNode early = node(id("urn:a", "i=11"), UA_NODECLASS_VARIABLE, "Early");
    // A DateTime counts from 1601-01-01, so 0 is that day; the file is expected to hold
    // 0001-01-01T00:00:00Z, the lower limit of the format, instead.
    early.value = xq::Variant(xq::DateTime(0));
    ModelNode opaque = node(id("urn:a", "i=12"), UA_NODECLASS_VARIABLE, "Opaque");
    // The variant creates and owns an empty ExtensionObject, which the next lines fill in place.
    // The body is allocated on the heap because it is freed together with the variant.
    opaque.value = xq::Variant(&UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    auto* eo = static_cast<UA_ExtensionObject*>(opaque.value.data());
    eo->encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    // No type in the model describes this id, so the writer cannot turn the two body bytes into
    // fields.
    eo->content.encoded.typeId = UA_NODEID_NUMERIC(1, 77);
    eo->content.encoded.body = UA_BYTESTRING_ALLOC("xx");
    // Moving empties the three local nodes; from here on they are reached through the model only.
    for (auto* n : {&text, &early, &opaque}) {
        n->references.push_back({detail::hasTypeDefinition, ModelNodeId::ns0(63), true});
        model.nodes.push_back(std::move(*n));
    }
    auto const documents = model.toNodeSets(xq::DateTime(0));
    std::string const& xml = documents[0].xml;
    // Only DateTime fields get the year limits; a text that looks like a date keeps its bytes.
    EXPECT_NE(
        xml.find("<String xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">12345-06-07T08:09:10Z</String>"),
        std::string::npos);
    EXPECT_NE(
        xml.find("<DateTime xmlns=\"http://opcfoundation.org/UA/2008/02/Types.xsd\">0001-01-01T00:00:00Z</DateTime>"),
        std::string::npos);
    // One warning for three values: the early date is adjusted silently, and only the opaque
    // structure loses its value.
    ASSERT_EQ(documents[0].warnings.size(), 1u);
    EXPECT_EQ(
        documents[0].warnings[0],
        "nsu=urn:a;i=12: Value left out (a structure of an unknown DataType cannot be written: BadEncodingError)");
}

TEST(NodeSetWriter, ReferencesBetweenNamespacesAreWrittenOnOneSide) {
    InformationModel model;
    model.namespaces = {
        {kOpcUaNamespaceUri, "", xq::DateTime(0)}, {"urn:a", "", xq::DateTime(0)}, {"urn:b", "", xq::DateTime(0)}};
    // The supertypes decide which rule applies: Organizes falls under HierarchicalReferences,
    // GeneratesEvent under NonHierarchicalReferences.
    model.types = {ns0Type(35, "Organizes"), ns0Type(33, "HierarchicalReferences"), ns0Type(41, "GeneratesEvent"),
                   ns0Type(32, "NonHierarchicalReferences")};
    model.types[0].supertype = ModelNodeId::ns0(33);
    model.types[2].supertype = ModelNodeId::ns0(32);
    ModelNode a = node(id("urn:a", "i=1"), UA_NODECLASS_OBJECT, "A");
    ModelNode b = node(id("urn:b", "i=1"), UA_NODECLASS_OBJECT, "B");
    for (auto* n : {&a, &b}) n->references.push_back({detail::hasTypeDefinition, ModelNodeId::ns0(58), true});
    // Each link is given twice, forward on A and inverse on B, as a crawl that visits both ends
    // finds it. The writer has to keep one of the two.
    a.references.push_back({ModelNodeId::ns0(35), b.id, true});
    b.references.push_back({ModelNodeId::ns0(35), a.id, false});
    a.references.push_back({ModelNodeId::ns0(41), b.id, true});
    b.references.push_back({ModelNodeId::ns0(41), a.id, false});
    a.references.push_back({ModelNodeId::ns0(41), id("urn:b", "i=99"), true});  // not crawled
    // The same missing target a second time: the warning counts references, not distinct targets,
    // and so says 2.
    a.references.push_back({ModelNodeId::ns0(41), id("urn:b", "i=99"), true});
    model.nodes.push_back(std::move(a));
    model.nodes.push_back(std::move(b));
    auto const documents = model.toNodeSets(xq::DateTime(0));
    ASSERT_EQ(documents.size(), 2u);
    // Hierarchical: on the child's side only. Non-hierarchical between independent
    // namespaces: where the child hangs, as the inverse reference.
    EXPECT_EQ(documents[0].xml.find("\"Organizes\""), std::string::npos);
    // Each file numbers its own namespace as 1. In the file of urn:b the URI urn:a is therefore
    // ns=2, and ns=2;i=1 is node A.
    EXPECT_NE(documents[1].xml.find("<Reference ReferenceType=\"Organizes\" IsForward=\"false\">ns=2;i=1</Reference>"),
              std::string::npos);
    EXPECT_NE(
        documents[1].xml.find("<Reference ReferenceType=\"GeneratesEvent\" IsForward=\"false\">ns=2;i=1</Reference>"),
        std::string::npos);
    // In the file of urn:a, ns=2 would be urn:b, so this is the forward half of the same link.
    // Written in both files, it would be there twice.
    EXPECT_EQ(documents[0].xml.find("GeneratesEvent\">ns=2;i=1<"), std::string::npos);
    ASSERT_EQ(documents[0].warnings.size(), 1u);
    EXPECT_EQ(documents[0].warnings[0],
              "urn:a: 2 references to nodes that were not crawled are left out, e.g. to nsu=urn:b;i=99");
}

// Reads in binary mode so that the comparison sees the bytes as written. A file that cannot be
// opened gives an empty string.
std::string readFile(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SaveNodeSets, WritesAllOrNothing) {
    std::string const folder = test::temporaryFolder("save");
    std::vector<NodeSetDocument> documents{{"urn:a", "a.NodeSet2.xml", "<a/>", {}},
                                           {"urn:b", "b.NodeSet2.xml", "<b/>", {}}};
    // The slash at the end of the folder is not doubled in the returned paths.
    auto written = saveNodeSets(documents, folder + "/");
    ASSERT_TRUE(written.hasValue());
    EXPECT_EQ(written.value(), (std::vector<std::string>{folder + "/a.NodeSet2.xml", folder + "/b.NodeSet2.xml"}));
    EXPECT_EQ(readFile(folder + "/b.NodeSet2.xml"), "<b/>");
    // Exactly two entries: the temporary files ending in .partial are gone after a successful
    // save.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);

    // A folder that does not exist is not created. The error names the temporary file, since that
    // is the first thing the save tries to open.
    auto missing = saveNodeSets(documents, folder + "/none");
    ASSERT_TRUE(missing.hasError());
    EXPECT_EQ(missing.error().code(), UA_STATUSCODE_BADNOTWRITABLE);
    EXPECT_EQ(missing.error().message(), "cannot write " + folder + "/none/a.NodeSet2.xml.partial");
    EXPECT_EQ(missing.error().operation(), "SaveInformationModel");

    // The second of three cannot be written: the first one's temporary goes, no target changes.
    std::filesystem::create_directory(folder + "/c.NodeSet2.xml.partial");
    std::vector<NodeSetDocument> three{{"urn:a", "a.NodeSet2.xml", "<new/>", {}},
                                       {"urn:c", "c.NodeSet2.xml", "<c/>", {}},
                                       {"urn:d", "d.NodeSet2.xml", "<d/>", {}}};
    auto partly = saveNodeSets(three, folder);
    ASSERT_TRUE(partly.hasError());
    // The old content is still there because a target is replaced only after every temporary file
    // has been written; <new/> had got no further than a.NodeSet2.xml.partial.
    EXPECT_EQ(readFile(folder + "/a.NodeSet2.xml"), "<a/>");
    EXPECT_FALSE(std::filesystem::exists(folder + "/a.NodeSet2.xml.partial"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/d.NodeSet2.xml.partial"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/d.NodeSet2.xml"));

    // An empty list is a success with no files, not an error.
    auto none = saveNodeSets({}, folder);
    ASSERT_TRUE(none.hasValue());
    EXPECT_TRUE(none.value().empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xq::torvan::model_export
