// Short display texts of OPC UA values for results and log lines, and two predicates the
// address-space service uses while browsing and editing.
//
//     statusText(0x80070000);                  // "BadDecodingError (0x80070000)"
//     nodeIdText(xq::NodeId(0, 85));           // "ns=0;i=85"
//     browsePathElement({2, "Temperature"});   // "2:Temperature"
//     readValueText(17, accessLevel);          // "CurrentRead, CurrentWrite · 0x03"
//
// variantValueText and readValueText throw an OperationError with the status of a failed
// encoding, and variantValueText throws BadEncodingError for an empty Variant; the other
// functions never fail. Stateless and reentrant.
#pragma once

#include <cstdint>
#include <string>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/variant.hpp>

namespace xq::torvan::support {

// The code's symbolic name, then " (0x" and eight upper-case hexadecimal digits, then ")".
std::string statusText(unsigned int status);
// The node id's text with "ns=0;" in front for namespace 0; never throws.
std::string nodeIdText(xq::NodeId const& id);
// The name as one element of a relative path: "Objects", "2:Temperature", reserved
// characters escaped with '&'.
std::string browsePathElement(xq::QualifiedName const& name);
// False for the non-hierarchical references a tree leaves out (HasTypeDefinition,
// HasModellingRule, HasEncoding, HasDescription, GeneratesEvent), true for all others.
bool isTreeReference(UA_ReferenceDescription const& reference);
// True for exactly one node-class bit (1, 2, 4, ... 128).
bool isConcreteNodeClass(unsigned int nodeClass);
// A LocalizedText as "locale:text" (or the text alone), other scalars as their JSON, arrays
// as the JSON array.
std::string variantValueText(xq::Variant const& value);
// The integer bits of an integer or enumeration scalar, zero-extended; false otherwise.
bool scalarIntegerValue(xq::Variant const& value, unsigned long& out);
// The read result of one attribute: a bad status's text, "No value", the Value attribute's
// DataValue JSON (for a value valuePreview finds large: its summary, " · first <n> bytes: " or
// " elements: ", and the DataValue JSON of its first part), an integer attribute's named bits or
// value, else variantValueText.
std::string readValueText(unsigned int attributeId, xq::DataValue const& value);

}  // namespace xq::torvan::support
