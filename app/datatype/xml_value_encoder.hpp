// XmlValueEncoder: the OPC UA XML encoding (the schema of namespace
// http://opcfoundation.org/UA/2008/02/Types.xsd) of any value the stack's type system
// describes, written by walking the UA_DataType member tables. Shared by the value text
// encodings and the NodeSet2 export, which writes values inside <Value> elements.
//
//     XmlValueEncoder encoder;
//     std::string xml = encoder.encode(&variant, &UA_TYPES[UA_TYPES_VARIANT]);
//     // <Variant><Value><Int32>5</Int32></Value></Variant>
//
//     std::string inner;                       // just the content, for an element of your own
//     encoder.appendContent(inner, &range, &UA_TYPES[UA_TYPES_RANGE]);   // <Low>0</Low><High>1</High>
//
// encode() writes one element named after the type (its browse name, such as "Range" or
// "NodeClass") without namespace declarations; the caller's document supplies the default
// namespace. Forms: Variant <Value> holding <Int32>, <ListOfInt32> or <Matrix> (with
// <Dimensions>); ExtensionObject <TypeId><Identifier>..</Identifier></TypeId> and <Body>
// holding the structure's element (the type id is the type's XML encoding id when known);
// NodeId <Identifier>; StatusCode <Code>; QualifiedName <NamespaceIndex><Name>; Guid <String>;
// enumerations "Name_Value" (the bare number when the name is not known); floating point
// INF, -INF, NaN and shortest round-trip digits; DateTime as xs:dateTime in UTC; a null
// String or ByteString as an element with xsi:nil="true"; absent optional fields and null
// arrays leave their element out. Invalid UTF-8 is written as U+FFFD.
//
// Failures throw an OperationError with the status: BadEncodingError for a text holding
// a control character XML cannot carry and for kinds without a layout (Decimal, bit-field
// clusters), BadEncodingLimitsExceeded beyond 64 nesting levels. No shared state; use one
// encoder per thread.
#pragma once

#include <string>

#include <open62541/types.h>

namespace xq::torvan::datatype {

class XmlValueEncoder {
public:
    // <TypeName>content</TypeName>
    std::string encode(void const* value, UA_DataType const* type);
    // <name>content</name>
    void appendElement(std::string& out, char const* name, void const* value, UA_DataType const* type);
    // The content alone.
    void appendContent(std::string& out, void const* value, UA_DataType const* type);

    // The element name of a type: its browse name.
    static char const* elementName(UA_DataType const* type);

private:
    void element(std::string& out, char const* name, void const* p, UA_DataType const* type, unsigned depth);
    void content(std::string& out, void const* p, UA_DataType const* type, unsigned depth);
    void variant(std::string& out, UA_Variant const& v, unsigned depth);
    void extensionObject(std::string& out, UA_ExtensionObject const& eo, unsigned depth);
    void structure(std::string& out, void const* p, UA_DataType const* type, unsigned depth);
};

}  // namespace xq::torvan::datatype
