// The value codec's JSON side: OPC UA values to and from the JSON texts that travel to the
// web application and the MCP tools.
//
//     std::string json = encodeDataValueJson(reading);          // complete JSON form
//     xq::Variant v = decodeValue(R"({"UaType":6,"Value":5})", client.customTypes());
//     std::string id = nodeIdText(v.type()->typeId);            // "ns=0;i=6"
//
// "Complete JSON" is the reversible OPC UA JSON form with every member the value carries
// written out, also where the compact form may leave a default out (a Good status, a zero
// time stamp, an empty locale): see ua_json_encoder.hpp for the forms.
//
// Every failure is thrown as an OperationError (support/operation_error.hpp) with the status
// and, where the status alone does not say why, a sentence for the log:
// BadDecodingError (a text that is empty, longer than 4 MiB, not JSON, or of the wrong
// shape), BadEncodingLimitsExceeded (nesting deeper than 64 levels, a complete text longer
// than 4 MiB), BadDataTypeIdUnknown (a data-type id naming no known type). The one exception
// is dataTypeFromText, which lets xq::NodeId's std::runtime_error "Failed to parse NodeId"
// pass for a text that is no node id. Nothing is left half-built after a throw.
//
// The custom types argument (may be null) is the client's run-time data types. Stateless and
// reentrant.
#pragma once

#include <cstddef>
#include <string>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/variant.hpp>

namespace xq::torvan::datatype {

inline constexpr std::size_t kMaxValueTextBytes = 4u * 1024u * 1024u;
// The typed read hands the value editor a value up to what one bridge message carries (a 16 MiB
// ByteString is 22.4 million characters of Base64, a Double[1000000] about 20 MB of JSON).
inline constexpr std::size_t kMaxTypedValueTextBytes = 32u * 1024u * 1024u;

// Complete JSON of a DataValue.
std::string encodeDataValueJson(xq::DataValue const& value);
// A Variant from its JSON form {"UaType","Value","Dimensions"}. A text over `limit` bytes
// (as every decode below) throws BadDecodingError.
xq::Variant decodeValue(std::string const& json, UA_DataTypeArray const* customTypes,
                        std::size_t limit = kMaxValueTextBytes);
// A DataValue from its JSON form; {} is a DataValue without value, status or time stamps.
xq::DataValue decodeDataValue(std::string const& json, UA_DataTypeArray const* customTypes,
                              std::size_t limit = kMaxValueTextBytes);
// Node id text with "ns=0;" in front for namespace 0 ("ns=0;i=85", "ns=2;s=Tank").
std::string nodeIdText(UA_NodeId const& id);

// Complete JSON of any value; longer than `limit` throws BadEncodingLimitsExceeded.
std::string encodeValueJson(void const* value, UA_DataType const* type, std::size_t limit = kMaxValueTextBytes);
// Compact JSON of any value.
std::string encodeJsonText(void const* value, UA_DataType const* type);
// Fills target (an initialised, empty value of the type) from a JSON text.
void decodeJsonText(std::string const& json, void* target, UA_DataType const* type,
                    UA_DataTypeArray const* customTypes, std::size_t limit = kMaxValueTextBytes);
// The type named by a data-type id text; never null.
UA_DataType const* dataTypeFromText(std::string const& id, UA_DataTypeArray const* customTypes);
// The built-in type number (1 Boolean ... 25 DiagnosticInfo) under which a value of the
// type travels in a Variant: 6 for enumerations, 22 for structures and unions.
unsigned variantTypeOf(UA_DataType const* type);
// Decoded ExtensionObjects (a scalar, or an array of one decoded type) as a Variant of that
// type with the same dimensions; false, out untouched, for anything else.
bool unwrapExtensionObjects(xq::Variant const& in, xq::Variant& out);

}  // namespace xq::torvan::datatype
