#include "datatype/ua_json_decoder.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xq/types/qualified_name.hpp>

#include "datatype/base64.hpp"
#include "datatype/iso_date_time.hpp"
#include "datatype/ua_codec_support.hpp"
#include "datatype/ua_type_layout.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;
using namespace codec;
using json::Token;
using json::TokenType;

// A view of one token of a tokenized text: the decoder's own reading of the tokens, so that
// texts tokenized either by the strict fast path below or by json::Document read the same.
struct Value {
    json::TokenizeResult const* r = nullptr;
    std::uint32_t i = 0;

    bool valid() const { return r && i < r->tokenCount; }
    Token const* token() const { return valid() ? r->tokens + i : nullptr; }
    bool isObject() const { return valid() && r->tokens[i].type == TokenType::Object; }
    bool isArray() const { return valid() && r->tokens[i].type == TokenType::Array; }
    bool string(std::string& out) const {
        Token const* t = token();
        if (!t || t->type != TokenType::String) return false;
        out.resize(std::size_t{t->end + 1 - t->start} + 1);
        std::size_t length = 0;
        if (json::Tokenizer::getString(*r, i, out.data(), out.size(), length) != json::ResultCode::Ok) return false;
        out.resize(length);
        return true;
    }
    bool boolean(bool& out) const { return valid() && json::Tokenizer::getBool(*r, i, out) == json::ResultCode::Ok; }
    std::vector<Value> elements() const {
        std::vector<Value> out;
        if (!isArray()) return out;
        std::uint32_t const n = r->tokens[i].size;
        std::uint32_t k = i + 1;
        for (std::uint32_t e = 0; e < n && k < r->tokenCount; ++e) {
            out.push_back({r, k});
            k = json::Tokenizer::skip(*r, k);
        }
        return out;
    }
    Value field(std::string_view key) const {
        if (!isObject()) return {};
        std::uint32_t const members = r->tokens[i].size / 2;
        std::uint32_t k = i + 1;
        for (std::uint32_t m = 0; m < members && k + 1 < r->tokenCount; ++m) {
            Token const& t = r->tokens[k];
            if (std::string_view(r->text + t.start, t.end + 1 - t.start) == key) return {r, k + 1};
            k = json::Tokenizer::skip(*r, k + 1);
        }
        return {};
    }
};

// Tokenizes strict JSON (RFC 8259) straight into tokens of the shared reader's format, without
// the reader's copy of the text and its buffer set-up. Anything beyond strict JSON (comments,
// single quotes, bare keys, trailing commas, NaN) makes it give up, and the caller falls back
// to json::Document, which reads the JSON5 forms.
class StrictTokenizer {
public:
    StrictTokenizer(std::string const& text, std::vector<Token>& tokens)
        : s_(text.data()), n_(static_cast<std::uint32_t>(text.size())), out_(tokens) {}

