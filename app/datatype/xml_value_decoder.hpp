// XmlValueDecoder: reads the OPC UA XML encoding (Types.xsd 2008/02 form, as XmlValueEncoder
// writes it) into any value the stack's type system describes.
//
//     XmlValueDecoder decoder(client.customTypes());      // null: the stack's types only
//     UA_Variant v;
//     UA_Variant_init(&v);
//     decoder.decode("<Variant><Value><Int32>5</Int32></Value></Variant>", &v,
//                    &UA_TYPES[UA_TYPES_VARIANT]);          // throws unsigned int
//
// The root element must be named after the type (XmlValueEncoder::elementName); namespace
// prefixes and declarations are ignored. An ExtensionObject's type is found by its data-type
// id, binary encoding id or XML encoding id; a body of a type not known stays encoded (XML),
// a Base64 <ByteString> body of a known type is decoded with the binary decoder. A scalar
// ExtensionObject of a known type inside a Variant becomes that type, as in the binary
// decoder. Absent elements leave their member at its default (an absent optional field
// absent, an absent array null).
//
// Failures throw an OperationError with the status: BadDecodingError for text that is not
// well-formed XML or does not fit the type, BadEncodingLimitsExceeded beyond 64 nesting
// levels, BadOutOfMemory. The target must hold an initialised value of the type and is
// cleared again after a failure. Reentrant; shareable while the custom types live.
#pragma once

#include <string>

#include <open62541/types.h>

namespace xq::torvan::datatype {

class XmlValueDecoder {
public:
    explicit XmlValueDecoder(UA_DataTypeArray const* customTypes = nullptr) : customTypes_(customTypes) {}

    void decode(std::string const& text, void* target, UA_DataType const* type) const;

private:
    UA_DataTypeArray const* customTypes_;
};

}  // namespace xq::torvan::datatype
