// UaJsonDecoder: reads the OPC UA JSON encoding (reversible form, as UaJsonEncoder writes it)
// into any value the stack's type system describes, walking the UA_DataType member tables.
//
//     UaJsonDecoder decoder(client.customTypes());   // null: the stack's own types only
//     UA_DataValue value;
//     UA_DataValue_init(&value);
//     decoder.decode(text, &value, &UA_TYPES[UA_TYPES_DATAVALUE]);   // throws unsigned int
//
// Texts are read with the application's JSON5 tokenizer (json_tokenizer.hpp, tokenized in
// place without json::Document's copy), so comments, single quotes, bare keys and trailing
// commas are accepted with the same meaning as in every other JSON the application reads. Beyond the encoder's forms the decoder also accepts Int64/UInt64 as
// plain numbers, integers and floating point numbers as decimal strings, JSON5's bare NaN and
// Infinity, QualifiedName as {"Name","Uri"} and StatusCode as a plain number. Members the
// type does not know are ignored; members left out take their default value.
//
// Shape rules: a DataValue with "Value" or "Dimensions" but no "UaType" is refused; a
// DataValue without "UaType" has no value; a scalar ExtensionObject in a Variant whose type
// is known is decoded into that type (as the binary decoder does); an ExtensionObject whose
// "UaTypeId" names no known type is refused with BadDataTypeIdUnknown unless it carries its
// body still encoded ("UaEncoding" 1 with a Base64 body, 2 with an XML body); "UaEncoding" 0
// (a type id without a body) is taken only for a known type. A QualifiedName text always
// gives a non-null name ("" the empty name); JSON null gives the null name.
//
// Failures throw an OperationError with the status: BadDecodingError for text
// that does not tokenize or has the wrong shape (a number out of range, a fraction for an
// integer, a union with more than one member), BadEncodingLimitsExceeded for nesting deeper
// than 64 levels, BadDataTypeIdUnknown as above, BadOutOfMemory. The target must hold an
// initialised (zeroed) value of the type; after a failure it is cleared again, so nothing
// leaks and nothing half-built is left.
//
// The decoder keeps only the custom types pointer (the token buffer is per thread); it is reentrant and may be shared by threads as long as the custom types live and
// do not change.
#pragma once

#include <string>

#include <open62541/types.h>

#include "datatype/json_document.hpp"

namespace xq::torvan::datatype {

class UaJsonDecoder {
public:
    explicit UaJsonDecoder(UA_DataTypeArray const* customTypes = nullptr) : customTypes_(customTypes) {}

    void decode(std::string const& text, void* target, UA_DataType const* type) const;
    // Decodes one value of an already parsed document.
    void decode(json::Document const& document, json::Value value, void* target, UA_DataType const* type) const;

    UA_DataTypeArray const* customTypes() const { return customTypes_; }

private:
    UA_DataTypeArray const* customTypes_;
};

}  // namespace xq::torvan::datatype
