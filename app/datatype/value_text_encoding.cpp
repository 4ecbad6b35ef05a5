/*
 * Converts OPC UA values between the editor's JSON, Base64 or plain binary, and XML, in three
 * shapes: the bare value ("raw"), a Variant or a DataValue. Raw text carries no type or
 * dimensions, so decoding takes them from a data type id and a reference value. Structures are
 * wrapped in ExtensionObjects before they are written as XML and unwrapped after reading. XML, and
 * raw binary of a node's value, is decoded again and compared with the source before it is handed
 * out. Failures leave as an OperationError with a status code, and size limits are checked at both
 * ends.
 */
#include "datatype/value_text_encoding.hpp"
#include <xq/types/native_view.hpp>

#include <cstring>
#include <string_view>
#include <vector>

#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
#include "datatype/typed_value.hpp"
#include "datatype/ua_type_layout.hpp"
#include "datatype/value_json.hpp"
#include "datatype/value_normalizer.hpp"
#include "datatype/xml_value_decoder.hpp"
#include "datatype/xml_value_encoder.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

using namespace layout;

// Bound in decodeEncodedText for pasted text that is not Base64. It is not applied to text passed
// with ownText set.
constexpr std::size_t kMaxTextBytes = 8u * 1024u * 1024u;
// The Base64 of the most bytes the value editor holds.
constexpr std::size_t kMaxPastedBase64Characters = (kMaxTypedValueTextBytes + 2) / 3 * 4;

// Raw array XML is Variant XML with these two strings cut off, and decoding puts the same strings
// back. They must match the encoder's output byte for byte, or raw arrays are refused with
// BADENCODINGERROR.
constexpr std::string_view kVariantPrefix = "<Variant><Value>";
constexpr std::string_view kVariantSuffix = "</Value></Variant>";

// Types are compared by address in this code, so these pointers must be the entries of UA_TYPES
// itself and not copies of them.
UA_DataType const* const kVariantType = &UA_TYPES[UA_TYPES_VARIANT];
UA_DataType const* const kDataValueType = &UA_TYPES[UA_TYPES_DATAVALUE];
UA_DataType const* const kExtensionObjectType = &UA_TYPES[UA_TYPES_EXTENSIONOBJECT];

UA_Variant& raw(xq::Variant& v) { return xq::native(v); }
UA_Variant const& raw(xq::Variant const& v) { return xq::native(v); }

bool isScalarOf(xq::Variant const& v, UA_DataType const* type) { return v.isScalar() && v.type() == type; }

// The Variant XML of an array without its dimensions, and the text inside the wrapper.
std::string rawArrayXml(xq::Variant value, std::size_t limit = kMaxValueTextBytes) {
    // The parameter is a copy, so the caller's value keeps its dimensions.
    value.clearDimensions();
    std::string const xml = encodeBytesText(&value, kVariantType, "xml", limit);
    // The length test comes first: it keeps the subtraction below from wrapping and the two
    // matches from overlapping. The prefix has 16 characters and the suffix 18, so a text of 34
    // yields an empty string and a shorter one is refused. The limit passed above counts these 34
    // characters as well.
    if (xml.size() < kVariantPrefix.size() + kVariantSuffix.size() ||
        xml.compare(0, kVariantPrefix.size(), kVariantPrefix) != 0 ||
        xml.compare(xml.size() - kVariantSuffix.size(), kVariantSuffix.size(), kVariantSuffix) != 0)
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    return xml.substr(kVariantPrefix.size(), xml.size() - kVariantPrefix.size() - kVariantSuffix.size());
}

// The binary text of an array as the synthetic array type over its element type.
std::string rawArrayBinary(xq::Variant const& value, std::size_t limit = kMaxValueTextBytes) {
    ArrayOfType const array(value.type());
    // Borrows the Variant's elements for the length of the call; nothing here may clear this
    // content.
    ArrayOfType::Value content{raw(value).arrayLength, raw(value).data};
    return encodeBytesText(&content, array.type(), "binary", limit);
}

xq::Variant decodeRawArrayBinary(std::string const& text, UA_DataType const* type, UA_DataTypeArray const* custom) {
    ArrayOfType const array(type);
    // Starts out empty; once decoded, the elements it holds are handed to the Variant below, which
    // then owns them, so this struct must not be cleared.
    ArrayOfType::Value content;
    decodeEncodedText(text, &content, array.type(), "binary", custom);
    xq::Variant out;
    UA_Variant& v = raw(out);
    v.type = type;
    // A null element pointer becomes the sentinel, so text without elements gives an empty array
    // rather than a null one. The type is set in either case, which keeps the Variant from
    // counting as empty.
    v.data = content.elements ? content.elements : UA_EMPTY_ARRAY_SENTINEL;
    v.arrayLength = content.length;
    return out;
}

xq::Variant decodeVariantText(std::string const& text, std::string const& encoding, UA_DataTypeArray const* custom,
                              bool ownText = false) {
    xq::Variant out;
    decodeEncodedText(text, &out, kVariantType, encoding, custom, ownText);
    return out;
}

