// A cheap read-only view of one token of a json::Document.
//
//     json::Document doc(text);
//     unsigned long port = 4840;
//     unsigned long read;
//     if (doc.root().field("server").field("port").unsignedInteger(read)) port = read;
//
// A Value is two words and is passed by value. Every lookup that fails gives the invalid
// Value, and every accessor on the invalid Value answers false, empty, "" or "null", so a
// chain of field() calls needs no test between the steps. Keys are compared as written in
// the text (case-sensitive, escapes not decoded); with duplicate keys the first one wins.
//
// A Value points into its document and must not outlive it. Values of one document may be
// read from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datatype/json_tokenizer.hpp"

namespace xq::torvan::json {

class Document;

class Value {
public:
    Value() = default;  // the invalid Value
    Value(Document const* document, std::uint32_t index) : document_(document), index_(index) {}

    // The token, or null when the Value is not valid.
    Token const* token() const;
    bool valid() const;
    bool isObject() const;
    bool isArray() const;

    // The value of the first member named key, or the invalid Value.
    Value field(char const* key) const;
    // The elements of an array in document order; empty for anything else.
    std::vector<Value> elements() const;

    // The typed readers succeed only on a token of their kind; on failure string()'s out
    // text is meaningless, number() and boolean() keep out unchanged, unsignedInteger()
    // keeps it unchanged as well (callers should not rely on that).
    bool string(std::string& out) const;
    bool unsignedInteger(unsigned long& out) const;
    bool number(double& out) const;
    bool boolean(bool& out) const;

    // The source text: a container from bracket to bracket, a string without its quotes and
    // with its escapes as written, anything else as written; "" for the invalid Value.
    std::string raw() const;
    // The token as JSON: strings re-quoted in canonical double-quoted form ("null" when they
    // do not unescape), everything else as raw(); "null" for the invalid Value.
    std::string encoded() const;
    // The text of this object with member key set to valueJson (inserted verbatim; the caller
    // passes well-formed JSON). An existing member's value is replaced in place; a new member
    // is appended. Anything that is not an object comes back as raw().
    std::string withField(char const* key, std::string const& valueJson) const;

private:
    TokenizeResult const& result() const;

    Document const* document_ = nullptr;
    std::uint32_t index_ = 0;
};

}  // namespace xq::torvan::json
