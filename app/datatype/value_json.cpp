/*
 * Converts OPC UA values to JSON text and back through UaJsonEncoder and UaJsonDecoder, with
 * length limits around both directions. Decoding into a Variant or a DataValue goes through
 * decodeJsonText, which checks the length before it parses, while encodeValueJson can measure only
 * the finished text. The remaining functions settle questions of type: the text of a node id, the
 * type behind such a text, the built-in number a type travels under, and the structures inside
 * ExtensionObjects. Nothing is shared between calls, since each one creates its own encoder or
 * decoder.
 */
#include "datatype/value_json.hpp"

#include <charconv>
#include <stdexcept>

#include <xq/types/native_view.hpp>
#include <xq/types/node_id.hpp>

#include "datatype/ua_json_decoder.hpp"
#include "datatype/ua_json_encoder.hpp"
#include "datatype/ua_type_layout.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {

using namespace layout;

std::string nodeIdText(UA_NodeId const& id) {
    // Numeric ids are most of what a browse or a schema run prints: written directly, in the
    // stack's own form with the namespace always spelled out.
    if (id.identifierType == UA_NODEIDTYPE_NUMERIC) {
        // The longest text is "ns=65535;i=4294967295", 21 characters, so 32 bytes always suffice
        // and the error code of to_chars needs no check.
        char buffer[32] = "ns=";
        char* end = std::to_chars(buffer + 3, buffer + sizeof buffer, id.namespaceIndex).ptr;
        *end++ = ';';
        *end++ = 'i';
        *end++ = '=';
        end = std::to_chars(end, buffer + sizeof buffer, id.identifier.numeric).ptr;
        return std::string(buffer, end);
    }
    // Starting from a null string makes UA_NodeId_print allocate the text, which this function
    // then has to release.
    UA_String text = UA_STRING_NULL;
    if (UA_StatusCode const rc = UA_NodeId_print(&id, &text); rc != UA_STATUSCODE_GOOD)
        throw OperationError(rc, std::string());
    // Ids travel inside JSON texts: a server's invalid UTF-8 must not reach them.
    std::string out = UaJsonEncoder::validUtf8(reinterpret_cast<char const*>(text.data), text.length);
    UA_String_clear(&text);
    // The stack prints no namespace for index 0, so "s=Tank" becomes "ns=0;s=Tank" here. The
    // prefix test keeps it from being added twice.
    if (id.namespaceIndex == 0 && out.rfind("ns=", 0) != 0) out.insert(0, "ns=0;");
    return out;
}

UA_DataType const* dataTypeFromText(std::string const& id, UA_DataTypeArray const* customTypes) {
    xq::NodeId const parsed{id};  // std::runtime_error "Failed to parse NodeId" passes through
    // The result points into the stack's own table or into customTypes, so a custom type is usable
    // only as long as that array lives.
    UA_DataType const* type = UA_findDataTypeWithCustom(&xq::native(parsed), customTypes);
    if (!type) throw OperationError(UA_STATUSCODE_BADDATATYPEIDUNKNOWN, "The data type is not known");
    return type;
}

unsigned variantTypeOf(UA_DataType const* type) {
    // The 25 built-in types are the first entries of the stack's table, ids ns=0;i=1..25 in
    // order: a type with such an id is that built-in type, any other id is none of them.
    UA_NodeId const& id = type->typeId;
    if (id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC && id.identifier.numeric >= 1 &&
        id.identifier.numeric <= 25)
        return id.identifier.numeric;
    // A kind is the built-in number less one: Duration (i=290) has the kind of Double, 10, and
    // gives 11. Enumerations and structures have kinds beyond the built-in ones and must be picked
    // out first.
    unsigned const kind = type->typeKind;
    if (kind == UA_DATATYPEKIND_ENUM) return 6;
    if (kind >= UA_DATATYPEKIND_STRUCTURE) return 22;
    return kind + 1;
}

std::string encodeJsonText(void const* value, UA_DataType const* type) {
    return UaJsonEncoder(UaJsonForm::Compact).encode(value, type);
}