    bool run() {
        out_.clear();
        space();
        if (!value(json::kNoParent, 0)) return false;
        space();
        return pos_ == n_;
    }

private:
    void space() {
        std::uint32_t p = pos_;
        while (p < n_ && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) ++p;
        pos_ = p;
    }
    std::uint32_t add(TokenType type, std::uint32_t start, std::uint32_t parent) {
        out_.push_back({type, start, start, 0, parent});
        return static_cast<std::uint32_t>(out_.size() - 1);
    }
    bool string(std::uint32_t parent) {
        std::uint32_t const start = pos_ + 1;
        std::uint32_t p = start;
        // The closing quote is the first one not escaped by an odd run of backslashes.
        for (;;) {
            auto const* q = static_cast<char const*>(std::memchr(s_ + p, '"', n_ - p));
            if (!q) return false;
            auto const at = static_cast<std::uint32_t>(q - s_);
            std::uint32_t b = at;
            while (b > start && s_[b - 1] == '\\') --b;
            p = at;
            if ((at - b) % 2 == 0) break;
            ++p;
        }
        out_.push_back({TokenType::String, start, p - 1, p - start, parent});  // end: start - 1 when empty
        pos_ = p + 1;
        return true;
    }
    bool digits() {
        std::uint32_t const first = pos_;
        while (pos_ < n_ && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > first;
    }
    bool number(std::uint32_t parent) {
        std::uint32_t const start = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (pos_ < n_ && s_[pos_] == '0')
            ++pos_;
        else if (!digits())
            return false;
        if (pos_ < n_ && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < n_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < n_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        std::uint32_t const index = add(TokenType::Number, start, parent);
        out_[index].end = pos_ - 1;
        out_[index].size = pos_ - start;
        return true;
    }
    bool literal(std::string_view word, TokenType type, std::uint32_t parent) {
        if (std::string_view(s_ + pos_, n_ - pos_).substr(0, word.size()) != word) return false;
        std::uint32_t const index = add(type, pos_, parent);
        pos_ += static_cast<std::uint32_t>(word.size());
        out_[index].end = pos_ - 1;
        out_[index].size = static_cast<std::uint32_t>(word.size());
        return true;
    }
    bool value(std::uint32_t parent, unsigned depth) {
        if (pos_ >= n_) return false;
        char const c = s_[pos_];
        if (c == '{' || c == '[') {
            if (depth >= json::kMaxNesting) return false;
            bool const object = c == '{';
            char const close = object ? '}' : ']';
            std::uint32_t const index = add(object ? TokenType::Object : TokenType::Array, pos_, parent);
            ++pos_;
            space();
            std::uint32_t count = 0;
            if (pos_ < n_ && s_[pos_] == close) {
                out_[index].end = pos_++;
                return true;
            }
            for (;;) {
                space();
                if (object) {
                    if (pos_ >= n_ || s_[pos_] != '"' || !string(index)) return false;
                    space();
                    if (pos_ >= n_ || s_[pos_] != ':') return false;
                    ++pos_;
                    space();
                }
                if (!value(index, depth + 1)) return false;
                ++count;
                space();
                if (pos_ >= n_) return false;
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] != close) return false;
                out_[index].end = pos_++;
                out_[index].size = object ? count * 2 : count;
                return true;
            }
        }
        if (c == '"') return string(parent);
        if (c == 't') return literal("true", TokenType::Boolean, parent);
        if (c == 'f') return literal("false", TokenType::Boolean, parent);
        if (c == 'n') return literal("null", TokenType::Null, parent);
        if (c == '-' || (c >= '0' && c <= '9')) return number(parent);
        return false;
    }

    char const* s_;
    std::uint32_t n_;
    std::uint32_t pos_ = 0;
    std::vector<Token>& out_;
};

// A type description found by its type id or, for texts from writers that name the binary
// encoding, by its binary encoding id.
UA_DataType const* findType(UA_NodeId const& id, UA_DataTypeArray const* custom) {
    // Namespace-0 numeric ids are by far the most common: look them up in a table built once.
    if (id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && !custom) {
        static std::unordered_map<UA_UInt32, UA_DataType const*> const byId = [] {
            std::unordered_map<UA_UInt32, UA_DataType const*> m;
            for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
                if (UA_TYPES[i].typeId.identifierType == UA_NODEIDTYPE_NUMERIC)
                    m.emplace(UA_TYPES[i].typeId.identifier.numeric, &UA_TYPES[i]);
            for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
                if (UA_TYPES[i].binaryEncodingId.identifierType == UA_NODEIDTYPE_NUMERIC)
                    m.emplace(UA_TYPES[i].binaryEncodingId.identifier.numeric, &UA_TYPES[i]);
            return m;
        }();
        auto const it = byId.find(id.identifier.numeric);
        return it == byId.end() ? nullptr : it->second;
    }
    if (UA_DataType const* t = UA_findDataTypeWithCustom(&id, custom)) return t;
    for (UA_DataTypeArray const* a = custom; a; a = a->next)
        for (std::size_t i = 0; i < a->typesSize; ++i)
            if (UA_NodeId_equal(&a->types[i].binaryEncodingId, &id)) return &a->types[i];
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
        if (UA_NodeId_equal(&UA_TYPES[i].binaryEncodingId, &id)) return &UA_TYPES[i];
    return nullptr;
}

class Reader {
public:
    Reader(json::TokenizeResult const& result, UA_DataTypeArray const* custom) : r_(result), custom_(custom) {}

    void value(Value v, void* dst, UA_DataType const* type, unsigned depth);

private:
    struct Member {
        std::string_view key;
        Value value;
    };

    std::string_view source(Token const& t) const {
        return {r_.text + t.start, static_cast<std::size_t>(t.end + 1 - t.start)};
    }

