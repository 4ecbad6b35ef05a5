/*
 * Pins a reader for JSON and its looser JSON5 forms, which turns a text into tokens and answers
 * questions through Value handles. A test builds a Document, then goes from root() through field()
 * or elements() to an accessor that reports by its return value whether the token fits. Missing
 * members and wrong kinds give invalid or empty answers, so steps can be chained without checks.
 * Changes go through withField(), which returns new text and leaves the document as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "datatype/json_document.hpp"

namespace xq::torvan::json {
namespace {

std::string readString(Value v) {
    std::string out;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. The
    // raw text in the message shows which value failed.
    EXPECT_TRUE(v.string(out)) << v.raw();
    return out;
}

unsigned long readUnsigned(Value v) {
    unsigned long out = 0;
    EXPECT_TRUE(v.unsignedInteger(out)) << v.raw();
    return out;
}

TEST(JsonDocument, EmptyTextGivesAnInvalidRoot) {
    Document const doc("");
    EXPECT_FALSE(doc.valid());
    Value const root = doc.root();
    EXPECT_FALSE(root.valid());
    EXPECT_EQ(root.token(), nullptr);
    EXPECT_EQ(root.raw(), "");
    // An invalid Value has empty raw text but still encodes as null, so the encoded form can be
    // put into JSON as it is.
    EXPECT_EQ(root.encoded(), "null");
    EXPECT_FALSE(Document("{a:").valid());
}

TEST(JsonDocument, ScalarRootIsNotAnObject) {
    Document const doc("42");
    ASSERT_TRUE(doc.valid());
    EXPECT_FALSE(doc.root().isObject());
    // Asking a number for a member gives an invalid Value, just like a missing member.
    EXPECT_FALSE(doc.root().field("a").valid());
    EXPECT_EQ(readUnsigned(doc.root()), 42u);
}

// Every accessor answers by the kind of token; the invalid Value answers like a missing one.
TEST(JsonDocument, AccessorsAnswerByTokenKind) {
    Document const doc(R"({"o":{"k":1},"a":[1],"s":"txt","n":7,"b":true,"z":null})");
    ASSERT_TRUE(doc.valid());
    struct Case {
        char const* key;
        bool isString, isUnsigned, isNumber, isBoolean, isObject, isArray;
        char const* raw;
        char const* encoded;
    };
    // raw() gives a string without its quotes and encoded() puts them back. An explicit null and a
    // missing member both encode as null; only raw(), "null" against "", and valid() tell them
    // apart. Null fits none of the typed accessors.
    Case const cases[] = {
        {"o", false, false, false, false, true, false, R"({"k":1})", R"({"k":1})"},
        {"a", false, false, false, false, false, true, "[1]", "[1]"},
        {"s", true, false, false, false, false, false, "txt", "\"txt\""},
        {"n", false, true, true, false, false, false, "7", "7"},
        {"b", false, false, false, true, false, false, "true", "true"},
        {"z", false, false, false, false, false, false, "null", "null"},
        {"missing", false, false, false, false, false, false, "", "null"},
    };
    for (auto const& c : cases) {
        Value const v = doc.root().field(c.key);
        std::string s;
        unsigned long u = 0;
        double d = 0;
        bool b = false;
        EXPECT_EQ(v.string(s), c.isString) << c.key;
        EXPECT_EQ(v.unsignedInteger(u), c.isUnsigned) << c.key;
        EXPECT_EQ(v.number(d), c.isNumber) << c.key;
        EXPECT_EQ(v.boolean(b), c.isBoolean) << c.key;
        EXPECT_EQ(v.isObject(), c.isObject) << c.key;
        EXPECT_EQ(v.isArray(), c.isArray) << c.key;
        EXPECT_EQ(v.raw(), c.raw) << c.key;
        EXPECT_EQ(v.encoded(), c.encoded) << c.key;
        EXPECT_EQ(v.elements().size(), c.isArray ? 1u : 0u) << c.key;
        EXPECT_EQ(v.field("k").valid(), std::string(c.key) == "o") << c.key;
    }
    // A chain through missing members needs no test between the steps.
    EXPECT_FALSE(doc.root().field("x").field("y").field("z").valid());
    // A null key is allowed and finds nothing.
    EXPECT_FALSE(doc.root().field(nullptr).valid());
}

TEST(JsonDocument, FindsEveryMemberOfALargeObject) {
    std::string text = "{";
    for (int i = 0; i < 200; ++i)
        text += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += "}";
    Document const doc(text);
    ASSERT_TRUE(doc.valid()) << "needs a second tokenizer run with 401 tokens";
    // One token for the object plus a key and a value for each of the 200 members: 1 + 2 * 200 =
    // 401.
    EXPECT_EQ(doc.result().tokenCount, 401u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(readUnsigned(doc.root().field(("k" + std::to_string(i)).c_str())), static_cast<unsigned long>(i));
    }
}

TEST(JsonDocument, ComparesKeysAsWritten) {
    Document const doc(R"({"a":1,"a":2,"\u0062":3,"C":4,bare:5})");
    Value const root = doc.root();
    EXPECT_EQ(readUnsigned(root.field("a")), 1u) << "the first duplicate wins";
    EXPECT_FALSE(root.field("b").valid()) << "escapes in keys are not decoded";
    EXPECT_EQ(readUnsigned(root.field("\\u0062")), 3u);
    // Case counts: the document has only an upper-case C.
    EXPECT_FALSE(root.field("c").valid());
    EXPECT_EQ(readUnsigned(root.field("bare")), 5u);
    // The whole key must match: "ba" is only the start of "bare".
    EXPECT_FALSE(root.field("ba").valid());
}

// An empty key is a key like any other: it must not hide the members after it.
TEST(JsonDocument, EmptyKeyDoesNotHideLaterMembers) {
    Document const doc(R"({"":0,"schemaVersion":1})");
    EXPECT_EQ(readUnsigned(doc.root().field("schemaVersion")), 1u);
    EXPECT_EQ(readUnsigned(doc.root().field("")), 0u);

    // The value under the empty key is itself an object with an empty key. The search has to step
    // over that whole value, including its inner tokens, to reach "b" at the outer level.
    Document const nested(R"({'':{"":[1]},"b":{"":2,"c":3}})");
    EXPECT_EQ(readUnsigned(nested.root().field("b").field("c")), 3u);
    EXPECT_EQ(nested.root().field("").field("").elements().size(), 1u);
}

TEST(JsonDocument, ReadsAHandWrittenJson5Object) {
    Document const doc("{\n"
                       "  a: 'single',   // a comment\n"
                       "  \"b\": [1, 'two',],\n"
                       "  # another comment\n"
                       "  c: {d: TRUE, e: -Infinity, f: 0x1F},\n"
                       "}\n");
    ASSERT_TRUE(doc.valid());
    Value const root = doc.root();
    EXPECT_EQ(readString(root.field("a")), "single");
    auto const b = root.field("b").elements();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(readUnsigned(b[0]), 1u);
    EXPECT_EQ(readString(b[1]), "two");
    // Starts as true so that the false below proves the call wrote it.
    bool flag = true;
    EXPECT_TRUE(root.field("c").field("d").boolean(flag));
    EXPECT_FALSE(flag) << "only a lower-case true reads as true";
    double d = 0;
    EXPECT_TRUE(root.field("c").field("e").number(d));
    EXPECT_TRUE(std::isinf(d) && d < 0);
    EXPECT_EQ(readUnsigned(root.field("c").field("f")), 31u);
}

TEST(JsonDocument, ReadsMembersWrittenWithoutBraces) {
    Document const doc("a: 1, b: 2");
    ASSERT_TRUE(doc.root().isObject());
    // The root object has no braces of its own, so its raw text is just the members.
    EXPECT_EQ(doc.root().raw(), "a: 1, b: 2");
    EXPECT_EQ(readUnsigned(doc.root().field("a")), 1u);
    EXPECT_EQ(readUnsigned(doc.root().field("b")), 2u);
}

TEST(JsonDocument, ElementsComeInDocumentOrder) {
    Document const doc(R"([1, [2, 3], {"a": [4]}, "x", []])");
    auto const e = doc.root().elements();
    // Only direct children count: the 2 and 3 of the inner array and the contents of the inner
    // object are not among the five. The ASSERT guards the indexing below.
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].raw(), "1");
    EXPECT_EQ(e[1].raw(), "[2, 3]");
    EXPECT_EQ(e[2].raw(), R"({"a": [4]})");
    EXPECT_EQ(e[3].raw(), "x");
    EXPECT_TRUE(e[4].isArray());
    EXPECT_TRUE(e[4].elements().empty());
    EXPECT_TRUE(Document("[]").root().elements().empty());
}

TEST(JsonDocument, StringsUnescapeAndReencode) {
    // After C++ has read this literal, "nl" holds a backslash and an n, which JSON allows, while
    // "tab" holds a real tab byte, which JSON forbids inside a string.
    Document const doc("{\"nl\": \"a\\nb\", \"tab\": \"raw\ttab\", 'sq': 'it\\'s \"x\"', \"u\": \"\\u00e9\"}");
    ASSERT_TRUE(doc.valid());
    Value const root = doc.root();
    EXPECT_EQ(readString(root.field("nl")), "a\nb");
    EXPECT_EQ(root.field("nl").raw(), "a\\nb");
    EXPECT_EQ(root.field("nl").encoded(), "\"a\\nb\"");

    std::string out;
    EXPECT_FALSE(root.field("tab").string(out)) << "a raw control character does not unescape";
    // A string that cannot be unescaped encodes as null; its broken text is not copied out.
    EXPECT_EQ(root.field("tab").encoded(), "null");

    EXPECT_EQ(root.field("sq").raw(), "it\\'s \"x\"");
    // Strings are written anew in double quotes: the escaped single quote loses its backslash and
    // the bare double quotes gain one.
    EXPECT_EQ(root.field("sq").encoded(), R"("it's \"x\"")");
    EXPECT_EQ(root.field("u").encoded(), "\"\xC3\xA9\"");
}

TEST(JsonDocument, ContainersEncodeAsWritten) {
    std::string const text = "{a: 'x', /* c */ b: [1,]}";
    Document const doc(text);
    // Unlike strings, containers are copied verbatim with comments, single quotes and trailing
    // commas, so the result may be JSON5 that a strict JSON parser refuses.
    EXPECT_EQ(doc.root().encoded(), text);
}

