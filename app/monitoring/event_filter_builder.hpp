// Building and checking the EventFilter of an event monitored item: the select clauses from
// field texts, the where clause from an event type, a minimum severity and a user condition,
// and the limits the application holds every filter to before it reaches a server.
//
//   xq::EventFilter filter = build({}, {"/Message", "/Severity"}, xq::NodeId(0, UA_NS0ID_BASEEVENTTYPE),
//                                  500, "(/SourceName EQUALS \"Boiler\")", nullptr);
//   validate(filter);   // what configuring an item runs for every filter, also a raw one
//
// The where clause of a built filter is And(1, 2), OfType(event type), then the condition's
// elements; with a minimum severity And(1, 4), And(2, 3), OfType, GreaterThanOrEqual
// (/Severity, UInt16), then the condition's. The condition thus always starts at element 2 or
// 4, which lets the editor map the server's element results back to its blocks.
//
// Failures throw xq::StatusCodeException with an OPC UA status and empty texts (limits:
// BadFilterOperandInvalid, BadAttributeIdInvalid, BadIndexRangeNoData, BadOutOfRange,
// BadEncodingLimitsExceeded; the field parser's and the NumericRange parser's own statuses),
// or the WhereError of the WHERE language. Stateless and reentrant.
#pragma once

#include <xq/types/attribute_operand.hpp>
#include <xq/types/content_filter.hpp>
#include <xq/types/event_filter.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/simple_attribute_operand.hpp>
#include <xq/types/variant.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xq::torvan::eventfilter {

inline constexpr std::size_t kMaxFilterElements = 64;
inline constexpr std::size_t kMaxSelectClauses = 64;
inline constexpr std::size_t kMaxBrowsePathNames = 64;
inline constexpr std::size_t kMaxTextBytes = 65536;
inline constexpr std::uint16_t kMaxSeverity = 1000;

// Throws OperationError(status) with empty texts when the condition is false.
void require(bool condition, std::uint32_t status);

// The field as an AttributeOperand at `node`: its browse names become a path of hierarchical
// references (subtypes included), its attribute and index range carry over.
xq::AttributeOperand attributeOperand(xq::SimpleAttributeOperand const& field, xq::NodeId node);

// A LiteralOperand holding a copy of the value.
xq::ExtensionObject literalOperand(xq::Variant const& value);

// Appends the source's elements to the target, every ElementOperand index in them raised by
// the target's former element count. An index not below the source's own count is refused
// (BadFilterOperandInvalid) before anything moves.
void appendElements(xq::ContentFilter& target, xq::ContentFilter&& source);

// And(first, second) over two filters; an empty one gives the other unchanged. At most 64
// elements in the result (BadFilterOperandInvalid).
xq::ContentFilter combineAnd(xq::ContentFilter first, xq::ContentFilter second);

// The field check: attribute 1 to 27, at most 64 path names, an index range only on Value and
// only one the NumericRange parser reads.
void validate(xq::SimpleAttributeOperand const& field);
// The filter check: 1 to 64 select clauses, at most 64 where elements, the WHERE rules, then
// the field check of every select clause.
void validate(xq::EventFilter const& filter);

// The filter of the event editor's builder mode: `fieldPaths` in the SimpleAttributeOperand
// text form come first, then the base's select clauses. The condition is `whereFilter` when
// given (the WHERE text must then be empty), else the parsed WHERE text.
xq::EventFilter build(xq::EventFilter base, std::vector<std::string> const& fieldPaths, xq::NodeId const& eventType,
                      std::uint16_t minimumSeverity, std::string const& whereText,
                      xq::ContentFilter const* whereFilter);

}  // namespace xq::torvan::eventfilter
