// Value text encodings: a value's JSON form converted to and from its OPC UA JSON, XML or
// binary (Base64) text, as the value editor's encoding view shows it.
//
//     std::string b64 = encodeValueText(R"({"UaType":6,"Value":5})", "raw", "binary", "ns=0;i=6",
//                                       customTypes, false);                     // "BQAAAA=="
//     auto [json, typeId] = decodeValueText(b64, "raw", "binary", "ns=0;i=6",
//                                           R"({"UaType":6,"Value":0})", customTypes, false);
//
// Value kinds: "raw" (the bare value of the data type, or an array of elements without a
// Variant around it), "variant", "dataValue". Not standalone, the JSON side is a DataValue
// JSON text and decoding takes status, time stamps and array shape from the current value
// JSON ({} when there is none); standalone, the JSON side is a typed value JSON text
// {"Value","Dimensions"} of the given data type and decoding returns a Variant JSON text.
// Decoding returns the value JSON and the runtime data-type id text.
//
// An XML text is handed out only after it decoded back to the same JSON form (standalone:
// also to the same runtime type id) as the reference path; otherwise BadNotSupported. A "raw"
// binary text (not standalone) is handed out only after it decoded back as the data type to the
// same JSON form, so a value of another type than the data type gives BadTypeMismatch.
// Standalone, encodeValueText reads a value JSON of up to kMaxTypedValueTextBytes and gives an
// encoded text of up to `limit` (Base64 for "binary": a Copy decodes it again); the value
// editor's own view keeps the 4 MiB default.
// decodeValueText takes the current value's JSON and gives its result up to the value editor's
// bound (kMaxTypedValueTextBytes), standalone as well, as an editor may hold a value that large.
//
// Failures throw an OperationError with the status: BadEncodingError (encoding other than
// "binary" or "xml" for bytes), BadEncodingLimitsExceeded (more than 4 MiB encoded),
// BadDecodingError (empty text or over 8 MiB; binary: Base64 that is bad or longer than that of
// the value editor's 32 MiB, or bytes left over), BadInvalidArgument (unknown encoding to decode, kind not allowed),
// BadTypeMismatch, BadNoData (no value for "raw"/"variant"), BadNotSupported, plus the value
// JSON codec's codes; xq::NodeId's std::runtime_error and xq::Variant::setDimensions'
// std::logic_error pass through. Stateless and reentrant.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/variant.hpp>

#include "datatype/value_json.hpp"

namespace xq::torvan::datatype {

std::string encodeValueText(std::string const& valueJson, std::string const& valueKind, std::string const& encoding,
                            std::string const& dataTypeId, UA_DataTypeArray const* customTypes, bool standalone,
                            std::size_t limit = kMaxValueTextBytes);

std::pair<std::string, std::string> decodeValueText(std::string const& text, std::string const& valueKind,
                                                    std::string const& encoding, std::string const& dataTypeId,
                                                    std::string const& currentValueJson,
                                                    UA_DataTypeArray const* customTypes, bool standalone);

// The clipboard form of a value as read from the server, made without a JSON form in between
// (a 16 MiB ByteString has 22 MB of it): for the kinds of encodeValueText, "binary" gives the
// encoded bytes themselves, not their Base64, and "json" the same text encodeValueText gives.
// A "raw" binary copy of a value whose type is not the data type gives BadTypeMismatch, as
// encodeValueText does; more than `limit` bytes BadEncodingLimitsExceeded; no value for
// "raw"/"variant" BadNoData. "xml" gives the text encodeValueText gives, handed out, as there,
// only when it reads back as the same value (BadNotSupported otherwise); the check reads it
// back with `customTypes` and compares binary encodings, so no JSON of the value is made.
std::string encodeReadValueBytes(xq::DataValue value, std::string const& valueKind, std::string const& encoding,
                                 UA_DataType const* dataType, std::size_t limit,
                                 UA_DataTypeArray const* customTypes = nullptr);

// Shared with the rest of the value codec.

// Base64 of the binary encoding, or the XML text.
std::string encodeBytesText(void const* value, UA_DataType const* type, std::string const& encoding,
                            std::size_t limit = kMaxValueTextBytes);
// Fills target (an initialised, empty value) from a "binary", "json" or "xml" text. The text
// is bounded as a paste is, unless it is `ownText`: one this side has just written, under the
// bound of what it wrote (the read-back check of an XML copy).
void decodeEncodedText(std::string const& text, void* target, UA_DataType const* type, std::string const& encoding,
                       UA_DataTypeArray const* customTypes, bool ownText = false);
// The Variant with structures and other non-built-in scalars as ExtensionObjects and
// enumeration arrays as Int32, as the XML Variant form carries them.
xq::Variant wrapStructuresForXml(xq::Variant const& value);
void extensionObjectForXml(UA_ExtensionObject& target, void const* value, UA_DataType const* type);
// True when the text (after an optional XML declaration) is an <ExtensionObject> element.
bool isExtensionObjectXml(std::string const& text);
// The reference's dimensions when it has more than one, else one dimension of the array's
// own length; a scalar is left alone.
void applyArrayDimensions(xq::Variant& array, xq::DataValue const& reference);

std::string encodeStandaloneText(std::string const& valueJson, std::string const& valueKind,
                                 std::string const& encoding, std::string const& dataTypeId,
                                 UA_DataTypeArray const* customTypes, std::size_t limit = kMaxValueTextBytes);
std::pair<std::string, std::string> decodeStandaloneText(std::string const& text, std::string const& valueKind,
                                                         std::string const& encoding, std::string const& dataTypeId,
                                                         std::string const& referenceJson,
                                                         UA_DataTypeArray const* customTypes, bool ownText = false);

}  // namespace xq::torvan::datatype
