#pragma once
// The text form of a SimpleAttributeOperand, as used for the keys of an event's field map:
//
//   [TypeDefinitionId]/BrowseName/...[#Attribute][[IndexRange]]
//
//   "/Severity"                       BaseEventType, Value attribute, one path element
//   "/2:Tank/Level"                   names outside namespace 0 carry their index
//   "ns=1;i=5000/Temp#DisplayName"    another event type, another attribute
//   "/Values[0:2]"                    an index range
//
// The type definition is left out for BaseEventType (and a null id), the attribute for Value.
// Within a browse name, '&' escapes the reserved characters / . < > : # ! & [ ].

#include "xq/types/simple_attribute_operand.hpp"

#include <string>

namespace xq {

std::string simpleAttributeOperandText(SimpleAttributeOperand const& operand);

}  // namespace xq