    // The members of an object, kept inline for the small objects values are made of.
    class Members {
    public:
        Members() = default;
        Members(Members const& other) { *this = other; }
        Members& operator=(Members const& other) {
            if (this == &other) return *this;
            size_ = 0;
            overflow_.clear();
            for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
            return *this;
        }
        void push_back(Member m) {
            if (size_ < kInline)
                new (&inline_[size_ * sizeof(Member)]) Member(m);
            else
                overflow_.push_back(m);
            ++size_;
        }
        std::size_t size() const { return size_; }
        bool empty() const { return size_ == 0; }
        Member const& operator[](std::size_t i) const {
            return i < kInline ? *std::launder(reinterpret_cast<Member const*>(&inline_[i * sizeof(Member)]))
                               : overflow_[i - kInline];
        }

    private:
        static constexpr std::size_t kInline = 12;
        // Left uninitialised: only the first size_ slots are ever read.
        static_assert(std::is_trivially_copyable_v<Member> && std::is_trivially_destructible_v<Member>);
        alignas(Member) unsigned char inline_[kInline * sizeof(Member)];
        std::vector<Member> overflow_;
        std::size_t size_ = 0;
    };

    Members members(Value object) const {
        Members out;
        json::TokenizeResult const& r = r_;
        Token const* t = object.token();
        std::uint32_t const index = static_cast<std::uint32_t>(t - r.tokens);
        std::uint32_t const n = t->size / 2;
        std::uint32_t i = index + 1;
        for (std::uint32_t m = 0; m < n && i + 1 < r.tokenCount; ++m) {
            out.push_back({source(r.tokens[i]), Value{&r_, i + 1}});
            i = json::Tokenizer::skip(r, i + 1);
        }
        return out;
    }

    static Value find(Members const& ms, std::string_view key) {
        for (std::size_t i = 0; i < ms.size(); ++i)
            if (ms[i].key == key) return ms[i].value;
        return {};
    }

    static bool isNull(Value v) { return v.token() && v.token()->type == TokenType::Null; }

    // The text of a number token or the unescaped text of a string token.
    bool scalarText(Value v, std::string& buffer, std::string_view& text) const {
        Token const* t = v.token();
        if (!t) return false;
        if (t->type == TokenType::Number) {
            text = source(*t);
            return true;
        }
        if (t->type == TokenType::String) {
            if (!v.string(buffer)) return false;
            text = buffer;
            return true;
        }
        return false;
    }

    // The unescaped text of a string token, in a buffer reused until the next call.
    std::string const& stringOf(Value v) const {
        if (!v.string(buffer_)) fail();
        return buffer_;
    }

    template <typename T>
    void integer(Value v, T& out) const;
    template <typename T>
    void floating(Value v, T& out) const;
    void uaString(Value v, UA_String& out) const;
    void byteString(Value v, UA_ByteString& out) const;
    void nodeId(Value v, UA_NodeId& out) const;
    void statusCode(Value v, UA_StatusCode& out) const;
    void qualifiedName(Value v, UA_QualifiedName& out) const;
    void localizedText(Value v, UA_LocalizedText& out) const;
    void extensionObject(Value v, UA_ExtensionObject& out, unsigned depth);
    void dataValue(Value v, UA_DataValue& out, unsigned depth);
    void variant(Value v, UA_Variant& out, unsigned depth);
    void variantValue(Members const& ms, UA_Variant& out, unsigned depth);
    void diagnosticInfo(Value v, UA_DiagnosticInfo& out, unsigned depth);
    void structure(Value v, void* dst, UA_DataType const* type, unsigned depth);
    void member(Value v, UA_DataTypeMember const& m, void* at, unsigned depth);
    // Fills length and data in place, so that a failure midway leaves everything decoded so
    // far reachable from the target, which the caller then clears.
    void array(Value v, std::size_t& length, void*& data, UA_DataType const* type, unsigned depth);

    json::TokenizeResult const& r_;
    UA_DataTypeArray const* custom_;
    mutable std::string buffer_;
};

template <typename T>
void Reader::integer(Value v, T& out) const {
    if (isNull(v)) return;
    std::string_view text;
    if (!scalarText(v, buffer_, text) || text.empty()) fail();
    parseInteger(text, out);
}

