/*
 * Decodes JSON into memory laid out as a UA_DataType describes, working directly on a flat token
 * array. The public decode functions supply the tokens and start a recursive reader at one token;
 * the reader picks a routine by type kind, and containers call back into it for their parts. A
 * JSON null, or a missing optional member, leaves its target untouched, so the target must be
 * initialized beforehand. Allocations are attached to the target before they are filled, because
 * errors are thrown from any level and the public functions then clear the whole target. A depth
 * count passed down the calls bounds the nesting.
 */
#include "datatype/ua_json_decoder.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/qualified_name.hpp>

#include "datatype/base64.hpp"
#include "datatype/iso_date_time.hpp"
#include "datatype/ua_codec_support.hpp"
#include "datatype/ua_type_layout.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;
using namespace codec;
using json::Token;
using json::TokenType;

// A view of one token of a tokenized text, whether it was tokenized in place or by a
// json::Document: unlike json::Value it needs no Document around the tokens.
struct Value {
    json::TokenizeResult const* r = nullptr;
    std::uint32_t i = 0;

    // A default Value is invalid and stands for a missing member; the queries below then answer
    // false or empty. A JSON null is a valid Value.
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
        // For an array, size counts the direct elements only. Nested tokens lie between them,
        // which is why the walk advances with skip and not by one.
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
        // An object's size counts keys and values, so half of it is the number of members. In
        // {"a":[1,2],"b":3} the tokens are object 0, a 1, array 2, its elements 3 and 4, b 5 and 3
        // at 6; skipping from 2 leads to 5, the next key.
        std::uint32_t const members = r->tokens[i].size / 2;
        std::uint32_t k = i + 1;
        for (std::uint32_t m = 0; m < members && k + 1 < r->tokenCount; ++m) {
            Token const& t = r->tokens[k];
            // Keys are compared as they are written in the source, without unescaping, and the
            // first of several equal keys wins.
            if (std::string_view(r->text + t.start, t.end + 1 - t.start) == key) return {r, k + 1};
            k = json::Tokenizer::skip(*r, k + 1);
        }
        return {};
    }
};

// A type description found by its type id or, for texts from writers that name the binary
// encoding, by its binary encoding id.
UA_DataType const* findType(UA_NodeId const& id, UA_DataTypeArray const* custom) {
    // Namespace-0 numeric ids are by far the most common: look them up in a table built once.
    if (id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && !custom) {
        // Initialization of a function-local static is thread-safe, and the map is not changed
        // afterwards, so lookups need no lock.
        static std::unordered_map<UA_UInt32, UA_DataType const*> const byId = [] {
            std::unordered_map<UA_UInt32, UA_DataType const*> m;
            for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
                if (UA_TYPES[i].typeId.identifierType == UA_NODEIDTYPE_NUMERIC)
                    m.emplace(UA_TYPES[i].typeId.identifier.numeric, &UA_TYPES[i]);
            // This loop runs second because emplace keeps an existing entry: where a number is
            // both a type id and an encoding id, the type id wins.
            for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
                if (UA_TYPES[i].binaryEncodingId.identifierType == UA_NODEIDTYPE_NUMERIC)
                    m.emplace(UA_TYPES[i].binaryEncodingId.identifier.numeric, &UA_TYPES[i]);
            return m;
        }();
        auto const it = byId.find(id.identifier.numeric);
        return it == byId.end() ? nullptr : it->second;
    }
    // The general search keeps the same preference: type ids first, then the encoding ids of each
    // custom array in the chain, then those of the built-in table.
    if (UA_DataType const* t = UA_findDataTypeWithCustom(&id, custom)) return t;
    for (UA_DataTypeArray const* a = custom; a; a = a->next)
        for (std::size_t i = 0; i < a->typesSize; ++i)
            if (UA_NodeId_equal(&a->types[i].binaryEncodingId, &id)) return &a->types[i];
    for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i)
        if (UA_NodeId_equal(&UA_TYPES[i].binaryEncodingId, &id)) return &UA_TYPES[i];
    return nullptr;
}

