#pragma once
// The text forms of the two operands that name a node's attribute: SimpleAttributeOperand (an
// event field, also the keys of an event's field map) and AttributeOperand. One printer and one
// parser serve event keys, event filters and browse paths alike.
//
//   SimpleAttributeOperand   [TypeDefinitionId]/BrowseName/...[#Attribute][[IndexRange]]
//   AttributeOperand         [NodeId][RelativePath][#Attribute][[IndexRange]]
//
//   "/Severity"                        BaseEventType, Value attribute, one path element
//   "/2:Tank/Level"                    names outside namespace 0 carry their index
//   "ns=1;i=5000/1:Temp#DisplayName"   another event type, another attribute
//   "/Values[0:2]"                     an index range
//   "i=2253/ServerStatus.State"        AttributeOperand: "." follows Aggregates,
//   "<!HasComponent>Pump"              "<...>" a named reference type ("#" no subtypes, "!" inverse)
//
//   xq::SimpleAttributeOperand severity = xq::parseSimpleAttributeOperand("/Severity");
//   std::string key = xq::simpleAttributeOperandText(severity);              // "/Severity"
//
// Printing leaves out the defaults: the type definition for BaseEventType (and a null id), the
// node for the Objects folder, the attribute for Value. Within a name or node id, '&' escapes
// the reserved characters / . < > : # ! & [ ]; the parser also accepts '&' before any other
// character. Attributes print by their standard name (an id outside 1 to 27 as its number,
// which the parser reads back). Reference types print as "/" (HierarchicalReferences), "."
// (Aggregates), by the browse name of a common namespace-0 reference type ("<HasComponent>"),
// or as their node id ("<ns=1;i=5>"). An AttributeOperand's alias is not part of the text.
//
// The parsers read the whole text or throw xq::StatusCodeException BadDecodingError with a
// sentence that names what is wrong. A SimpleAttributeOperand path admits only "/" steps; its
// index range is taken as written (the event-filter field check parses it). Stateless and
// reentrant.

#include "xq/types/attribute_operand.hpp"
#include "xq/types/simple_attribute_operand.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace xq {

std::string simpleAttributeOperandText(SimpleAttributeOperand const& operand);
std::string attributeOperandText(AttributeOperand const& operand);

SimpleAttributeOperand parseSimpleAttributeOperand(std::string_view text);
AttributeOperand parseAttributeOperand(std::string_view text);

// The standard's name of an attribute id ("Value" for 13), as the operand texts write it; empty
// for an id outside 1 to 27. The view refers to static text.
std::string_view attributeIdName(std::uint32_t attributeId) noexcept;

}  // namespace xq