template <typename T>
void Reader::floating(Value v, T& out) const {
    if (isNull(v)) return;
    std::string_view text;
    if (!scalarText(v, buffer_, text) || text.empty()) fail();
    bool negative = false;
    std::string_view body = text;
    if (body.front() == '+' || body.front() == '-') {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body == "NaN") {
        out = std::numeric_limits<T>::quiet_NaN();
        return;
    }
    if (body == "Infinity") {
        out = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return;
    }
    parseFiniteFloating(body, negative, out);
}

void Reader::uaString(Value v, UA_String& out) const {
    if (isNull(v)) return;
    copyText(out, stringOf(v));
}

void Reader::byteString(Value v, UA_ByteString& out) const {
    if (isNull(v)) return;
    std::string bytes;
    if (!base64Decode(stringOf(v), bytes)) fail();
    copyText(out, bytes);
}

void Reader::nodeId(Value v, UA_NodeId& out) const {
    if (isNull(v)) return;
    std::string const& s = stringOf(v);
    UA_String text{s.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
    if (UA_NodeId_parse(&out, text) != UA_STATUSCODE_GOOD) fail();
}

void Reader::statusCode(Value v, UA_StatusCode& out) const {
    if (isNull(v)) return;
    if (v.isObject()) {
        Value const code = v.field("Code");
        if (code.valid()) integer(code, out);
        return;
    }
    integer(v, out);
}

void Reader::qualifiedName(Value v, UA_QualifiedName& out) const {
    if (isNull(v)) return;
    if (v.isObject()) {
        auto const ms = members(v);
        Value const uri = find(ms, "Uri");
        if (uri.valid()) integer(uri, out.namespaceIndex);
        uaString(find(ms, "Name"), out.name);
        return;
    }
    std::string const& s = stringOf(v);
    try {
        xq::QualifiedName parsed{s};
        // Take the parsed name's bytes over without copying them again.
        auto& raw = *reinterpret_cast<UA_QualifiedName*>(&parsed);
        out = raw;
        UA_QualifiedName_init(&raw);
    } catch (std::runtime_error const&) {
        fail();
    }
}

void Reader::localizedText(Value v, UA_LocalizedText& out) const {
    if (isNull(v)) return;
    if (v.token()->type == TokenType::String) {
        uaString(v, out.text);
        return;
    }
    if (!v.isObject()) fail();
    auto const ms = members(v);
    if (Value const locale = find(ms, "Locale"); locale.valid()) uaString(locale, out.locale);
    if (Value const text = find(ms, "Text"); text.valid()) uaString(text, out.text);
}

void Reader::extensionObject(Value v, UA_ExtensionObject& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(kBadEncodingLimitsExceeded);
    auto const ms = members(v);
    Value const typeIdValue = find(ms, "UaTypeId");
    if (!typeIdValue.valid()) {
        if (!ms.empty()) fail();
        return;  // {}: an empty ExtensionObject
    }
    UA_NodeId typeId = UA_NODEID_NULL;
    nodeId(typeIdValue, typeId);
    Value const encoding = find(ms, "UaEncoding");
    Value const body = find(ms, "UaBody");
    if (encoding.valid()) {
        UA_UInt32 kind = 0;
        integer(encoding, kind);
        out.content.encoded.typeId = typeId;
        if (kind == 0) return;
        if (kind == 1) {
            out.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
            byteString(body, out.content.encoded.body);
        } else if (kind == 2) {
            out.encoding = UA_EXTENSIONOBJECT_ENCODED_XML;
            uaString(body, out.content.encoded.body);
        } else {
            fail();
        }
        return;
    }
    UA_DataType const* type = findType(typeId, custom_);
    if (!type) {
        UA_NodeId_clear(&typeId);
        fail(kBadDataTypeIdUnknown);
    }
    UA_NodeId_clear(&typeId);
    void* data = allocate(type);
    out.encoding = UA_EXTENSIONOBJECT_DECODED;
    out.content.decoded.type = type;
    out.content.decoded.data = data;
    if (isStructureKind(type->typeKind) && !(body.valid() && body.isObject()))
        structure(v, data, type, depth + 1);
    else
        value(body, data, type, depth + 1);
}

void Reader::variantValue(Members const& ms, UA_Variant& out, unsigned depth) {
    Value const uaType = find(ms, "UaType");
    Value const valueJson = find(ms, "Value");
    Value const dims = find(ms, "Dimensions");
    if (!uaType.valid()) {
        if (valueJson.valid() || dims.valid()) fail();
        return;
    }
    UA_UInt32 n = 0;
    integer(uaType, n);
    if (n < 1 || n > 25) fail();
    UA_DataType const* type = &UA_TYPES[n - 1];

    bool const isArray = valueJson.isArray() || (dims.valid() && (!valueJson.valid() || isNull(valueJson)));
    if (!isArray) {
        if (dims.valid()) fail();
        void* data = allocate(type);
        out.type = type;
        out.data = data;
        if (!valueJson.valid()) return;
        value(valueJson, data, type, depth + 1);
        // A scalar ExtensionObject of a known type stands for that type itself.
        if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
            auto* eo = static_cast<UA_ExtensionObject*>(data);
            if (eo->encoding == UA_EXTENSIONOBJECT_DECODED && eo->content.decoded.data) {
                out.type = eo->content.decoded.type;
                out.data = eo->content.decoded.data;
                eo->content.decoded.data = nullptr;
                UA_free(eo);
            }
        }
        return;
    }
    out.type = type;
    out.data = UA_EMPTY_ARRAY_SENTINEL;
    if (valueJson.isArray()) array(valueJson, out.arrayLength, out.data, type, depth);
    if (dims.valid()) {
        if (!dims.isArray()) fail();
        std::vector<Value> const ds = dims.elements();
        std::size_t product = 1;
        std::vector<UA_UInt32> lengths(ds.size());
        for (std::size_t i = 0; i < ds.size(); ++i) {
            integer(ds[i], lengths[i]);
            product *= lengths[i];
        }
        if (ds.empty() || product != out.arrayLength) fail();
        if (ds.size() > 1) {
            out.arrayDimensions = static_cast<UA_UInt32*>(allocateArray(ds.size(), &UA_TYPES[UA_TYPES_UINT32]));
            out.arrayDimensionsSize = ds.size();
            std::memcpy(out.arrayDimensions, lengths.data(), ds.size() * sizeof(UA_UInt32));
        }
    }
}