xq::Variant decodeScalarText(std::string const& text, UA_DataType const* dataType, std::string const& encoding,
                             UA_DataTypeArray const* custom, bool ownText = false) {
    UA_DataType const* type = dataType;
    // Kinds above DIAGNOSTICINFO are not built-in types. Apart from enumerations, such a value may
    // arrive inside an ExtensionObject element, and then the result has the ExtensionObject type
    // instead of the requested one. Callers have to unwrap it or compare the types afterwards.
    if (encoding == "xml" && dataType->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO &&
        dataType->typeKind != UA_DATATYPEKIND_ENUM && isExtensionObjectXml(text))
        type = kExtensionObjectType;
    // The Variant owns the target before decoding starts, so a decode that throws halfway leaves
    // nothing behind.
    xq::Variant out(type);
    decodeEncodedText(text, out.data(), type, encoding, custom, ownText);
    return out;
}

// The Variant JSON text {"UaType":n,"Value":v[,"Dimensions":[..]]}, its value's JSON up to `limit`.
std::string variantJson(xq::Variant const& value, std::size_t limit) {
    using namespace json::literals;
    // Encoded first, so an oversized value fails before the wrapper is built. The limit covers
    // this part alone; the caller must measure the finished text.
    std::string const valueText = encodeVariantValueJson(value, limit);
    json::Writer out;
    // The 32 extra characters are room for the braces, the keys and the type number. Long
    // dimensions merely make the writer grow.
    out.reserve(valueText.size() + 32);
    out.beginObject();
    out.key("UaType"_key);
    out.number(variantTypeOf(value.type()));
    out.key("Value"_key);
    out.raw(valueText);
    UA_Variant const& v = raw(value);
    // One-dimensional arrays go without dimensions, as their length says the same. A matrix of 2
    // by 3 gets [2,3] next to its six values.
    if (v.arrayDimensionsSize > 1) {
        out.key("Dimensions"_key);
        out.beginArray();
        for (std::size_t i = 0; i < v.arrayDimensionsSize; ++i) out.number(v.arrayDimensions[i]);
        out.endArray();
    } else if (v.arrayLength == 0 && v.data == nullptr) {
        // An array with a null data pointer is marked by the dimension 0. That sets it apart from
        // an empty array, and decodeStandaloneText recognises a reference as an array by this
        // field too.
        out.key("Dimensions"_key);
        out.beginArray();
        out.number(0u);
        out.endArray();
    }
    out.endObject();
    return out.take();
}

}  // namespace