// Reads the tokens of one text. It borrows the token result and the custom types, so both must
// outlive it, and it frees nothing on failure except a local type id: cleaning the target is left
// to the caller.
class Reader {
public:
    Reader(json::TokenizeResult const& result, UA_DataTypeArray const* custom) : r_(result), custom_(custom) {}

    void value(Value v, void* dst, UA_DataType const* type, unsigned depth);

private:
    struct Member {
        std::string_view key;
        Value value;
    };

    // The raw characters of a token. A string's quotes are not part of it, and its escapes are
    // still in place.
    std::string_view source(Token const& t) const {
        return {r_.text + t.start, static_cast<std::size_t>(t.end + 1 - t.start)};
    }

    // The members of an object, kept inline for the small objects values are made of.
    using Members = boost::container::small_vector<Member, 12>;

    // Collects the members in one walk, so that several lookups need not skip through the tokens
    // again. The argument must be an object of r_; callers check that first, since the token is
    // used here without a test.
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

    // Returns the first match, or an invalid Value when the key is missing, so callers can tell a
    // missing member from one that is null.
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
        // Numbers are accepted bare or in quotes, which lets a writer quote 64-bit values that
        // other JSON readers would round. A bare number is viewed in the source, a quoted one in
        // buffer, so the view lasts only as long as that buffer is unchanged.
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
    // Shared by the scalar and string readers to save allocations. A text taken from it must be
    // used up before the next of these calls overwrites it.
    mutable std::string buffer_;
};

template <typename T>
void Reader::integer(Value v, T& out) const {
    if (isNull(v)) return;
    std::string_view text;
    // A missing value, a boolean or a container ends here as a failure, as does an empty string.
    if (!scalarText(v, buffer_, text) || text.empty()) fail();
    // The whole text must be a number in range of T: 256 fails for a Byte, and 1e3 fails because
    // parsing stops at the e.
    parseInteger(text, out);
}

template <typename T>
void Reader::floating(Value v, T& out) const {
    if (isNull(v)) return;
    std::string_view text;
    if (!scalarText(v, buffer_, text) || text.empty()) fail();
    bool negative = false;
    std::string_view body = text;
    // The sign is taken off first so that -Infinity needs no spelling of its own and a leading +
    // is accepted. A second sign, as in +-1, is refused by parseFiniteFloating.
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

// A null leaves the null string, while "" becomes the empty string. A missing value is not null
// and fails in stringOf.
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
    parseNodeIdText(stringOf(v), out);
}

// Accepts the bare number or an object with a Code. An object without Code leaves the status as it
// was, and its other members are ignored.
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
        // Name is not tested for presence: a missing one fails inside uaString, while an explicit
        // null gives the null name. Uri may be left out and holds a namespace index, not a text.
        uaString(find(ms, "Name"), out.name);
        return;
    }
    std::string const& s = stringOf(v);
    try {
        xq::QualifiedName parsed{s};
        // Take the parsed name's bytes over without copying them again.
        auto& raw = xq::native(parsed);
        out = raw;
        // The assignment above copied only pointers. Resetting the source keeps its destructor
        // from freeing the bytes that out now owns.
        UA_QualifiedName_init(&raw);
    } catch (std::runtime_error const&) {
        fail();
    }
    // A text is a name, if an empty one: only null stands for the null name.
    if (!out.name.data) copyText(out.name, {});
}