void Reader::variant(Value v, UA_Variant& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(kBadEncodingLimitsExceeded);
    variantValue(members(v), out, depth);
}

void Reader::dataValue(Value v, UA_DataValue& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(kBadEncodingLimitsExceeded);
    auto const ms = members(v);
    variantValue(ms, out.value, depth);
    out.hasValue = out.value.type != nullptr;
    if (out.hasValue && out.value.type->typeKind == UA_DATATYPEKIND_DATAVALUE) fail();
    if (Value const s = find(ms, "Status"); s.valid()) {
        statusCode(s, out.status);
        out.hasStatus = true;
    }
    auto const time = [&](char const* name, UA_DateTime& t) -> bool {
        Value const x = find(ms, name);
        if (!x.valid()) return false;
        if (!isNull(x) && !parseIsoDateTime(stringOf(x), t)) fail();
        return true;
    };
    out.hasSourceTimestamp = time("SourceTimestamp", out.sourceTimestamp);
    out.hasServerTimestamp = time("ServerTimestamp", out.serverTimestamp);
    auto const picos = [&](char const* name, UA_UInt16& p) -> bool {
        Value const x = find(ms, name);
        if (!x.valid()) return false;
        integer(x, p);
        return true;
    };
    out.hasSourcePicoseconds = picos("SourcePicoseconds", out.sourcePicoseconds);
    out.hasServerPicoseconds = picos("ServerPicoseconds", out.serverPicoseconds);
}

void Reader::diagnosticInfo(Value v, UA_DiagnosticInfo& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(kBadEncodingLimitsExceeded);
    auto const ms = members(v);
    auto const int32 = [&](char const* name, UA_Int32& x) -> bool {
        Value const f = find(ms, name);
        if (!f.valid()) return false;
        integer(f, x);
        return true;
    };
    out.hasSymbolicId = int32("SymbolicId", out.symbolicId);
    out.hasNamespaceUri = int32("NamespaceUri", out.namespaceUri);
    out.hasLocale = int32("Locale", out.locale);
    out.hasLocalizedText = int32("LocalizedText", out.localizedText);
    if (Value const f = find(ms, "AdditionalInfo"); f.valid()) {
        uaString(f, out.additionalInfo);
        out.hasAdditionalInfo = true;
    }
    if (Value const f = find(ms, "InnerStatusCode"); f.valid()) {
        statusCode(f, out.innerStatusCode);
        out.hasInnerStatusCode = true;
    }
    if (Value const f = find(ms, "InnerDiagnosticInfo"); f.valid() && !isNull(f)) {
        out.innerDiagnosticInfo = static_cast<UA_DiagnosticInfo*>(allocate(&UA_TYPES[UA_TYPES_DIAGNOSTICINFO]));
        out.hasInnerDiagnosticInfo = true;
        diagnosticInfo(f, *out.innerDiagnosticInfo, depth + 1);
    }
}