namespace {

// Returns plain bytes, not Base64. The size is computed up front so that the limit is enforced
// before the buffer is allocated.
std::string binaryBytes(void const* value, UA_DataType const* type, std::size_t limit) {
    std::size_t const size = UA_calcSizeBinary(value, type);
    // A calculated size of zero means that the value cannot be encoded.
    if (size == 0) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    if (size > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
    std::string bytes(size, '\0');
    UA_ByteString buffer{size, reinterpret_cast<UA_Byte*>(bytes.data())};
    // The buffer is ours and of the right size: the encoder writes into it instead of allocating.
    if (UA_StatusCode const rc = UA_encodeBinary(value, type, &buffer); rc != UA_STATUSCODE_GOOD)
        throw OperationError(rc, std::string());
    return bytes;
}

}  // namespace

namespace {

// Replaces the value only if unwrapExtensionObjects reports a result; otherwise it stays as it
// was.
void unwrapStructures(xq::Variant& value) {
    xq::Variant unwrapped;
    if (unwrapExtensionObjects(value, unwrapped)) value = std::move(unwrapped);
}

// What the XML form of a value read from the server must give back: for "raw" the elements
// alone (the text carries no type and no dimensions, which a paste takes from the variable),
// for "variant" the Variant, for "dataValue" the DataValue, each in its binary encoding.
std::string xmlCheckBytes(xq::DataValue const& dv, std::string const& kind) {
    // The largest std::size_t. These bytes are compared and never handed out, so the caller's
    // limit is left to the text itself.
    constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
    if (kind == "dataValue") return binaryBytes(&dv, kDataValueType, kUnbounded);
    if (kind == "variant") return binaryBytes(&dv.value, kVariantType, kUnbounded);
    // The bytes of a raw value do not tell its type: the Int32 1 and the UInt32 1 are both 01 00
    // 00 00. The type id in front keeps them apart. The type must not be null here, so callers
    // rule out an empty value first.
    std::string const type = nodeIdText(dv.value.type()->typeId);
    if (dv.value.isScalar()) return type + '\n' + binaryBytes(dv.value.data(), dv.value.type(), kUnbounded);
    ArrayOfType const array(dv.value.type());
    ArrayOfType::Value content{raw(dv.value).arrayLength, raw(dv.value).data};
    // The brackets keep an array from comparing equal to a scalar of its element type.
    return type + "[]\n" + binaryBytes(&content, array.type(), kUnbounded);
}

// The XML of a value read from the server, handed out only when it reads back as that value,
// as the page's XML copy is. The text is read back by the XML decoder itself: the codec's text
// bound is for what a user pastes, not for what this side has just written.
std::string readValueXml(xq::DataValue dv, std::string const& kind, UA_DataType const* dataType,
                         UA_DataTypeArray const* customTypes, std::size_t limit) {
    // Taken before the structures are wrapped, because the text read back is unwrapped again
    // before its bytes are compared.
    std::string const expected = xmlCheckBytes(dv, kind);
    xq::DataValue wrapped = dv;
    if (wrapped.hasValue) wrapped.value = wrapStructuresForXml(wrapped.value);
    XmlValueEncoder encoder;
    std::string text;
    // A raw array keeps its Variant wrapper until the check has passed, since the decoder is given
    // a whole Variant. The wrapper is cut off on return.
    bool rawArray = false;
    if (kind == "dataValue") {
        text = encoder.encode(&wrapped, kDataValueType);
    } else if (kind == "variant") {
        text = encoder.encode(&wrapped.value, kVariantType);
    } else if (wrapped.value.isScalar()) {
        text = encoder.encode(wrapped.value.data(), wrapped.value.type());
    } else {
        // Raw text has no dimensions, and xmlCheckBytes leaves them out for this kind too, so the
        // comparison still holds.
        wrapped.value.clearDimensions();
        text = encoder.encode(&wrapped.value, kVariantType);
        if (text.size() < kVariantPrefix.size() + kVariantSuffix.size() ||
            text.compare(0, kVariantPrefix.size(), kVariantPrefix) != 0 ||
            text.compare(text.size() - kVariantSuffix.size(), kVariantSuffix.size(), kVariantSuffix) != 0)
            throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        rawArray = true;
    }
    if (text.empty()) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    // The limit applies to what the caller receives: a raw array text of 100 characters counts as
    // 66, without the 34 of the wrapper.
    std::size_t const shown = rawArray ? text.size() - kVariantPrefix.size() - kVariantSuffix.size() : text.size();
    if (shown > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());

    xq::DataValue back;
    try {
        XmlValueDecoder const decoder(customTypes);
        if (kind == "dataValue") {
            decoder.decode(text, &back, kDataValueType);
            if (back.hasValue) unwrapStructures(back.value);
        } else {
            xq::Variant value;
            if (kind == "variant" || rawArray) {
                decoder.decode(text, &value, kVariantType);
            } else {
                // The same choice as in decodeScalarText, repeated here because that function goes
                // through decodeEncodedText and its checks on pasted text.
                UA_DataType const* type = dataType;
                if (dataType->typeKind > UA_DATATYPEKIND_DIAGNOSTICINFO && dataType->typeKind != UA_DATATYPEKIND_ENUM &&
                    isExtensionObjectXml(text))
                    type = kExtensionObjectType;
                value = xq::Variant(type);
                decoder.decode(text, value.data(), type);
            }
            // Undoes wrapStructuresForXml, so that both sides are compared in their unwrapped
            // form.
            unwrapStructures(value);
            back.value = std::move(value);
            back.hasValue = true;
        }
    } catch (OperationError const&) {
        // The decoder's own code is replaced: for the caller, a text that cannot be read back
        // means that the value has no usable XML form.
        throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED, std::string());
    }
    // The empty test must stay in front, because xmlCheckBytes reads the type of the value for
    // raw. A dataValue may well have no value.
    if ((kind != "dataValue" && back.value.isEmpty()) || xmlCheckBytes(back, kind) != expected)
        throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED, std::string());
    if (rawArray) return text.substr(kVariantPrefix.size(), shown);
    return text;
}

}  // namespace

// Unlike encodeBytesText, returns binary as plain bytes. An unknown kind or encoding is refused
// before the value is touched.
std::string encodeReadValueBytes(xq::DataValue dv, std::string const& kind, std::string const& encoding,
                                 UA_DataType const* dataType, std::size_t limit, UA_DataTypeArray const* customTypes) {
    if (kind != "raw" && kind != "variant" && kind != "dataValue")
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    if (encoding != "json" && encoding != "binary" && encoding != "xml")
        throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
    // Done before the kinds part ways, so that the type test for raw binary sees the structure's
    // own type and not ExtensionObject.
    if (dv.hasValue) unwrapStructures(dv.value);
    if (encoding == "xml") {
        // A DataValue without a value can still carry a status or timestamps, so only the two
        // other kinds need one.
        if (kind != "dataValue" && (!dv.hasValue || dv.value.isEmpty()))
            throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
        return readValueXml(std::move(dv), kind, dataType, customTypes, limit);
    }
    bool const json = encoding == "json";
    if (kind == "dataValue") return json ? encodeValueJson(&dv, kDataValueType, limit) : binaryBytes(&dv, kDataValueType, limit);
    if (!dv.hasValue || dv.value.isEmpty()) throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
    if (kind == "variant") {
        if (!json) return binaryBytes(&dv.value, kVariantType, limit);
        // As JSON, a Variant leaves as a DataValue with nothing but the value set, which drops the
        // status and the timestamps.
        xq::DataValue only;
        only.value = std::move(dv.value);
        only.hasValue = true;
        return encodeValueJson(&only, kDataValueType, limit);
    }
    if (json) return encodeVariantValueJson(dv.value, limit);
    // Raw bytes carry no type: only a value of the data type itself leaves as them.
    if (dv.value.type() != dataType) throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, std::string());
    if (dv.value.isScalar()) return binaryBytes(dv.value.data(), dv.value.type(), limit);
    ArrayOfType const array(dv.value.type());
    ArrayOfType::Value content{raw(dv.value).arrayLength, raw(dv.value).data};
    return binaryBytes(&content, array.type(), limit);
}