void Reader::localizedText(Value v, UA_LocalizedText& out) const {
    if (isNull(v)) return;
    // A plain string sets only the text and leaves the locale null.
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
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    auto const ms = members(v);
    Value const typeIdValue = find(ms, "UaTypeId");
    if (!typeIdValue.valid()) {
        // Without a type id nothing else in the object could be interpreted, so any other member
        // is an error.
        if (!ms.empty()) fail();
        return;  // {}: an empty ExtensionObject
    }
    UA_NodeId typeId = UA_NODEID_NULL;
    nodeId(typeIdValue, typeId);
    Value const encoding = find(ms, "UaEncoding");
    Value const body = find(ms, "UaBody");
    if (encoding.valid()) {
        // From here the id belongs to the target, so the failures below must not clear it as well.
        out.content.encoded.typeId = typeId;  // the caller clears it on failure
        UA_UInt32 kind = 0;
        integer(encoding, kind);
        // An explicit null for UaEncoding also arrives here, since integer leaves kind at 0.
        if (kind == 0) {
            // No body: only a type that is known may stand without one.
            if (!findType(typeId, custom_)) fail(UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
            return;
        }
        // Encoded bodies are kept undecoded: kind 1 as bytes from base64, kind 2 as text. Their
        // type need not be known, unlike that of a body written as JSON.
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
        fail(UA_STATUSCODE_BADDATATYPEIDUNKNOWN);
    }
    // The type description found above replaces the id, which is still owned by this function and
    // would leak.
    UA_NodeId_clear(&typeId);
    void* data = allocate(type);
    // The new body is attached before it is filled, so a failure inside it is cleaned up together
    // with the target.
    out.encoding = UA_EXTENSIONOBJECT_DECODED;
    out.content.decoded.type = type;
    out.content.decoded.data = data;
    // A structure may have its fields directly beside UaTypeId instead of inside UaBody; it is
    // then read from the outer object, where the extra UaTypeId member is ignored. Other kinds
    // need a UaBody, and a missing one fails in value.
    if (isStructureKind(type->typeKind) && !(body.valid() && body.isObject()))
        structure(v, data, type, depth + 1);
    else
        value(body, data, type, depth + 1);
}

// Takes collected members rather than a token because a DataValue carries UaType, Value and
// Dimensions next to its own members, and dataValue hands over the same list.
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
    // Type numbers start at 1 and the table at 0, so 6 selects UA_TYPES[5], Int32. A null UaType
    // leaves n at 0 and fails here.
    if (n < 1 || n > 25) fail();
    UA_DataType const* type = &UA_TYPES[n - 1];

    // Dimensions alone can mark an array: {"UaType":6,"Dimensions":[0]} is an empty Int32 array,
    // as the product 0 equals the length 0. Dimensions beside a scalar Value are refused.
    bool const isArray = valueJson.isArray() || (dims.valid() && (!valueJson.valid() || isNull(valueJson)));
    if (!isArray) {
        if (dims.valid()) fail();
        void* data = allocate(type);
        out.type = type;
        out.data = data;
        // A type without a Value gives a scalar in its zero-initialized state.
        if (!valueJson.valid()) return;
        value(valueJson, data, type, depth + 1);
        // A scalar ExtensionObject of a known type stands for that type itself.
        if (type->typeKind == UA_DATATYPEKIND_EXTENSIONOBJECT) {
            auto* eo = static_cast<UA_ExtensionObject*>(data);
            if (eo->encoding == UA_EXTENSIONOBJECT_DECODED && eo->content.decoded.data) {
                out.type = eo->content.decoded.type;
                out.data = eo->content.decoded.data;
                // The body moves up into the Variant. Its pointer is cleared and only the outer
                // record is freed, so the body has a single owner.
                eo->content.decoded.data = nullptr;
                UA_free(eo);
            }
        }
        return;
    }
    out.type = type;
    // The marker pointer makes this an array even with no elements; a null pointer would mean that
    // there is no value.
    out.data = UA_EMPTY_ARRAY_SENTINEL;
    if (valueJson.isArray()) array(valueJson, out.arrayLength, out.data, type, depth);
    if (dims.valid()) {
        if (!dims.isArray()) fail();
        std::vector<Value> const ds = dims.elements();
        std::size_t product = 1;
        std::vector<UA_UInt32> lengths(ds.size());
        for (std::size_t i = 0; i < ds.size(); ++i) {
            integer(ds[i], lengths[i]);
            // The product of the dimensions must equal the number of elements: [2,3] gives 1*2*3 =
            // 6 and needs six. A null dimension counts as 0.
            product *= lengths[i];
        }
        if (ds.empty() || product != out.arrayLength) fail();
        // A single dimension would only repeat arrayLength, so it is checked but not stored.
        if (ds.size() > 1) {
            // The size is set only after the allocation has succeeded, so a failure never leaves a
            // count without storage.
            out.arrayDimensions = static_cast<UA_UInt32*>(allocateArray(ds.size(), &UA_TYPES[UA_TYPES_UINT32]));
            out.arrayDimensionsSize = ds.size();
            std::memcpy(out.arrayDimensions, lengths.data(), ds.size() * sizeof(UA_UInt32));
        }
    }
}