TEST(JsonDocument, WithFieldSetsOrAddsAMember) {
    struct Case {
        char const* text;
        char const* key;
        // Inserted as JSON text without quoting, so a string value has to bring its own quotes, as
        // "\"y\"" does.
        char const* value;
        char const* expected;
    };
    // Replacing cuts out exactly the old value, with its quotes or nested contents, and keeps the
    // spacing and comments around it. Among duplicate keys the first is replaced, the one field()
    // finds. A new member gets a comma in front only if the object already has members. After a
    // line comment it goes behind the line break: {"a": 1 // c would otherwise swallow it.
    Case const cases[] = {
        {R"({"a": 1})", "b", "2", R"({"a": 1,"b":2})"},
        {"{}", "b", "2", R"({"b":2})"},
        {"{ }", "b", "2", R"({ "b":2})"},
        {R"({"b": "x"})", "b", "2", R"({"b": 2})"},
        {R"({"b": ""})", "b", "[]", R"({"b": []})"},
        {"{'b': 'x', c: 3}", "b", "\"y\"", "{'b': \"y\", c: 3}"},
        {R"({"b": [1, {"c": 2}], "d": 3})", "b", "null", R"({"b": null, "d": 3})"},
        {R"({"b": 1, "b": 9 /* c */})", "b", "2", R"({"b": 2, "b": 9 /* c */})"},
        {"{\"a\": 1 // c\n}", "b", "2", "{\"a\": 1 // c\n,\"b\":2}"},
        {R"({"":0,"b":1})", "b", "2", R"({"":0,"b":2})"},
        // A trailing comma stays the last thing before the brace, so the text reads back.
        {R"({"a": 1,})", "b", "2", R"({"a": 1,"b":2,})"},
        {"{\"a\": {\"x\": 1}, // c\n}", "b", "2", "{\"a\": {\"x\": 1},\"b\":2, // c\n}"},
        // Members written without braces: the new member follows the last value.
        {"a: 1", "b", "2", R"(a: 1,"b":2)"},
        {"a: 'x' // c", "b", "2", "a: 'x',\"b\":2 // c"},
        {"a: 1, \n", "b", "2", "a: 1,\"b\":2, \n"},
        {"a: 1", "a", "2", "a: 2"},
    };
    for (auto const& c : cases) {
        Document const doc(c.text);
        ASSERT_TRUE(doc.root().isObject()) << c.text;
        std::string const result = doc.root().withField(c.key, c.value);
        EXPECT_EQ(result, c.expected) << c.text;
        Document const back(result);
        // Reads the result back with the same parser. Both sides use raw(), so a string compares
        // without its quotes.
        EXPECT_EQ(back.root().field(c.key).raw(), Document(c.value).root().raw()) << result;
        EXPECT_EQ(doc.root().raw(), Document(c.text).root().raw()) << "the document is unchanged";
    }
}

TEST(JsonDocument, WithFieldOnNestedAndNonObjectValues) {
    Document const doc(R"({"arr": [1, 2], "o": {"x": 1}})");
    // A value that is not an object returns its own text unchanged, and a missing one returns an
    // empty text. Neither reports an error, so a caller that needs the member set must check
    // isObject() first.
    EXPECT_EQ(doc.root().field("arr").withField("b", "2"), "[1, 2]");
    EXPECT_EQ(doc.root().field("missing").withField("b", "2"), "");
    EXPECT_EQ(doc.root().field("o").withField("y", "2"), R"({"x": 1,"y":2})") << "only the nested object's text";
    EXPECT_EQ(doc.root().withField(nullptr, "2"), doc.root().raw());
    // The quote inside the key is escaped on writing. As keys are compared as written, finding
    // this member again takes the escaped spelling, with the backslash.
    EXPECT_EQ(Document("{}").root().withField("q\"k", "1"), R"({"q\"k":1})") << "a new key is quoted";
}

}  // namespace
}  // namespace xq::torvan::json