// The limit counts different things: encoded bytes before Base64 for binary, characters for XML.
// With a limit of 3, three bytes pass although their Base64 has four characters.
std::string encodeBytesText(void const* value, UA_DataType const* type, std::string const& encoding,
                            std::size_t limit) {
    if (encoding == "binary") {
        std::size_t const size = UA_calcSizeBinary(value, type);
        if (size == 0) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        if (size > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
        // A null buffer makes the encoder allocate one. It belongs to this function and is cleared
        // as soon as the Base64 text exists.
        UA_ByteString bytes = UA_BYTESTRING_NULL;
        if (UA_StatusCode const rc = UA_encodeBinary(value, type, &bytes); rc != UA_STATUSCODE_GOOD)
            throw OperationError(rc, std::string());
        std::string text = base64Encode(bytes.data, bytes.length);
        UA_ByteString_clear(&bytes);
        return text;
    }
    if (encoding == "xml") {
        std::string text = XmlValueEncoder().encode(value, type);
        if (text.empty()) throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        if (text.size() > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
        return text;
    }
    // JSON ends up here too; callers take it to the JSON encoders beforehand.
    throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
}

// The target must be an initialised value of the given type that the caller owns. ownText lifts
// the check on the length of the text, but not the refusal of an empty text or the bound on the
// decoded bytes.
void decodeEncodedText(std::string const& text, void* target, UA_DataType const* type, std::string const& encoding,
                       UA_DataTypeArray const* customTypes, bool ownText) {
    // Binary data comes from the clipboard as Base64, up to what the value editor holds. A
    // text this side has just written was bounded when it was written.
    bool const binary = encoding == "binary";
    if (text.empty() || (!ownText && text.size() > (binary ? kMaxPastedBase64Characters : kMaxTextBytes)))
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    if (binary) {
        std::string bytes;
        // The character bound is rounded up to whole groups of four, so the decoded bytes need a
        // check of their own. If the bound were 4 bytes, (4 + 2) / 3 * 4 would admit 8 characters,
        // which can hold 6 bytes.
        if (!base64Decode(text, bytes) || bytes.size() > kMaxTypedValueTextBytes)
            throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
        UA_ByteString const buffer{bytes.size(), reinterpret_cast<UA_Byte*>(bytes.data())};
        // The custom types let the decoder recognise structures that are not part of the built-in
        // type table.
        UA_DecodeBinaryOptions options{customTypes};
        if (UA_StatusCode const rc = UA_decodeBinary(&buffer, target, type, &options); rc != UA_STATUSCODE_GOOD)
            throw OperationError(rc, std::string());
        // This stack's decoder does not say how many bytes it consumed; the decoded value's
        // own encoded size does.
        if (UA_calcSizeBinary(target, type) != bytes.size()) {
            // Five bytes read as an Int32 give a value with an encoded size of four, so they are
            // refused. Clearing resets the target to zero, and its owner can clear it once more
            // without freeing anything twice.
            UA_clear(target, type);
            throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
        }
        return;
    }
    if (encoding == "json") {
        decodeJsonText(text, target, type, customTypes);
        return;
    }
    if (encoding == "xml") {
        XmlValueDecoder(customTypes).decode(text, target, type);
        return;
    }
    throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
}

// Fills an empty ExtensionObject with a copy; the source value stays with the caller. Nothing in
// the target is released first, so it must not hold content already.
void extensionObjectForXml(UA_ExtensionObject& target, void const* value, UA_DataType const* type) {
    unsigned const kind = type->typeKind;
    if (kind != UA_DATATYPEKIND_DECIMAL && kind != UA_DATATYPEKIND_BITFIELDCLUSTER) {
        // The cast only satisfies the signature; the function copies from the value and does not
        // change it.
        if (UA_StatusCode const rc = UA_ExtensionObject_setValueCopy(&target, const_cast<void*>(value), type);
            rc != UA_STATUSCODE_GOOD)
            throw OperationError(rc, std::string());
        return;
    }
    // Kinds the XML form cannot spell out travel with a binary body.
    UA_ByteString body = UA_BYTESTRING_NULL;
    if (UA_StatusCode const rc = UA_encodeBinary(value, type, &body); rc != UA_STATUSCODE_GOOD)
        throw OperationError(rc, std::string());
    UA_NodeId typeId;
    if (UA_StatusCode const rc = UA_NodeId_copy(&type->typeId, &typeId); rc != UA_STATUSCODE_GOOD) {
        // The body is not yet part of the target, so no one else would free it.
        UA_ByteString_clear(&body);
        throw OperationError(rc, std::string());
    }
    // The target is written only after both allocations have succeeded, and from here on it owns
    // the type id and the body.
    target.encoding = UA_EXTENSIONOBJECT_ENCODED_BYTESTRING;
    target.content.encoded.typeId = typeId;
    target.content.encoded.body = body;
}

// Gives the value the shape in which it is written as XML. Empty values, built-in types and single
// enumeration values come back unchanged, enumeration arrays become Int32 arrays, and structures
// become ExtensionObjects. unwrapExtensionObjects is the way back for structures.
xq::Variant wrapStructuresForXml(xq::Variant const& value) {
    UA_DataType const* type = value.type();
    if (!type || type->typeKind <= UA_DATATYPEKIND_DIAGNOSTICINFO) return value;
    UA_Variant const& in = raw(value);
    xq::Variant out;
    if (value.isScalar()) {
        if (type->typeKind == UA_DATATYPEKIND_ENUM) return value;
        out = xq::Variant(kExtensionObjectType);
        auto* eo = static_cast<UA_ExtensionObject*>(out.data());
        extensionObjectForXml(*eo, value.data(), type);
        return out;
    }
    if (type->typeKind == UA_DATATYPEKIND_ENUM) {
        out = value;
        // Enumeration values are stored as Int32, so changing the type of the copy is enough;
        // elements and dimensions stay as they are.
        raw(out).type = &UA_TYPES[UA_TYPES_INT32];
        return out;
    }
    std::size_t const n = in.arrayLength;
    if (n > 0) {
        // The new elements are zeroed, which gives extensionObjectForXml the empty targets it
        // needs. The array goes into the Variant before the loop, so a failure at a later element
        // releases the ones already filled.
        void* data = UA_Array_new(n, kExtensionObjectType);
        if (!data) throw OperationError(UA_STATUSCODE_BADOUTOFMEMORY, std::string());
        UA_Variant& v = raw(out);
        v.type = kExtensionObjectType;
        v.data = data;
        v.arrayLength = n;
        auto* eos = static_cast<UA_ExtensionObject*>(data);
        // The element type is known only at run time, so the elements are reached by byte offset:
        // with a memSize of 24, element 2 starts at byte 48.
        auto const* element = static_cast<char const*>(value.data());
        for (std::size_t i = 0; i < n; ++i) extensionObjectForXml(eos[i], element + i * type->memSize, type);
    } else {
        out = xq::Variant(kExtensionObjectType, 0);
        raw(out).data = in.data;  // keeps an empty array empty and a null array null
    }
    // Wrapping goes element by element and keeps the count, so the dimensions still fit.
    if (in.arrayDimensionsSize > 0) out.setDimensions(in.arrayDimensions, in.arrayDimensionsSize);
    return out;
}

// Looks at the start of the text only: leading white space, an optional XML declaration, then the
// tag. Anything else in front, such as a comment or a namespace prefix on the tag, gives false.
bool isExtensionObjectXml(std::string const& text) {
    auto const skipSpace = [&](std::size_t pos) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n'))
            ++pos;
        return pos;
    };
    std::size_t pos = skipSpace(0);
    // pos is at most the length of the text, which compare accepts; an empty or blank text
    // therefore simply does not match.
    if (text.compare(pos, 5, "<?xml") == 0) {
        std::size_t const end = text.find("?>", pos + 5);
        if (end == std::string::npos) return false;
        pos = skipSpace(end + 2);
    }
    static constexpr std::string_view kTag = "<ExtensionObject";
    if (text.compare(pos, kTag.size(), kTag) != 0) return false;
    std::size_t const next = pos + kTag.size();
    if (next >= text.size()) return false;
    // The name must end here. ExtensionObjectList also begins with the tag text, but its L is not
    // among the accepted characters.
    char const c = text[next];
    return c == '\t' || c == '\n' || c == ' ' || c == '>';
}

// Gives an array read from raw text its dimensions. Those of the reference are used if it is a
// matrix; otherwise the array gets one dimension equal to its length, so six elements get [6].
// Scalars are left alone.
void applyArrayDimensions(xq::Variant& array, xq::DataValue const& reference) {
    if (!array.isArray()) return;
    UA_Variant const& ref = raw(reference.value);
    if (reference.hasValue && ref.arrayDimensionsSize > 1) {
        array.setDimensions(ref.arrayDimensions, ref.arrayDimensionsSize);
        return;
    }
    auto const length = static_cast<std::uint32_t>(array.arrayLength());
    array.setDimensions(&length, 1);
}

// Encodes a value that belongs to no node, typed by the data type id alone. Raw is settled first,
// then values that already are the requested Variant or DataValue, and last those that still have
// to be put into one.
std::string encodeStandaloneText(std::string const& valueJson, std::string const& kind, std::string const& encoding,
                                 std::string const& dataTypeId, UA_DataTypeArray const* customTypes,
                                 std::size_t limit) {
    UA_DataType const* dataType = dataTypeFromText(dataTypeId, customTypes);
    xq::Variant value = decodeTypedVariant(valueJson, dataType, customTypes, kMaxTypedValueTextBytes);
    if (kind == "raw") {
        if (encoding == "json") return encodeVariantValueJson(value, limit);
        // Must come before the scalar and array branches, as it can change the type that they
        // encode.
        if (encoding == "xml") value = wrapStructuresForXml(value);
        if (value.isScalar()) return encodeBytesText(value.data(), value.type(), encoding, limit);
        if (value.isEmpty()) throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
        if (encoding == "binary") return rawArrayBinary(value, limit);
        if (encoding != "xml") throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        return rawArrayXml(std::move(value), limit);
    }
    // If the data type is itself Variant or DataValue, the scalar inside already has the requested
    // form. Wrapping it again would nest a Variant in a Variant.
    if ((kind == "variant" && isScalarOf(value, kVariantType)) ||
        (kind == "dataValue" && isScalarOf(value, kDataValueType))) {
        if (encoding == "json") return encodeVariantValueJson(value, limit);
        return encodeBytesText(value.data(), value.type(), encoding, limit);
    }
    // Raw has returned by now, so DiagnosticInfo is available in that kind alone.
    if (dataType->typeKind == UA_DATATYPEKIND_DIAGNOSTICINFO)
        throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, std::string());
    if (kind == "dataValue" && isScalarOf(value, kVariantType)) {
        // The inner Variant lives in memory that value owns. It is copied out first, because
        // assigning to value releases that memory.
        xq::Variant inner = *static_cast<xq::Variant const*>(value.data());
        value = std::move(inner);
    }
    if (encoding == "xml") value = wrapStructuresForXml(value);
    if (kind == "variant") {
        if (encoding == "json") {
            // No limit is passed to this encoder, so the finished text is measured instead.
            std::string text = encodeJsonText(&value, kVariantType);
            if (text.size() > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
            return text;
        }
        return encodeBytesText(&value, kVariantType, encoding, limit);
    }
    if (kind == "dataValue" && value.type() != kDataValueType) {
        xq::DataValue dv;
        dv.value = std::move(value);
        dv.hasValue = true;
        if (encoding == "json") return encodeValueJson(&dv, kDataValueType, limit);
        return encodeBytesText(&dv, kDataValueType, encoding, limit);
    }
    // Reached by an unknown kind, and by a dataValue request whose value is an array of
    // DataValues.
    throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, std::string());
}

