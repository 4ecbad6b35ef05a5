// The reader of WHERE query text behind parseWhere (where_language.hpp documents the
// language). It only reads: limits and rules are parseWhere's.
#pragma once

#include <xq/types/content_filter.hpp>

#include <string_view>

namespace xq::torvan::eventfilter {

// The ContentFilter the text describes, elements ordered so that every reference points to a
// later element. Syntax errors throw OperationError BadContentFilterInvalid with the
// line and column in the message; more than 64 elements throw WhereError.
xq::ContentFilter parseWhereQuery(std::string_view text);

}  // namespace xq::torvan::eventfilter
