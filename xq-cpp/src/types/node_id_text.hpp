// Checks the parts of a NodeId or ExpandedNodeId text that the stack's parser reads as
// something else: it lets numbers overflow ("ns=70000;i=1" becomes namespace 4464,
// "i=4294967296" becomes i=0, "svr=4294967296;" server 0), takes "i=" for i=0 and decodes
// malformed base64 after "b=" into other bytes — each a different node than the text
// names. The check only ever rejects text; what it passes is still parsed by the stack.
#pragma once

#include <xq/types/string_view.hpp>

#include <cstdint>

namespace xq::detail {

// True when every "svr=" (expanded only), "ns=" and "i=" number in the text is present
// and fits its field, and a "b=" identifier is strict base64. Text the check does not
// understand passes, for the stack to judge.
bool nodeIdTextFits(StringView text, bool expanded) noexcept;

// Reads the plain numeric form "i=<n>" or "ns=<n>;i=<n>" (decimal digits only, no leading
// zero, each number within its field) into `ns` and `numeric`; false for any other text,
// which is left to the stack's parser. Read items and browse targets name most nodes this
// way, and the stack's parser takes its generic scanner for each.
bool parsePlainNumericNodeId(StringView text, std::uint16_t& ns, std::uint32_t& numeric) noexcept;

}  // namespace xq::detail
