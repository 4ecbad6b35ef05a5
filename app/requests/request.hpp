// requests::Request: the variant of the 47 request records, and requests::decode, which
// builds the record of one kind from its validated arguments. Both follow the rows of
// operations.def: a row's record is its alternative, and its field lines are what decode
// reads into the record (a record marked Own reads itself with its from_json).
//
// The alternative index is the OperationKind, so a request's kind is request.index() and no
// table maps one to the other. Kinds 30 (CreateEventMonitoredItem) and 31
// (ModifyEventMonitoredItem) hold the same record type: read them by kind (std::get<30> /
// std::get<31>, or OperationRequest::record) and build them with std::in_place_index, never
// by type.
//
//   auto request = requests::decode(OperationKind::DeleteNode, arguments);
//   auto const& del = std::get<static_cast<std::size_t>(OperationKind::DeleteNode)>(request);
//
// Most callers want OperationRequest::decode (operation_request.hpp), which also finds the
// kind and validates the arguments first. Decoding has no shared state; any thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "requests/address_space_requests.hpp"
#include "requests/discovery_requests.hpp"
#include "requests/field.hpp"
#include "requests/monitoring_requests.hpp"
#include "requests/operation_kind.hpp"
#include "requests/session_requests.hpp"
#include "requests/value_requests.hpp"

namespace xq::torvan::requests {

namespace detail {
template <class Leading, class... Records>
struct RecordVariant {
    using type = std::variant<Records...>;
};
}  // namespace detail

// The record of every row of operations.def, in kind order.
using Request = detail::RecordVariant<void
#define XQ_OPERATION(kind, Name, Record, Route, decoding, handler) , Record
#include "requests/operations.def"
                                      >::type;

static_assert(std::variant_size_v<Request> == operationKindCount);

// The record of `kind`, filled from `arguments`. Throws std::invalid_argument
// ("Expected <record> object", a Field's text, or "Unknown operation" for a kind above 46)
// or the JSON library's own error for a missing nested key or a non-array list.
Request decode(OperationKind kind, Json const& arguments);

// One member of a request object read as flat text: a string (its bytes as they stand
// between the quotes), a whole number, a boolean or null. Only the members of its type are
// set; nothing is initialised ahead, so a reader's room for many members costs nothing. A
// string's `escaped` says its bytes hold JSON escapes, each checked by the reader and none a
// surrogate; a field reads them as the bytes they stand for.
struct FlatMember {
    enum class Type { String, Number, Boolean, Null };
    std::string_view key;
    Type type;
    std::string_view text;
    bool escaped;
    std::uint64_t number;
    bool boolean;
};

// The record of `kind` from the members of a flat request object (transport members
// included), built where it is shared, or null when decode() might answer differently: a
// record read by its own decoder or holding a member that is no scalar, a member the table
// does not admit, a required one missing. Null means "take the full path"; nothing else is
// thrown than the allocation's own failure.
std::shared_ptr<Request const> decodeFlat(OperationKind kind, std::span<FlatMember const> members);

}  // namespace xq::torvan::requests