void Reader::array(Value v, std::size_t& length, void*& data, UA_DataType const* type, unsigned depth) {
    json::TokenizeResult const& r = r_;
    Token const* t = v.token();
    std::uint32_t const n = t->size;
    if (n == 0) {
        data = UA_EMPTY_ARRAY_SENTINEL;
        length = 0;
        return;
    }
    data = allocateArray(n, type);
    length = n;
    auto* at = static_cast<char*>(data);
    std::uint32_t i = static_cast<std::uint32_t>(t - r.tokens) + 1;
    for (std::uint32_t e = 0; e < n && i < r.tokenCount; ++e) {
        value(Value{&r_, i}, at, type, depth + 1);
        at += type->memSize;
        i = json::Tokenizer::skip(r, i);
    }
}

void Reader::member(Value v, UA_DataTypeMember const& m, void* at, unsigned depth) {
    if (m.isArray) {
        auto& slot = *static_cast<ArraySlot*>(at);
        if (isNull(v)) return;
        if (!v.isArray()) fail();
        array(v, slot.length, slot.data, m.memberType, depth);
        return;
    }
    if (m.isOptional) {
        if (isNull(v)) return;
        void* data = allocate(m.memberType);
        *static_cast<void**>(at) = data;
        value(v, data, m.memberType, depth + 1);
        return;
    }
    value(v, at, m.memberType, depth + 1);
}

void Reader::structure(Value v, void* dst, UA_DataType const* type, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(kBadEncodingLimitsExceeded);
    auto ms = members(v);
    // Accept the body wrapped as an ExtensionObject too.
    if (Value const body = find(ms, "UaBody"); body.isObject() && find(ms, "UaTypeId").valid()) ms = members(body);
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        UA_UInt32 selected = 0;
        if (Value const sw = find(ms, "SwitchField"); sw.valid()) {
            integer(sw, selected);
            if (selected > type->membersSize) fail();
        } else {
            for (unsigned i = 0; i < type->membersSize; ++i) {
                if (!find(ms, memberName(type->members[i])).valid()) continue;
                if (selected != 0) fail();  // a union holds one member
                selected = i + 1;
            }
        }
        unionSwitch(dst) = selected;
        if (selected == 0) return;
        UA_DataTypeMember const& m = type->members[selected - 1];
        Value const f = find(ms, memberName(m));
        if (f.valid()) member(f, m, unionMember(dst, m), depth);
        return;
    }
    if (type->typeKind != UA_DATATYPEKIND_STRUCTURE && type->typeKind != UA_DATATYPEKIND_OPTSTRUCT) fail();
    forEachMember(type, dst, [&](unsigned, UA_DataTypeMember const& m, void* at) {
        Value const f = find(ms, memberName(m));
        if (f.valid()) member(f, m, at, depth);
    });
}

