// The texts a "ResolveBrowsePath" request accepts and refuses, and the path each one names:
// the start node, then per element its direction ("/" forward, "^" inverse), reference type,
// "+" with subtypes, and target name.
#include <gtest/gtest.h>

#include <string>

#include <open62541/types.h>
#include <open62541/util.h>

#include "services/browse_path_request.hpp"
#include "services/service_support.hpp"

namespace xq::torvan::services {
namespace {

// Checks parseBrowsePathRequest against a table of texts, comparing the status of each row and,
// where both sides are Good, the parsed path. The path is a binary structure, so describe() turns
// it into one line of text that can be compared with the row, using idText() for the start node
// and the reference types. idText() lets UA_NodeId_print allocate the string, copies it by length
// and then clears it, because the caller owns that memory. A second test parses twice into one
// path to show that a refusal changes nothing in it.
std::string idText(UA_NodeId const& id) {
    UA_String s = UA_STRING_NULL;
    UA_NodeId_print(&id, &s);
    std::string out(reinterpret_cast<char const*>(s.data), s.length);
    UA_String_clear(&s);
    return out;
}

// Builds the compact form in which the rows are written. For the text "1:Paged" the start node
// gives "i=85", then the one element adds " /", "i=33", "+" and " 1:Paged", which makes "i=85
// /i=33+ 1:Paged".
std::string describe(xq::BrowsePath const& path) {
    // The cast reads the wrapper as the stack's own struct, so it holds only while xq::BrowsePath
    // has the same layout as UA_BrowsePath. An extra member in front or a virtual function would
    // break it.
    auto const& raw = *reinterpret_cast<UA_BrowsePath const*>(&path);
    std::string out = idText(raw.startingNode);
    // With no elements the loop adds nothing and the start node stands alone, which is what the
    // empty text gives.
    for (std::size_t i = 0; i < raw.relativePath.elementsSize; ++i) {
        auto const& e = raw.relativePath.elements[i];
        out += e.isInverse ? " ^" : " /";
        out += idText(e.referenceTypeId);
        if (e.includeSubtypes) out += "+";
        // UA_String carries a length and no terminating zero, so the name is copied by length. An
        // empty name leaves the element ending in "0:", as in the row for "/".
        out += " " + std::to_string(e.targetName.namespaceIndex) + ":" +
               std::string(reinterpret_cast<char const*>(e.targetName.name.data), e.targetName.name.length);
    }
    return out;
}

TEST(BrowsePathRequest, AcceptsAndRefusesTexts) {
    struct Row {
        char const* text;
        // Tells two refusals apart. A reference type in angle brackets is looked up by browse
        // name: an unknown name, a wrong case or a node id such as i=35 gives BadNotFound. Broken
        // syntax, such as empty brackets or a missing ">", gives BadDecodingError.
        std::uint32_t status;
        char const* path;  // when Good
    };
    // Without a leading node id the start is i=85, and a step that names no reference type follows
    // i=33 with subtypes. A node id counts as the start when the text ends or "/" follows it, so
    // "i=85.0:Server" keeps the default start and takes "i=85" as a target name. A "." or "<"
    // straight after the start gets an element with an empty name in front of it, with or without
    // a "/".
    Row const rows[] = {
        {R"()", kGood, R"(i=85)"},
        {R"(/)", kGood, R"(i=85 /i=33+ 0:)"},
        {R"(//)", kGood, R"(i=85 /i=33+ 0: /i=33+ 0:)"},
        {R"(i=2253)", kGood, R"(i=2253)"},
        {R"(ns=1;i=999999)", kGood, R"(ns=1;i=999999)"},
        {R"(1:Paged/1:PagedChild3)", kGood, R"(i=85 /i=33+ 1:Paged /i=33+ 1:PagedChild3)"},
        {R"(/1:Paged/1:PagedChild3)", kGood, R"(i=85 /i=33+ 1:Paged /i=33+ 1:PagedChild3)"},
        {R"(ns=1;i=6000/1:PagedChild1)", kGood, R"(ns=1;i=6000 /i=33+ 1:PagedChild1)"},
        {R"(/0:Server/0:ServerStatus)", kGood, R"(i=85 /i=33+ 0:Server /i=33+ 0:ServerStatus)"},
        {R"(i=2253#Value)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:Server#DisplayName)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:Server#Value)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/2:[bad)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:Server[1])", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(i=85/0:Server[1])", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(.0:Server)", kGood, R"(i=85 /i=33+ 0: /i=44+ 0:Server)"},
        {R"(/.0:Server)", kGood, R"(i=85 /i=33+ 0: /i=44+ 0:Server)"},
        {R"(i=85.0:Server)", kGood, R"(i=85 /i=33+ 0:i=85 /i=44+ 0:Server)"},
        {R"(<0:HasComponent>0:Foo)", kGood, R"(i=85 /i=33+ 0: /i=47+ 0:Foo)"},
        {R"(/<0:HasComponent>0:Foo)", kGood, R"(i=85 /i=33+ 0: /i=47+ 0:Foo)"},
        {R"(i=85<0:Organizes>0:Server)", kGood, R"(i=85 /i=33+ 0:i=85 /i=35+ 0:Server)"},
        {R"(/<!0:HasChild>0:Foo)", kGood, R"(i=85 /i=33+ 0: ^i=34+ 0:Foo)"},
        {R"(/<#0:Organizes>0:Foo)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/<!#0:Organizes>0:Foo)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/<ns=0;i=35>0:Foo)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/0:A&/B)", kGood, R"(i=85 /i=33+ 0:A/B)"},
        {R"(/0:A&#B)", kGood, R"(i=85 /i=33+ 0:A#B)"},
        {R"(/0:A&[B)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:A&.B)", kGood, R"(i=85 /i=33+ 0:A.B)"},
        {R"(/0:A&)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(i=85/0:Server)", kGood, R"(i=85 /i=33+ 0:Server)"},
        {R"(i=85/)", kGood, R"(i=85 /i=33+ 0:)"},
        {R"(i=85#Value)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(i=85[0])", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(ns=1;s=a/b)", kGood, R"(ns=1;s=a /i=33+ 0:b)"},
        {R"(ns=1;s=x#y)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(ns=1;s=x&#y/0:Z)", kGood, R"(ns=1;s=x&#y /i=33+ 0:Z)"},
        {R"(s=abc)", kGood, R"(s=abc)"},
        {R"(foo)", kGood, R"(i=85 /i=33+ 0:foo)"},
        {R"(Server)", kGood, R"(i=85 /i=33+ 0:Server)"},
        {R"(/Server)", kGood, R"(i=85 /i=33+ 0:Server)"},
        {R"(/0:)", kGood, R"(i=85 /i=33+ 0:)"},
        {R"(i=abc)", kGood, R"(i=85 /i=33+ 0:i=abc)"},
        {R"(ns=99;i=1/0:A)", kGood, R"(ns=99;i=1 /i=33+ 0:A)"},
        {R"( /0:Server)", kGood, R"(i=85 /i=33+ 0:  /i=33+ 0:Server)"},
        {R"(/0:Server )", kGood, R"(i=85 /i=33+ 0:Server )"},
        {R"(/0:Ser ver)", kGood, R"(i=85 /i=33+ 0:Ser ver)"},
        {R"(g=09087e75-8e5e-499b-954f-f2a9603db28a)", kGood, R"(g=09087e75-8e5e-499b-954f-f2a9603db28a)"},
        {R"(b=AAE=/0:X)", kGood, R"(b=AAE= /i=33+ 0:X)"},
        {R"(/0:A/1:B.2:C<0:HasProperty>3:D)", kGood, R"(i=85 /i=33+ 0:A /i=33+ 1:B /i=44+ 2:C /i=46+ 3:D)"},
        {R"(/<0:Nope>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<>0:A)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/<0:HasChild0:A)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(0:A/)", kGood, R"(i=85 /i=33+ 0:A /i=33+ 0:)"},
        {R"(/0:A//0:B)", kGood, R"(i=85 /i=33+ 0:A /i=33+ 0: /i=33+ 0:B)"},
        {R"(i=2253/)", kGood, R"(i=2253 /i=33+ 0:)"},
        {R"(/i=2253)", kGood, R"(i=85 /i=33+ 0:i=2253)"},
        {R"(/<1:MyRef>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<i=35>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<HasComponent>0:A)", kGood, R"(i=85 /i=33+ 0: /i=47+ 0:A)"},
        {R"(/<0:hascomponent>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<!ns=0;i=35>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<0:Organizes&>>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<0:HasInterface>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<ns=1;s=R>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<!>0:A)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/<!0:Nope)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:A<0:Nope>)", UA_STATUSCODE_BADNOTFOUND, R"()"},
        {R"(/0:A<!0:Organizes>0:B)", kGood, R"(i=85 /i=33+ 0:A ^i=35+ 0:B)"},
        // Texts of which a part was dropped without a word, and what was left was sent: refused.
        {R"(/:Foo)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(nsu=urn:x;i=5)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(nsu=urn:x;i=5/0:A)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(&/0:A)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:A&<0:B)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(/0:A>0:B)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        // Start nodes whose numbers the stack would wrap (to i=85 and ns=1;i=5).
        {R"(i=4294967381/0:Server)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
        {R"(ns=65537;i=5)", UA_STATUSCODE_BADDECODINGERROR, R"()"},
    };
    // The last two rows lie just past the range of their fields: 4294967381 is 2^32 + 85 and 65537
    // is 2^16 + 1, so cutting them to 32 and 16 bits would address a different, valid node.
    for (auto const& row : rows) {
        // Each row gets a new path. A refused text leaves the old content in place, so a shared
        // path could show the result of an earlier row.
        xq::BrowsePath path;
        std::uint32_t const status = parseBrowsePathRequest(row.text, path);
        EXPECT_EQ(status, row.status) << '"' << row.text << '"';
        // When the statuses differ, the check above has already failed and there is no meaningful
        // path to compare.
        if (status == kGood && row.status == kGood) {
            EXPECT_EQ(describe(path), row.path) << '"' << row.text << '"';
        }
    }
}

TEST(BrowsePathRequest, ARefusedTextLeavesThePathAsItWas) {
    xq::BrowsePath path;
    // The rest of the test needs a filled path, so a failure here ends it.
    ASSERT_EQ(parseBrowsePathRequest("i=2253/0:ServerStatus", path), kGood);
    // The refusal comes from the "#" after a complete first element. A parser that filled the path
    // while reading would already have replaced i=2253 by i=85 at that point.
    EXPECT_EQ(parseBrowsePathRequest("/0:Server#DisplayName", path), UA_STATUSCODE_BADDECODINGERROR);
    EXPECT_EQ(describe(path), "i=2253 /i=33+ 0:ServerStatus");
}

}  // namespace
}  // namespace xq::torvan::services