// Returns the value as Variant JSON together with the id of its actual type. The reference
// supplies what raw text lacks: whether to expect an array, and its dimensions.
std::pair<std::string, std::string> decodeStandaloneText(std::string const& text, std::string const& kind,
                                                         std::string const& encoding, std::string const& dataTypeId,
                                                         std::string const& referenceJson,
                                                         UA_DataTypeArray const* customTypes, bool ownText) {
    UA_DataType const* dataType = dataTypeFromText(dataTypeId, customTypes);
    if (kind != "dataValue" && kind != "variant" && kind != "raw")
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    json::Document const reference(referenceJson);
    // Either field is enough, because a null array is marked by its Dimensions alone.
    bool const referenceIsArray =
        reference.root().field("Value").isArray() || reference.root().field("Dimensions").isArray();

    // The editor holds a value up to its own bound, as the value editor of a node does: the
    // reference and the value given back may be larger than the codec's 4 MiB.
    std::size_t const limit = kMaxTypedValueTextBytes;
    xq::Variant value;
    if (kind == "dataValue") {
        xq::DataValue dv;
        if (encoding == "json")
            decodeJsonText(text, &dv, kDataValueType, customTypes, limit);
        else
            decodeEncodedText(text, &dv, kDataValueType, encoding, customTypes, ownText);
        // The DataValue itself becomes the value, as a scalar of that type, so its status and
        // timestamps are kept.
        value.moveScalarData(&dv, kDataValueType);
    } else if (kind == "variant") {
        xq::Variant decoded = decodeVariantText(text, encoding, customTypes, ownText);
        // For a data type of Variant with a scalar reference, the Variant read is the value itself
        // and is kept whole. Otherwise its content is the value.
        if (dataType == kVariantType && !referenceIsArray)
            value.moveScalarData(&decoded, kVariantType);
        else
            value = std::move(decoded);
    } else if (referenceIsArray) {
        if (encoding == "json")
            value = decodeTypedJson(text, dataType, customTypes, true, limit);
        else if (encoding == "binary")
            value = decodeRawArrayBinary(text, dataType, customTypes);
        else
            value = decodeVariantText(std::string(kVariantPrefix) + text + std::string(kVariantSuffix), encoding,
                                      customTypes, ownText);
        // The JSON document above only showed the shape; the typed decode is needed for the
        // dimensions.
        xq::DataValue ref;
        ref.value = decodeTypedVariant(referenceJson, dataType, customTypes, limit);
        ref.hasValue = true;
        applyArrayDimensions(value, ref);
    } else {
        if (encoding == "json")
            value = decodeTypedJson(text, dataType, customTypes, false, limit);
        else
            value = decodeScalarText(text, dataType, encoding, customTypes, ownText);
    }

    // Unwrapping is left out where the wrapper belongs to the value: raw text of the
    // ExtensionObject type and a Variant for a data type of Variant.
    if ((kind == "raw" && dataType != kExtensionObjectType) || (kind == "variant" && dataType != kVariantType)) {
        xq::Variant unwrapped;
        if (unwrapExtensionObjects(value, unwrapped)) value = std::move(unwrapped);
    }
    if (kind == "raw" && value.type() != dataType) {
        // An empty array of wrapped structures has no element from which unwrapping could learn
        // the type. It is the one mismatch accepted here, and it is given the declared type.
        if (value.type() == kExtensionObjectType && value.isArray() && value.arrayLength() == 0) {
            // Saved before the assignment replaces the Variant. With no elements it is null or the
            // sentinel, so it owns no memory.
            void* data = raw(value).data;
            value = xq::Variant(dataType, 0);
            raw(value).data = data;  // an empty array stays empty, a null array null
            xq::DataValue ref;
            ref.value = decodeTypedVariant(referenceJson, dataType, customTypes, limit);
            ref.hasValue = true;
            applyArrayDimensions(value, ref);
        } else {
            throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, std::string());
        }
    }
    if (value.isEmpty()) throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
    // The bound is on the whole text given back, as for the value of a node.
    std::string json = variantJson(value, limit);
    // variantJson bounds only the inner value: one whose JSON is exactly as long as the limit
    // passes there and exceeds it here, once the wrapper is added.
    if (json.size() > limit) throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
    return {std::move(json), nodeIdText(value.type()->typeId)};
}

