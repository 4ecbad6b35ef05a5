// Data-type schemas: the description of data types that travels with every typed value to
// the web application's value editor and to the MCP tools, and the entry points that package
// a value with its data-type id and schemas.
//
//     EncodedValue encoded = encodeValue(value, declaredType, &session.schemaMetadata());
//     send(encoded.valueJson, encoded.dataTypeId, encoded.schemas());
//     EncodedSchemas all = standardTypeSchemas();       // every standard type, built once
//
// A schema array is compact JSON: one object per data type reached from the given types
// (members' types included, each type once) plus the 25 built-in types, which come first:
//   {"id":"ns=0;i=257","name":"NodeClass","kind":"enum","typeKind":26,"variantType":6,
//    "complete":true,"integerSemantic":{...},"enumValues":[{"name":"Object","value":"1"},...]}
// Structures carry "fields" (name, dataTypeId, isArray, isOptional, unionSwitchValue for
// unions, valueRank, arrayDimensions, maxStringLength, integerSemantic). A run visits at most
// 4096 types; a missing type, a missing member type or the limit clear `complete`.
//
// Failures of node-id printing and of the value JSON are thrown as the value codec's
// OperationError (value_json.hpp). The writer keeps no state; standardTypeSchemas is built
// once under a thread-safe guard. The metadata is read without locking: call on the thread
// that owns it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/variant.hpp>

#include "datatype/schema_metadata.hpp"
#include "datatype/value_json.hpp"

namespace xq::torvan::datatype {

struct EncodedSchemas {
    std::string schemasJson;
    bool complete = false;
};

// A value prepared for the web application.
struct EncodedValue {
    std::string valueJson;
    // Asked for by encodeDataValue's `asString`: the JSON string of the value's text (quoted,
    // escaped), written in the same pass as the text, in place of valueJson (then empty).
    std::string valueJsonString;
    std::string dataTypeId;
    // The schema array. A value whose schemas are the built-in types' alone (every value of a
    // standard type) leaves schemasJson empty and views the process's one text of them in
    // sharedSchemasJson instead, so that it is not copied for every value: read schemas().
    std::string schemasJson;
    std::string_view sharedSchemasJson;
    bool schemasComplete = false;

    std::string_view schemas() const { return schemasJson.empty() ? sharedSchemasJson : std::string_view(schemasJson); }
};

// The schemas of the given types (null entries clear `complete`); metadata may be null.
EncodedSchemas encodeSchemas(std::vector<UA_DataType const*> const& types, SchemaMetadata const* metadata);

// A Variant's complete JSON (decoded ExtensionObjects unwrapped), its data-type id and the
// schemas of its type and of the declared type (which may be null).
// A value text over `limit` bytes throws BadEncodingLimitsExceeded.
EncodedValue encodeValue(xq::Variant const& value, UA_DataType const* declaredType, SchemaMetadata const* metadata,
                         std::size_t limit = kMaxValueTextBytes);

// The same for a DataValue (no unwrapping). With `asString`, a DataValue whose text is short
// and written in one piece (a scalar number or Boolean) comes as valueJsonString, for a result
// that carries the text as a string; any other as valueJson.
EncodedValue encodeDataValue(xq::DataValue const& value, UA_DataType const* declaredType,
                             SchemaMetadata const* metadata, std::size_t limit = kMaxValueTextBytes,
                             bool asString = false);

// The schemas of every type of the stack's standard table, in table order.
EncodedSchemas const& standardTypeSchemas();

// The one text that EncodedValue::sharedSchemasJson views (it lives as long as the process):
// a view of these very bytes, told by its address, holds nothing else.
std::string_view sharedSchemaArray();

}  // namespace xq::torvan::datatype
