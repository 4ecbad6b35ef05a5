// Header checks of the per-request protocol revision, where an HTTP request repeats facts of
// its JSON body in headers and the server refuses a request whose headers disagree.
//
//   auto name = mcp::decode_header_value(req.get_header_value("Mcp-Name"));
//   if (!name || *name != body_name) { /* -32020 */ }
//
// A value that is not plain printable ASCII travels as "=?base64?" + Base64 + "?=". Pure
// functions; safe from any thread.
#pragma once

#include "mcp/json.hpp"

#include <optional>
#include <string>

namespace httplib {
struct Request;
}

namespace mcp {

// The empty text, or printable ASCII and tabs without a blank at either end.
bool is_plain_header_value(std::string const& text);

// A plain value unchanged, the decoded bytes of a canonical "=?base64?...?=" value, or none.
std::optional<std::string> decode_header_value(std::string const& value);

// Checks every argument the tool's input schema marks with "x-mcp-header" against its
// "Mcp-Param-<name>" header. False with the reason in `error` when one disagrees.
bool check_mirrored_headers(json const& schema, json const& value, httplib::Request const& req, std::string& error);

}  // namespace mcp