// Has two routes: a standalone value, and the value of a node, which may come with status and
// timestamps. On the node's route, JSON returns early, while XML and raw binary are read back
// before they are returned.
std::string encodeValueText(std::string const& valueJson, std::string const& kind, std::string const& encoding,
                            std::string const& dataTypeId, UA_DataTypeArray const* customTypes, bool standalone,
                            std::size_t limit) {
    if (standalone) {
        std::string text = encodeStandaloneText(valueJson, kind, encoding, dataTypeId, customTypes, limit);
        if (encoding == "xml") {
            // The binary form is the yardstick for the XML. Both are read by decodeStandaloneText
            // and compared as JSON and type id, so mere differences in how valueJson is spelled do
            // not count. This encoding stands outside the try block, so its errors keep their own
            // codes.
            std::string const binary = encodeStandaloneText(valueJson, kind, "binary", dataTypeId, customTypes, limit);
            auto const expected = decodeStandaloneText(binary, kind, "binary", dataTypeId, valueJson, customTypes);
            std::pair<std::string, std::string> actual;
            try {
                // Read back as what it is, a text written here under `limit`, not as a paste.
                actual = decodeStandaloneText(text, kind, "xml", dataTypeId, valueJson, customTypes, true);
            } catch (OperationError const&) {
                throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED, std::string());
            }
            if (expected != actual) throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED, std::string());
        }
        return text;
    }

    UA_DataType const* dataType = dataTypeFromText(dataTypeId, customTypes);
    xq::DataValue dv = decodeDataValue(valueJson, customTypes);
    // Structures are unwrapped before a kind is chosen, so that raw and variant see the
    // structure's own type.
    if (dv.hasValue) {
        xq::Variant unwrapped;
        if (unwrapExtensionObjects(dv.value, unwrapped)) dv.value = std::move(unwrapped);
    }
    bool const hasValue = dv.hasValue;
    bool const knownKind = kind == "raw" || kind == "variant" || kind == "dataValue";

    if (encoding == "json") {
        if (kind == "dataValue") return encodeValueJson(&dv, kDataValueType);
        if (!hasValue) throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
        if (kind == "raw") return encodeVariantValueJson(dv.value);
        if (kind == "variant") {
            xq::DataValue only;
            only.value = dv.value;
            only.hasValue = true;
            return encodeValueJson(&only, kDataValueType);
        }
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    }

    std::string text;
    if (encoding == "xml" && !hasValue) {
        // Without a value, only a DataValue has something left to write.
        if (kind != "dataValue") throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
        text = encodeBytesText(&dv, kDataValueType, "xml");
    } else {
        // JSON has returned by now and binary must not be wrapped, so this applies to XML alone.
        if (encoding == "xml") dv.value = wrapStructuresForXml(dv.value);
        if (kind == "dataValue") {
            text = encodeBytesText(&dv, kDataValueType, encoding);
        } else if (!knownKind) {
            // Without a value, an unknown kind is reported as missing data, and only with one as
            // an invalid argument.
            throw OperationError(hasValue ? UA_STATUSCODE_BADINVALIDARGUMENT : UA_STATUSCODE_BADNODATA, std::string());
        } else if (!hasValue) {
            throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
        } else if (kind == "variant") {
            text = encodeBytesText(&dv.value, kVariantType, encoding);
        } else if (dv.value.isScalar() || dv.value.isEmpty()) {
            // hasValue can be set while the Variant holds nothing, and then there is no type to
            // encode with.
            if (dv.value.isEmpty()) throw OperationError(UA_STATUSCODE_BADNODATA, std::string());
            text = encodeBytesText(dv.value.data(), dv.value.type(), encoding);
        } else if (encoding == "binary") {
            text = rawArrayBinary(dv.value);
        } else if (encoding == "xml") {
            text = rawArrayXml(dv.value);
        } else {
            throw OperationError(UA_STATUSCODE_BADENCODINGERROR, std::string());
        }
    }

    // The XML text is handed out only when it carries the value faithfully. Raw binary bytes
    // carry no type: they are handed out only when they read back as the same value of the
    // declared data type (an Int32 must not leave as the bytes of a Float).
    bool const rawBinary = encoding == "binary" && kind == "raw";
    if (encoding == "xml" || rawBinary) {
        unsigned const refusal = rawBinary ? UA_STATUSCODE_BADTYPEMISMATCH : UA_STATUSCODE_BADNOTSUPPORTED;
        // Decoded afresh, because dv has been unwrapped and perhaps wrapped for XML. Passing it
        // through encodeDataValueForType gives it the same form as the result of decodeValueText,
        // so that the two strings can be compared.
        xq::DataValue again = decodeDataValue(valueJson, customTypes);
        std::string const expected = encodeDataValueForType(std::move(again), dataType).first;
        std::string actual;
        try {
            // valueJson is also passed as the current value. Raw and variant texts take their
            // status and timestamps from it, so a difference can only come from the value itself.
            actual = decodeValueText(text, kind, encoding, dataTypeId, valueJson, customTypes, false).first;
        } catch (OperationError const&) {
            throw OperationError(refusal,
                                 std::string());  // a text that does not even read back carries nothing faithfully
        }
        if (expected != actual) throw OperationError(refusal, std::string());
    }
    return text;
}

