// From a ContentFilter back to the two forms the user edits: the canonical query text
// (printWhere) and the visual block tree (projectWhere). Both refuse what their form cannot
// hold faithfully instead of approximating.
//
//   std::string text = printWhere(filter);   // "((/Severity GREATERTHAN {...}) AND (OFTYPE {...}))"
//   std::shared_ptr<WhereNode> tree = projectWhere(filter);   // blocks "q0", "q1", ...
//
// printWhere parenthesises every element, writes fields with "." as "%2e", "!" as "%21" and
// "%" as "%25" (and other bytes that would end the field as "%XX"), literals in their JSON
// form, and shared sub-expressions as "$e0 FOR $e0 := ..., $e1 := ...". It parses its own text
// again and refuses ("Query conversion would change the filter") when that gives another
// filter. projectWhere flattens And and Or chains into one block and refuses shared
// sub-expressions and more than eight levels.
//
// Both validate first (validateWhere) and throw WhereError; printWhere also lets the
// re-parse's xq::StatusCodeException through and throws the codec's OperationError when a
// literal cannot be encoded. Stateless.
#pragma once

#include "monitoring/where_node.hpp"

#include <xq/types/content_filter.hpp>

#include <memory>
#include <string>

namespace xq::torvan::eventfilter {

std::string printWhere(xq::ContentFilter const& filter);
std::shared_ptr<WhereNode> projectWhere(xq::ContentFilter const& filter);

// The query-text form of one event field, as printWhere writes it.
std::string printWhereField(xq::SimpleAttributeOperand const& field);

}  // namespace xq::torvan::eventfilter
