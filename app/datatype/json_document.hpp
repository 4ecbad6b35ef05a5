// A read-only JSON5 document: one text and its token list.
//
//     json::Document doc(readFile(path));
//     if (!doc.root().isObject()) return false;
//     std::string name;
//     doc.root().field("name").string(name);
//
// Construction tokenizes the text once, or twice when it holds more than 128 tokens (the
// first run tells how many are needed). Bad input never throws: the document is then not
// valid and its root is the invalid Value. Accepted input is JSON5-flavoured: see
// json_tokenizer.hpp.
//
// A Document is never copied or moved, since its Values point into it; create it where it
// is read. It is immutable after construction, so any number of threads may read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "datatype/json_tokenizer.hpp"
#include "datatype/json_value.hpp"

namespace xq::torvan::json {

class Document {
public:
    explicit Document(std::string text);
    Document(Document const&) = delete;
    Document& operator=(Document const&) = delete;

    bool valid() const { return result_.code == ResultCode::Ok && result_.tokenCount > 0; }
    Value root() const { return valid() ? Value(this, 0) : Value(); }

    TokenizeResult const& result() const { return result_; }
    std::string const& text() const { return text_; }

private:
    std::string text_;
    std::vector<Token> tokens_;
    TokenizeResult result_;
};

}  // namespace xq::torvan::json