// Reads pasted text into the editor's JSON and returns it with a type id. Standalone values and
// JSON have functions of their own; the rest of this one handles binary and XML for the value of a
// node.
std::pair<std::string, std::string> decodeValueText(std::string const& text, std::string const& kind,
                                                    std::string const& encoding, std::string const& dataTypeId,
                                                    std::string const& currentValueJson,
                                                    UA_DataTypeArray const* customTypes, bool standalone) {
    if (standalone) return decodeStandaloneText(text, kind, encoding, dataTypeId, currentValueJson, customTypes);
    if (encoding == "json") return normalizeJson(text, kind, dataTypeId, currentValueJson, customTypes);

    UA_DataType const* dataType = dataTypeFromText(dataTypeId, customTypes);
    xq::DataValue result;
    if (kind == "dataValue") {
        // A DataValue replaces the current one entirely, status and timestamps included, so
        // currentValueJson is not read for this kind.
        decodeEncodedText(text, &result, kDataValueType, encoding, customTypes);
    } else {
        // The value the editor holds, and what it is given back, go up to the editor's bound.
        xq::DataValue reference = decodeDataValue(currentValueJson, customTypes, kMaxTypedValueTextBytes);
        xq::Variant value;
        if (kind == "variant") {
            value = decodeVariantText(text, encoding, customTypes);
        } else if (kind == "raw") {
            // The current value decides whether raw text is read as an array or a scalar, since
            // the text cannot say.
            if (reference.hasValue && reference.value.isArray()) {
                if (encoding == "binary")
                    value = decodeRawArrayBinary(text, dataType, customTypes);
                else
                    value = decodeVariantText(std::string(kVariantPrefix) + text + std::string(kVariantSuffix),
                                              encoding, customTypes);
                // Raw text has lost its dimensions; a matrix takes them from the current value.
                applyArrayDimensions(value, reference);
            } else {
                value = decodeScalarText(text, dataType, encoding, customTypes);
            }
        } else {
            throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
        }
        // Only the value is exchanged, so the other fields of the current DataValue survive the
        // paste. The flag must be set before the move, which leaves value without its content.
        reference.hasValue = !value.isEmpty();
        reference.value = std::move(value);
        result = std::move(reference);
    }
    return encodeDataValueForType(std::move(result), dataType, kMaxTypedValueTextBytes);
}

}  // namespace xq::torvan::datatype
