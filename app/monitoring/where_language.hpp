// The WHERE language of event filters: query text to ContentFilter (parseWhere), the rules
// every where clause must keep (validateWhere), and the visual block tree to ContentFilter
// (compileWhere). where_printer.hpp goes the other way.
//
//   xq::ContentFilter where = parseWhere("(/Severity GREATERTHAN 500) AND (OFTYPE i=2041)");
//   std::vector<std::string> ids;
//   xq::ContentFilter compiled = compileWhere(tree, ids);   // ids[i]: the block of element i
//
// The query text is what follows WHERE in an event-filter query: a condition, optionally
// followed by FOR and named sub-expressions that the condition refers to:
//
//   condition   := or-chain of AND-chains of [NOT|ISNULL|OFTYPE] comparisons
//   comparison  := operand [KEYWORD operand | BETWEEN [a, b] | INLIST [a, b, ...]]
//   operand     := ( condition ) | $name | literal | event field
//   query       := condition [FOR $name := condition {, $name := condition}]
//
// Keywords (any letter case): EQUALS ISNULL GREATERTHAN LESSTHAN GREATERTHANOREQUAL
// LESSTHANOREQUAL LIKE NOT BETWEEN INLIST AND OR CAST OFTYPE BITWISEAND BITWISEOR; OR binds
// loosest, then AND, then the prefix operators. Literals: JSON strings ("text"), numbers
// (Int32, Int64 when larger, Double with a fraction or exponent), true and false, node ids
// written bare (i=2041, ns=1;s=Valve) and any Variant in its JSON form ({"UaType":5,"Value":7}).
// Event fields are SimpleAttributeOperand texts ("/Severity", "ns=1;i=5000/1:Temp#Value[0:1]",
// see xq/subscriptions/operand_text.hpp); inside a query "%2e" stands for '.', "%21" for '!',
// "%25" for '%' and "%XX" for any byte, so that a field can hold spaces, commas and
// parentheses. Other relative paths become AttributeOperands, which event filters refuse.
//
// Syntax errors throw OperationError BadContentFilterInvalid whose message says what
// is wrong and where ("Expected ')' at line 1, column 27"). Broken rules throw WhereError with
// the fixed sentences below; field checks throw the field check's status. Stateless.
#pragma once

#include "monitoring/where_error.hpp"
#include "monitoring/where_node.hpp"

#include <xq/types/content_filter.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xq::torvan::eventfilter {

inline constexpr std::size_t kMaxVisualLevels = 8;
inline constexpr std::size_t kMaxListOperands = 64;

// The where clause of a query text; an empty text gives an empty filter.
xq::ContentFilter parseWhere(std::string const& text);

// Throws on the first rule the filter breaks; `elementIds` (may be null) gives the detail of
// an error raised inside element i as entry i.
void validateWhere(xq::ContentFilter const& filter, std::vector<std::string> const* elementIds);

// Compiles a visual tree (null: no condition) and leaves in `elementIds` the id of the block
// that produced each element. An n-ary And or Or block becomes a chain of n - 1 elements.
xq::ContentFilter compileWhere(std::shared_ptr<WhereNode> const& root, std::vector<std::string>& elementIds);

// The operator and operand-count rule: InView, RelatedTo and values above 17 are not allowed;
// IsNull, Not and OfType take 1 operand, Between 3, InList 2 to 64, And and Or 2 (2 to 64
// when `variadic`), the others 2.
void checkOperandCount(std::uint32_t filterOperator, std::size_t count, std::string const& detail, bool variadic);

}  // namespace xq::torvan::eventfilter
