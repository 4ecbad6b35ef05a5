// OperationKind: the 47 operations a workbench session runs, and their wire names, both
// derived from the rows of operations.def.
//
// The web application and the MCP host name an operation by text ("Browse"); inside the
// program it is an OperationKind. A kind's value is the index of its record in
// requests::Request, so a decoded request's kind is simply the variant's index(), and the
// session's route table and every service switch on it.
//
//   auto kind = xq::torvan::operationKind("Browse");   // OperationKind::Browse (14)
//   char const* name = xq::torvan::operationName(kind); // "Browse", lives for the whole run
//
// Both functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xq::torvan {

// The values are fixed: they index the request variant and the session's route table. The
// rows of operations.def give them.
enum class OperationKind : std::uint32_t {
#define XQ_OPERATION(kind, Name, Record, Route, Decoding, handler) Name = kind,
#include "requests/operations.def"
};

inline constexpr std::uint32_t operationKindCount = 0
#define XQ_OPERATION(kind, Name, Record, Route, Decoding, handler) +1
#include "requests/operations.def"
    ;

// The operation's wire name. Throws std::invalid_argument("Invalid operation kind") for a
// value above 46.
char const* operationName(OperationKind kind);

// The kind whose name equals `name` byte for byte (no trimming, no case folding). Throws
// std::invalid_argument("Unsupported operation " + name) when none does.
OperationKind operationKind(std::string const& name);

// The same lookup without a failure: none when no kind has that name.
std::optional<OperationKind> findOperationKind(std::string_view name) noexcept;

}  // namespace xq::torvan