void Reader::variant(Value v, UA_Variant& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    variantValue(members(v), out, depth);
}

void Reader::dataValue(Value v, UA_DataValue& out, unsigned depth) {
    if (isNull(v)) return;
    if (!v.isObject()) fail();
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    auto const ms = members(v);
    variantValue(ms, out.value, depth);
    // variantValue reports nothing back; a type set on the Variant is the sign that a value was
    // read.
    out.hasValue = out.value.type != nullptr;
    // A DataValue may not hold another one directly as its value.
    if (out.hasValue && out.value.type->typeKind == UA_DATATYPEKIND_DATAVALUE) fail();
    if (Value const s = find(ms, "Status"); s.valid()) {
        statusCode(s, out.status);
        out.hasStatus = true;
    }
    auto const time = [&](char const* name, UA_DateTime& t) -> bool {
        Value const x = find(ms, name);
        if (!x.valid()) return false;
        // A null timestamp is still reported as present, with its time left as it was; only a
        // missing member clears the flag. The picoseconds below follow the same rule.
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
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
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
    // Here null means absent, unlike the fields above, where a null still sets the flag.
    if (Value const f = find(ms, "InnerDiagnosticInfo"); f.valid() && !isNull(f)) {
        out.innerDiagnosticInfo = static_cast<UA_DiagnosticInfo*>(allocate(&UA_TYPES[UA_TYPES_DIAGNOSTICINFO]));
        // Pointer and flag are both set before the recursion, so clearing the outer record also
        // reaches a half-read inner one.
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
    // The length is set before any element is read. UA_Array_new returns zeroed elements, so after
    // a failure all n of them can be cleared, including those not yet reached.
    length = n;
    auto* at = static_cast<char*>(data);
    std::uint32_t i = static_cast<std::uint32_t>(t - r.tokens) + 1;
    for (std::uint32_t e = 0; e < n && i < r.tokenCount; ++e) {
        value(Value{&r_, i}, at, type, depth + 1);
        // The memory advances by the element size while the token index jumps over the whole
        // element: for Int32, [10,20,30] is written at byte offsets 0, 4 and 8.
        at += type->memSize;
        i = json::Tokenizer::skip(r, i);
    }
}

// The slot at the given address has one of three shapes: a length and pointer for an array, a
// single pointer for an optional member, or the value itself.
void Reader::member(Value v, UA_DataTypeMember const& m, void* at, unsigned depth) {
    if (m.isArray) {
        auto& slot = *static_cast<ArraySlot*>(at);
        // A null leaves the array without storage, whereas [] gives it the empty-array marker.
        if (isNull(v)) return;
        if (!v.isArray()) fail();
        array(v, slot.length, slot.data, m.memberType, depth);
        return;
    }
    if (m.isOptional) {
        // A null optional member stays a null pointer, which means absent. Otherwise the storage
        // is linked into the slot before it is filled, so that a failure cannot leak it.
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
    if (depth > kMaxDepth) fail(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, kTooDeep);
    auto ms = members(v);
    // Accept the body wrapped as an ExtensionObject too.
    if (Value const body = find(ms, "UaBody"); body.isObject() && find(ms, "UaTypeId").valid()) ms = members(body);
    if (type->typeKind == UA_DATATYPEKIND_UNION) {
        // The selection counts from 1, and 0 means that no member is held.
        UA_UInt32 selected = 0;
        if (Value const sw = find(ms, "SwitchField"); sw.valid()) {
            integer(sw, selected);
            if (selected > type->membersSize) fail();
        } else {
            // Without SwitchField the member present decides: for members A and B, {"B":5} selects
            // 2, that is members[1]. Naming both is an error.
            for (unsigned i = 0; i < type->membersSize; ++i) {
                if (!find(ms, memberName(type->members[i])).valid()) continue;
                if (selected != 0) fail();  // a union holds one member
                selected = i + 1;
            }
        }
        // The switch is written before the member is read, because clearing a union relies on it
        // to know which member to free.
        unionSwitch(dst) = selected;
        if (selected == 0) return;
        UA_DataTypeMember const& m = type->members[selected - 1];
        Value const f = find(ms, memberName(m));
        // A switch whose member is missing is accepted and leaves that member in its initial
        // state.
        if (f.valid()) member(f, m, unionMember(dst, m), depth);
        return;
    }
    if (type->typeKind != UA_DATATYPEKIND_STRUCTURE && type->typeKind != UA_DATATYPEKIND_OPTSTRUCT) fail();
    // The walk follows the type, not the text: unknown JSON members are ignored, and members
    // missing from the text keep their initial values.
    forEachMember(type, dst, [&](unsigned, UA_DataTypeMember const& m, void* at) {
        Value const f = find(ms, memberName(m));
        if (f.valid()) member(f, m, at, depth);
    });
}

// Dispatches on the type kind and is the point to which all nested values return. A missing value
// fails for every kind, while each handler treats null as leaving the target alone.
void Reader::value(Value v, void* dst, UA_DataType const* type, unsigned depth) {
    if (!v.valid()) fail();
    switch (type->typeKind) {
        case UA_DATATYPEKIND_BOOLEAN: {
            if (isNull(v)) return;
            // Only true and false are accepted, not 1 or a quoted "true".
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
            // The string borrows the shared buffer just for the parse, so it must not be cleared.
            UA_String text{s.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(s.data()))};
            if (UA_Guid_parse(static_cast<UA_Guid*>(dst), text) != UA_STATUSCODE_GOOD) fail();
            return;
        }
        case UA_DATATYPEKIND_BYTESTRING: byteString(v, *static_cast<UA_ByteString*>(dst)); return;
        case UA_DATATYPEKIND_NODEID: nodeId(v, *static_cast<UA_NodeId*>(dst)); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID: {
            if (isNull(v)) return;
            parseExpandedNodeIdText(stringOf(v), *static_cast<UA_ExpandedNodeId*>(dst));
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
    // Tokenized in place into a per-thread buffer: no copy of the text as json::Document makes.
    thread_local std::vector<Token> tokens(128);
    json::TokenizeResult result;
    // Token positions are 32-bit, so a text this long or longer is not tokenized at all.
    if (text.size() < json::kNoParent) {
        auto const length = static_cast<std::uint32_t>(text.size());
        result = json::Tokenizer::parse(text.data(), length, tokens.data(), static_cast<std::uint32_t>(tokens.size()));
        // On overflow tokenCount is the number needed: a text of 300 tokens against the initial
        // 128 grows the buffer to 300 and is parsed once more. The second parse also makes the
        // result point into the resized storage.
        if (result.code == json::ResultCode::Overflow) {
            tokens.resize(result.tokenCount);
            result =
                json::Tokenizer::parse(text.data(), length, tokens.data(), static_cast<std::uint32_t>(tokens.size()));
        }
    }
    // Must run only after reading is finished, as it can free the tokens that result points to.
    // Swapping with a small vector gives the memory back, which shrinking with resize would not
    // do.
    auto const release = [] {
        if (tokens.size() > 65536) std::vector<Token>(128).swap(tokens);  // keep no large buffer
    };
    if (result.code != json::ResultCode::Ok || result.tokenCount == 0) {
        release();
        // A text that does not parse clears the target just as a failed read does, so callers see
        // one state after either error.
        UA_clear(target, type);
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    }
    try {
        // Token 0 is the root of the text, and nesting is counted from there.
        Reader(result, customTypes_).value(Value{&result, 0}, target, type, 0);
    } catch (...) {
        UA_clear(target, type);
        release();
        throw;
    }
    release();
}

// Decodes one value inside a document that is already tokenized, reusing its tokens. The value
// must come from this same document, since its index is computed as a distance from the document's
// first token.
void UaJsonDecoder::decode(json::Document const& document, json::Value value, void* target,
                           UA_DataType const* type) const {
    try {
        json::TokenizeResult const& result = document.result();
        Token const* token = value.token();
        // Thrown inside the try block so that a missing value also clears the target.
        if (!token) throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
        Reader(result, customTypes_)
            .value(Value{&result, static_cast<std::uint32_t>(token - result.tokens)}, target, type, 0);
    } catch (...) {
        UA_clear(target, type);
        throw;
    }
}

}  // namespace xq::torvan::datatype