void Reader::value(Value v, void* dst, UA_DataType const* type, unsigned depth) {
    if (!v.valid()) fail();
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: {
            if (isNull(v)) return;
            if (v.token()->type != TokenType::Boolean) fail();
            bool b = false;
            v.boolean(b);
            *static_cast<UA_Boolean*>(dst) = b;
            return;
        }
        case UA_DATATYPEKIND_SBYTE: integer(v, *static_cast<UA_SByte*>(dst)); return;
        case UA_DATATYPEKIND_BYTE: integer(v, *static_cast<UA_Byte*>(dst)); return;
        case UA_DATATYPEKIND_INT16: integer(v, *static_cast<UA_Int16*>(dst)); return;
        case UA_DATATYPEKIND_UINT16: integer(v, *static_cast<UA_UInt16*>(dst)); return;
        case UA_DATATYPEKIND_INT32:
        case UA_DATATYPEKIND_ENUM: integer(v, *static_cast<UA_Int32*>(dst)); return;
        case UA_DATATYPEKIND_UINT32: integer(v, *static_cast<UA_UInt32*>(dst)); return;
        case UA_DATATYPEKIND_INT64: integer(v, *static_cast<UA_Int64*>(dst)); return;
        case UA_DATATYPEKIND_UINT64: integer(v, *static_cast<UA_UInt64*>(dst)); return;
        case UA_DATATYPEKIND_FLOAT: floating(v, *static_cast<UA_Float*>(dst)); return;
        case UA_DATATYPEKIND_DOUBLE: floating(v, *static_cast<UA_Double*>(dst)); return;
        case UA_DATATYPEKIND_STRING:
        case UA_DATATYPEKIND_XMLELEMENT: uaString(v, *static_cast<UA_String*>(dst)); return;
        case UA_DATATYPEKIND_DATETIME:
            if (isNull(v)) return;
            if (!parseIsoDateTime(stringOf(v), *static_cast<UA_DateTime*>(dst))) fail();
            return;
        case UA_DATATYPEKIND_GUID: {
            if (isNull(v)) return;
            std::string const& s = stringOf(v);
            UA_String text{s.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
            if (UA_Guid_parse(static_cast<UA_Guid*>(dst), text) != UA_STATUSCODE_GOOD) fail();
            return;
        }
        case UA_DATATYPEKIND_BYTESTRING: byteString(v, *static_cast<UA_ByteString*>(dst)); return;
        case UA_DATATYPEKIND_NODEID: nodeId(v, *static_cast<UA_NodeId*>(dst)); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            if (isNull(v)) return;
            std::string const& s = stringOf(v);
            UA_String text{s.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
            if (UA_ExpandedNodeId_parse(static_cast<UA_ExpandedNodeId*>(dst), text) != UA_STATUSCODE_GOOD) fail();
            return;
        }
        case UA_DATATYPEKIND_STATUSCODE: statusCode(v, *static_cast<UA_StatusCode*>(dst)); return;
        case UA_DATATYPEKIND_QUALIFIEDNAME: qualifiedName(v, *static_cast<UA_QualifiedName*>(dst)); return;
        case UA_DATATYPEKIND_LOCALIZEDTEXT: localizedText(v, *static_cast<UA_LocalizedText*>(dst)); return;
        case UA_DATATYPEKIND_EXTENSIONOBJECT: extensionObject(v, *static_cast<UA_ExtensionObject*>(dst), depth); return;
        case UA_DATATYPEKIND_DATAVALUE: dataValue(v, *static_cast<UA_DataValue*>(dst), depth); return;
        case UA_DATATYPEKIND_VARIANT: variant(v, *static_cast<UA_Variant*>(dst), depth); return;
        case UA_DATATYPEKIND_DIAGNOSTICINFO: diagnosticInfo(v, *static_cast<UA_DiagnosticInfo*>(dst), depth); return;
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT:
        case UA_DATATYPEKIND_UNION: structure(v, dst, type, depth); return;
        default: fail();
    }
}

}  // namespace

void UaJsonDecoder::decode(std::string const& text, void* target, UA_DataType const* type) const {
    // Most value texts are strict JSON: read those without building a json::Document.
    thread_local std::vector<Token> tokens;
    if (text.size() < json::kNoParent && StrictTokenizer(text, tokens).run()) {
        json::TokenizeResult result;
        result.tokenCount = static_cast<std::uint32_t>(tokens.size());
        result.tokens = tokens.data();
        result.text = text.data();
        try {
            Reader(result, customTypes_).value(Value{&result, 0}, target, type, 0);
        } catch (...) {
            UA_clear(target, type);
            if (tokens.capacity() > 65536) std::vector<Token>().swap(tokens);
            throw;
        }
        if (tokens.capacity() > 65536) std::vector<Token>().swap(tokens);  // keep no large buffer
        return;
    }
    json::Document const document(text);
    if (!document.valid()) {
        UA_clear(target, type);
        throw kBadDecodingError;
    }
    decode(document, document.root(), target, type);
}

void UaJsonDecoder::decode(json::Document const& document, json::Value value, void* target,
                           UA_DataType const* type) const {
    try {
        json::TokenizeResult const& result = document.result();
        Token const* token = value.token();
        if (!token) throw kBadDecodingError;
        Reader(result, customTypes_)
            .value(Value{&result, static_cast<std::uint32_t>(token - result.tokens)}, target, type, 0);
    } catch (...) {
        UA_clear(target, type);
        throw;
    }
}

}  // namespace xq::torvan::datatype
