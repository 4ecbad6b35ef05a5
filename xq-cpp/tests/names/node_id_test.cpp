// NodeId and ExpandedNodeId: text forms, identifier access, hashing and namespace 0.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include <xq/types/expanded_node_id.hpp>
#include <xq/types/node_id.hpp>

namespace {

// Turns both outcomes into a string, so one comparison against the expected message covers a wrong
// message and a wrongly accepted text. Exceptions other than std::runtime_error pass through and
// fail the calling test.
template <class T>
std::string parseError(std::string const& text) {
    try {
        T parsed{text};
        // Printing the parsed value shows what the bad text was mistaken for.
        return "accepted as " + parsed.toString().toStdString();
    } catch (std::runtime_error const& error) {
        return error.what();
    }
}

TEST(NodeIdText, ParsesAndPrintsEachIdentifierType) {
    struct Case {
        char const* text;
        std::uint16_t ns;
        UA_NodeIdType type;
        char const* printed;  // the canonical form the stack prints
    };
    // The identifier of a string node runs to the end of the text, so "a;b=c" stays whole despite
    // its semicolon. Namespace 0 is dropped when printed, which is why "ns=0;i=5" comes back as
    // "i=5", and a Guid comes back in lower case.
    Case const cases[] = {
        {"i=85", 0, UA_NODEIDTYPE_NUMERIC, "i=85"},
        {"ns=1;i=5", 1, UA_NODEIDTYPE_NUMERIC, "ns=1;i=5"},
        {"ns=0;i=5", 0, UA_NODEIDTYPE_NUMERIC, "i=5"},
        {"ns=65535;i=4294967295", 65535, UA_NODEIDTYPE_NUMERIC, "ns=65535;i=4294967295"},
        {"i=0", 0, UA_NODEIDTYPE_NUMERIC, "i=0"},
        {"ns=0;i=0", 0, UA_NODEIDTYPE_NUMERIC, "i=0"},
        // Leading zeros are the stack's to read.
        {"ns=01;i=007", 1, UA_NODEIDTYPE_NUMERIC, "ns=1;i=7"},
        {"ns=2;s=Pump.Speed", 2, UA_NODEIDTYPE_STRING, "ns=2;s=Pump.Speed"},
        {"ns=2;s=a;b=c", 2, UA_NODEIDTYPE_STRING, "ns=2;s=a;b=c"},
        {"s=Tank Level", 0, UA_NODEIDTYPE_STRING, "s=Tank Level"},
        {"g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", 0, UA_NODEIDTYPE_GUID, "g=72962b91-fa75-4ae6-8d28-b404dc7daf63"},
        {"ns=4;b=YWJj", 4, UA_NODEIDTYPE_BYTESTRING, "ns=4;b=YWJj"},
        {"ns=4;b=YWJjZA==", 4, UA_NODEIDTYPE_BYTESTRING, "ns=4;b=YWJjZA=="},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        xq::NodeId const id{c.text};
        EXPECT_EQ(id.namespaceIndex, c.ns);
        EXPECT_EQ(id.idType(), c.type);
        EXPECT_EQ(id.toString().toStdString(), c.printed);
        // The printed form reads back to the same node.
        EXPECT_EQ(xq::NodeId{id.toString()}, id);
    }
}

TEST(NodeIdText, AllTextSourcesParseAlike) {
    xq::NodeId const expected{1, 5};
    std::string const text = "ns=1;i=5";
    EXPECT_EQ(xq::NodeId{text.c_str()}, expected);
    EXPECT_EQ(xq::NodeId{text}, expected);
    EXPECT_EQ(xq::NodeId{xq::String{text}}, expected);
    // The view covers just the 8 characters of "ns=1;i=5". A parser that ran on to the terminating
    // zero would meet " and more" and refuse the text.
    EXPECT_EQ((xq::NodeId{xq::StringView{"ns=1;i=5 and more", 8}}), expected);
}

// The second line the stack alone reads as different nodes (namespace 4464, i=0, i=0,
// opaque ids of other bytes); they must be refused instead.
TEST(NodeIdText, RejectsTextThatIsNoNodeId) {
    // The numeric rows sit just outside the field widths: 65536 is one above the 16-bit namespace,
    // and 4294967296 one above the 32-bit identifier. Wrapping either would silently name another
    // node.
    char const* const invalid[] = {
        "",      "x",   "85",           "i=85xyz",      "i=-1",         "ns=;i=1", "ns=1i=1",     "g=abc",
        "b=!!!", "q=1", "ns=65536;i=1", "ns=70000;i=1", "i=4294967296", "i=",      "ns=1;b=YW=j", "b=YWJjZA=x",
    };
    // Near misses of the plain numeric form, which is read without the stack's parser.
    char const* const almostNumeric[] = {"ns=1;i=", "ns=1;i=5;", "i=+5", "i=99999999999", "ns=1;", "ns=1;i=4294967296"};
    for (char const* text : invalid) {
        EXPECT_EQ(parseError<xq::NodeId>(text), "Failed to parse NodeId") << text;
    }
    for (char const* text : almostNumeric) {
        EXPECT_EQ(parseError<xq::NodeId>(text), "Failed to parse NodeId") << text;
    }
    // Null is tested directly because parseError takes a std::string, and building one from a null
    // pointer is undefined behaviour.
    char const* const nothing = nullptr;
    EXPECT_THROW(xq::NodeId{nothing}, std::runtime_error);
}

TEST(NodeIdAccess, ReadsOnlyTheIdentifierTypeItHolds) {
    xq::NodeId const numeric{"ns=1;i=5"};
    EXPECT_EQ(numeric.numericId(), 5u);
    // The identifier is a union, so the accessors must check the stored type first; otherwise the
    // number 5 would be read as a string's length and pointer. The cast to void marks the result
    // as deliberately dropped.
    EXPECT_THROW((void)numeric.stringId(), std::bad_cast);
    EXPECT_THROW((void)numeric.guidId(), std::bad_cast);
    EXPECT_THROW((void)numeric.byteStringId(), std::bad_cast);

    xq::NodeId const text{2, xq::String{"Pump"}};
    EXPECT_EQ(text.stringId(), xq::String{"Pump"});
    EXPECT_THROW((void)text.numericId(), std::bad_cast);

    xq::Guid const guid{"72962b91-fa75-4ae6-8d28-b404dc7daf63"};
    xq::NodeId const byGuid{3, guid};
    EXPECT_EQ(byGuid.guidId(), guid);
    EXPECT_THROW((void)byGuid.byteStringId(), std::bad_cast);

    unsigned char const raw[] = {'a', 'b', 'c'};
    xq::NodeId const opaque{4, xq::ByteString{raw, 3}};
    EXPECT_EQ(opaque.byteStringId(), (xq::ByteString{raw, 3}));
    // The three bytes "abc" print as base64, four characters for each group of three.
    EXPECT_EQ(opaque.toString().toStdString(), "ns=4;b=YWJj");
    EXPECT_THROW((void)opaque.guidId(), std::bad_cast);
}

TEST(NodeIdValue, DefaultIsTheNullNodeId) {
    xq::NodeId const id;
    EXPECT_TRUE(id.isNull());
    EXPECT_EQ(id, (xq::NodeId{0, 0}));
    EXPECT_EQ(id.toString().toStdString(), "i=0");
    // Namespace 0 alone does not make a node null; the numeric identifier must be 0 as well.
    EXPECT_FALSE((xq::NodeId{0, 1}).isNull());
}

TEST(NodeIdValue, CopiesOfEveryIdentifierTypeAreEqualAndOwnTheirBytes) {
    // An empty string id carries the stack's empty-array marker, not a block of its own.
    UA_NodeId emptyText = UA_NODEID_STRING(3, const_cast<char*>(""));
    // The stack's constructor leaves the pointer on the literal with length 0. Replacing it with
    // the marker gives the state under test, and since neither value owns memory, neither is
    // cleared.
    emptyText.identifier.string.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    UA_NodeId emptyBytes = UA_NODEID_BYTESTRING(3, const_cast<char*>(""));
    emptyBytes.identifier.byteString.data = static_cast<UA_Byte*>(UA_EMPTY_ARRAY_SENTINEL);
    std::vector<xq::NodeId> sources;
    for (char const* text :
         {"i=85", "ns=2;s=Still1.Temperature", "ns=1;g=09087e75-8e5e-499b-954f-f2a9603db28a", "ns=4;b=aGVsbG8="})
        sources.emplace_back(xq::StringView(text));
    for (UA_NodeId const& empty : {emptyText, emptyBytes}) {
        // The reference is used only within this pass, because the next emplace_back may move the
        // vector's elements.
        xq::NodeId& id = sources.emplace_back();
        // The copy writes over the default node, which owns nothing, so no memory is lost. It goes
        // through the C type because NodeId shares its layout, a fact the pointer checks below
        // rely on too.
        ASSERT_EQ(UA_NodeId_copy(&empty, reinterpret_cast<UA_NodeId*>(&id)), UA_STATUSCODE_GOOD);
    }
    for (std::size_t row = 0; row < sources.size(); ++row) {
        xq::NodeId const& source = sources[row];
        std::string const text = "row " + std::to_string(row);
        // The copy lives on the heap so that it can be destroyed before the value assigned from it
        // is checked.
        auto* copy = new xq::NodeId(source);
        EXPECT_EQ(*copy, source) << text;
        // Byte strings have the same layout as strings, so this one member serves both types. For
        // numeric and Guid nodes the pointer means nothing and the branch below skips it.
        auto const* copyBytes = reinterpret_cast<UA_NodeId const*>(copy)->identifier.string.data;
        auto const* sourceBytes = reinterpret_cast<UA_NodeId const*>(&source)->identifier.string.data;
        if (source.idType() == UA_NODEIDTYPE_STRING || source.idType() == UA_NODEIDTYPE_BYTESTRING) {
            // A pointer above the marker is a real block, and two nodes sharing it would both free
            // it. Null or the marker has no block behind it and must be carried over as it is, or
            // an empty identifier would turn into a null one.
            if (sourceBytes > UA_EMPTY_ARRAY_SENTINEL)
                EXPECT_NE(copyBytes, sourceBytes) << text;
            else
                EXPECT_EQ(copyBytes, sourceBytes) << text;
        }
        xq::NodeId assigned;
        assigned = *copy;
        delete copy;
        // If the assignment had shared the copy's bytes, this comparison would read freed memory.
        EXPECT_EQ(assigned, source) << text << " outlives the copy it came from";
    }
}

TEST(NodeIdValue, Namespace0EnumeratorsCarryTheStandardIds) {
    // An enumerator converts to a numeric node in namespace 0, so ObjectsFolder equals {0, 85}.
    // The rows pin the numbers because clients and servers exchange these ids.
    EXPECT_EQ(xq::NodeId{xq::NodeId::Namespace0::ObjectsFolder}, (xq::NodeId{0, 85}));
    EXPECT_EQ(xq::NodeId{xq::NodeId::Namespace0::HasSubtype}.numericId(), 45u);
    EXPECT_EQ(xq::NodeId{xq::NodeId::Namespace0::HierarchicalReferences}.numericId(), 33u);
    EXPECT_EQ(xq::NodeId{xq::NodeId::Namespace0::AnalogUnitRangeType}.numericId(), 17570u);
    EXPECT_EQ(xq::NodeId{xq::NodeId::Namespace0::Server_ServerStatus_CurrentTime}.toString().toStdString(), "i=2258");
}

TEST(NodeIdValue, EqualNodeIdsHashEquallyAndKeyContainers) {
    // Built in different ways, equal in value.
    EXPECT_EQ(xq::NodeId{"ns=2;s=Pump"}.hash(), (xq::NodeId{2, xq::String{"Pump"}}).hash());
    EXPECT_EQ(xq::NodeId{"i=85"}.hash(), xq::NodeId{xq::NodeId::Namespace0::ObjectsFolder}.hash());

    std::unordered_map<xq::NodeId, int> index;
    index[xq::NodeId{"ns=2;s=Pump"}] = 1;
    index[xq::NodeId{"ns=3;s=Pump"}] = 2;
    index[xq::NodeId{"ns=2;i=7"}] = 3;
    index[xq::NodeId{2, xq::String{"Pump"}}] = 4;  // the same key as the first
    // The fourth assignment found the first entry, so the size stays at 3 and the value went from
    // 1 to 4.
    EXPECT_EQ(index.size(), 3u);
    EXPECT_EQ(index.at(xq::NodeId{"ns=2;s=Pump"}), 4);
}

TEST(NodeIdValue, OrdersByNamespaceThenIdentifier) {
    // The namespace outweighs the identifier: 100 is greater than 1, yet the node in namespace 0
    // comes first. For string identifiers the test asserts a difference but no order.
    EXPECT_LT((xq::NodeId{0, 100}), (xq::NodeId{1, 1}));
    EXPECT_LT((xq::NodeId{1, 1}), (xq::NodeId{1, 2}));
    EXPECT_NE(xq::NodeId{"ns=1;s=a"}, xq::NodeId{"ns=1;s=b"});
}

TEST(NodeIdValue, StreamsItsTextForm) {
    std::ostringstream out;
    out << xq::NodeId{"ns=2;s=Pump"} << ' ' << xq::NodeId{};
    EXPECT_EQ(out.str(), "ns=2;s=Pump i=0");
}

TEST(ExpandedNodeIdText, ParsesServerAndNamespaceUriPrefixes) {
    struct Case {
        char const* text;
        std::uint32_t serverIndex;
        char const* namespaceUri;
        char const* nodeId;
        bool local;
    };
    // The rows are already in canonical form, so the input also serves as the expected output. An
    // empty URI in a row stands for a missing one, since a null String compares equal to "". The
    // row with 4294967295 uses the largest 32-bit server index.
    Case const cases[] = {
        {"i=85", 0, "", "i=85", true},
        {"ns=2;s=Tank", 0, "", "ns=2;s=Tank", true},
        {"svr=1;i=85", 1, "", "i=85", false},
        {"nsu=urn:plant;s=Valve", 0, "urn:plant", "s=Valve", false},
        {"svr=4294967295;nsu=urn:plant;i=7", 4294967295u, "urn:plant", "i=7", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        xq::ExpandedNodeId const id{c.text};
        EXPECT_EQ(id.serverIndex, c.serverIndex);
        EXPECT_TRUE(id.namespaceUri == c.namespaceUri);
        EXPECT_EQ(id.nodeId, xq::NodeId{c.nodeId});
        EXPECT_EQ(id.isLocal(), c.local);
        EXPECT_EQ(id.toString().toStdString(), c.text);
        EXPECT_EQ(xq::ExpandedNodeId{id.toString()}, id);
        // Hashing a second object parsed from the same text shows that the hash depends on the
        // content, not on where the strings are stored.
        EXPECT_EQ(xq::ExpandedNodeId{c.text}.hash(), id.hash());
    }
}

TEST(ExpandedNodeIdText, RejectsTextThatIsNoExpandedNodeId) {
    // A namespace URI and a namespace index exclude each other, so "nsu=urn:x;ns=2;i=1" is
    // refused. The URI ends at the first semicolon, which leaves "b;i=1" as the node part of the
    // fourth row. "svr=1;" has no node part at all.
    char const* const invalid[] = {
        "",
        "svr=x;i=1",
        "nsu=urn:x;ns=2;i=1",
        "svr=0;nsu=a;b;i=1",
        "svr=1;",
        "i=85xyz",
        "svr=4294967296;i=1",  // would be read as server 0
        "ns=70000;i=1",
        "i=4294967296",
    };
    for (char const* text : invalid) {
        // The message names the outer type even where the inner node part is at fault, as in
        // "i=85xyz".
        EXPECT_EQ(parseError<xq::ExpandedNodeId>(text), "Failed to parse ExpandedNodeId") << text;
    }
}

TEST(ExpandedNodeIdValue, IsLocalOnlyWithoutServerIndexAndNamespaceUri) {
    xq::ExpandedNodeId id;
    EXPECT_TRUE(id.isLocal());
    id.namespaceUri = xq::String{""};  // empty, not null: still local
    EXPECT_TRUE(id.isLocal());
    id.namespaceUri = xq::String{"urn:x"};
    EXPECT_FALSE(id.isLocal());
    // Clearing the URI first leaves the server index as the sole reason for the node not being
    // local.
    id.namespaceUri = xq::String{};
    id.serverIndex = 3;
    EXPECT_FALSE(id.isLocal());
}

TEST(ExpandedNodeIdValue, DistinctServersAndUrisAreDistinctKeys) {
    std::unordered_set<xq::ExpandedNodeId> ids;
    for (char const* text : {"i=85", "svr=1;i=85", "nsu=urn:a;i=85", "nsu=urn:b;i=85", "svr=1;i=85"}) {
        ids.insert(xq::ExpandedNodeId{text});
    }
    // Five texts go in and the last repeats the second. Ignoring the server index or the URI would
    // merge more of them.
    EXPECT_EQ(ids.size(), 4u);
}

}  // namespace
