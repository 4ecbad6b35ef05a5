// parseBrowsePathRequest: the browse path of a "ResolveBrowsePath" request's text. The text is
// an optional start node id (the Objects folder when it begins with the path) and a relative
// path in the stack's text form ("/" hierarchical, "." aggregates, "<ns:Type>" a named
// reference type, "&" escapes a reserved character); a path that does not begin with '/', '.'
// or '<' after the start is taken as hierarchical. The relative path is read by the SDK's
// parser (xq::detail::parseBrowsePathText); on top of it, an attribute ('#') or an index range
// ('[') is refused with BadDecodingError, since a path here names nodes only, and a reference
// type named by a node id or an unknown name with BadNotFound.
//
//     xq::BrowsePath path;
//     if (auto status = parseBrowsePathRequest("/0:Server/0:ServerStatus", path); status != kGood) ...
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <xq/types/browse_path.hpp>

namespace xq::torvan::services {

// Good and the path in `path`, or the status to answer with (BadDecodingError for unreadable
// text); `path` is left as it was then.
std::uint32_t parseBrowsePathRequest(std::string const& text, xq::BrowsePath& path);

}  // namespace xq::torvan::services