std::string encodeValueJson(void const* value, UA_DataType const* type, std::size_t limit) {
    std::string text = UaJsonEncoder(UaJsonForm::Complete).encode(value, type);
    if (text.size() > limit)
        throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED,
                             "The encoded value exceeds " + std::to_string(limit / (1024u * 1024u)) + " MiB");
    return text;
}

std::string encodeDataValueJson(xq::DataValue const& value) {
    // The address is read as a plain UA_DataValue, which relies on xq::DataValue having exactly
    // that layout.
    return encodeValueJson(&value, &UA_TYPES[UA_TYPES_DATAVALUE]);
}

void decodeJsonText(std::string const& json, void* target, UA_DataType const* type,
                    UA_DataTypeArray const* customTypes, std::size_t limit) {
    // A text of exactly `limit` bytes is still accepted.
    if (json.empty() || json.size() > limit)
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    UaJsonDecoder(customTypes).decode(json, target, type);
}

xq::Variant decodeValue(std::string const& json, UA_DataTypeArray const* customTypes, std::size_t limit) {
    // Decoding fills a local object, so a throw destroys it and the caller gets no partial value.
    xq::Variant out;
    decodeJsonText(json, &out, &UA_TYPES[UA_TYPES_VARIANT], customTypes, limit);
    return out;
}

xq::DataValue decodeDataValue(std::string const& json, UA_DataTypeArray const* customTypes, std::size_t limit) {
    xq::DataValue out;
    decodeJsonText(json, &out, &UA_TYPES[UA_TYPES_DATAVALUE], customTypes, limit);
    return out;
}

// The result is built completely before it is moved to out, so a throw leaves out untouched as
// well.
bool unwrapExtensionObjects(xq::Variant const& in, xq::Variant& out) {
    if (in.type() != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]) return false;
    // The content is a union, so the encoding has to be tested before the decoded member is read.
    // Null stands for an encoded body, a missing body or a null pointer.
    auto const decoded = [](UA_ExtensionObject const& eo) -> UA_DataType const* {
        if (eo.encoding < UA_EXTENSIONOBJECT_DECODED || !eo.content.decoded.data) return nullptr;
        return eo.content.decoded.type;
    };
    if (in.isScalar()) {
        auto const& eo = *static_cast<UA_ExtensionObject const*>(in.data());
        UA_DataType const* type = decoded(eo);
        if (!type) return false;
        xq::Variant result;
        result.copyScalarData(eo.content.decoded.data, type);
        out = std::move(result);
        return true;
    }
    auto const* elements = static_cast<UA_ExtensionObject const*>(in.data());
    std::size_t const n = in.arrayLength();
    // An empty array has no element to take the type from.
    if (n == 0 || !elements) return false;
    UA_DataType const* type = decoded(elements[0]);
    if (!type) return false;
    // Types are compared by address. An element that is not decoded gives null and so differs from
    // the first one's type too.
    for (std::size_t i = 1; i < n; ++i)
        if (decoded(elements[i]) != type) return false;
    xq::Variant result(type, n);
    auto* target = static_cast<char*>(result.data());
    for (std::size_t i = 0; i < n; ++i) {
        // UA_copy overwrites its target without freeing it, so whatever the new element holds is
        // released first. Elements lie memSize bytes apart: with 24 bytes, element 2 starts at
        // byte 48.
        UA_clear(target + i * type->memSize, type);
        if (UA_StatusCode const rc = UA_copy(elements[i].content.decoded.data, target + i * type->memSize, type);
            rc != UA_STATUSCODE_GOOD)
            throw OperationError(rc, std::string());
    }
    auto const& raw = xq::native(in);
    // Only a matrix needs its dimensions carried over: six elements shaped 2×3 would otherwise
    // come out as a flat array of six.
    if (raw.arrayDimensionsSize > 1) result.setDimensions(raw.arrayDimensions, raw.arrayDimensionsSize);
    out = std::move(result);
    return true;
}

}  // namespace xq::torvan::datatype
