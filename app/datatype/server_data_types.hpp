// Loading the data types a server defines in its own namespaces, so that values of those
// types can be decoded, encoded and described.
//
//     UA_DataType const* type = loadRemoteDefinition(client, typeId, session.schemaMetadata());
//     if (type == nullptr) answer(BadDataTypeIdUnknown);
//
// loadRemoteDefinition makes the type known to the client (registering a type built from the
// server's DataTypeDefinition when the client has none), loads the definitions the type
// depends on, records their structure fields in the metadata, and resolves the option-set
// values of every server-defined integer or OptionSet structure reachable from it. It returns
// the type the client now uses for the id, or null. Failures of the server, the client and
// the data are absorbed (types that cannot be loaded give null; option sets that cannot be
// resolved are retried after 1 or 30 seconds); only exhaustion of memory and a node id that
// cannot be printed leave it.
//
// Every server access is a synchronous service call on the caller's thread, which must own
// both the client and the metadata. Registered types stay with the client until it is
// destroyed; clear the metadata when the session's client is replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <open62541/types.h>

#include <xq/client/client.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/variant.hpp>

#include "datatype/schema_metadata.hpp"

namespace xq::torvan::datatype {

UA_DataType const* loadRemoteDefinition(xq::Client& client, xq::NodeId const& dataTypeId, SchemaMetadata& metadata);

// Ties the metadata to the client: metadata filled through another client is cleared first.
// Loaders that fill the metadata without loadRemoteDefinition call it before they start.
// Throws BadShutdown (xq::StatusCodeException) for a stopping client.
void bindToClient(xq::Client& client, SchemaMetadata& metadata);

// Whether the type is an integer type (an enumeration counts as a signed 32-bit one), with its
// width and signedness; the outputs are untouched for any other type.
bool integerBitWidth(UA_DataType const* type, std::int32_t& bitWidth, bool& isSigned);

// Hands a calloc'ed array of run-time types to the client, which keeps it as long as it
// lives. Null is ignored.
void registerRuntimeTypes(xq::Client& client, UA_DataTypeArray* array);

// The decimal text of twice the decimal text given (any length).
std::string doubledDecimal(std::string const& decimal);

// Option-set values of server types, for loaders that read the type's node in their own way
// (this file's synchronously, the services' asynchronously); both resolve the same semantic.

// No new attempt to resolve a type's option-set values before these have passed: after
// finding none, and after a failed attempt.
inline constexpr std::chrono::seconds optionSetAbsentRetry{30};
inline constexpr std::chrono::seconds optionSetFailedRetry{1};

// How a type holds option-set bits: as an OptionSet structure (exactly the scalar ByteStrings
// Value and ValidBits, in this order) or as an integer of the given width.
struct OptionSetLayout {
    bool byteStringStorage = false;
    std::int32_t bitWidth = 0;  // integers only
    bool isSigned = false;      // integers only
};

// The layout of a type that can hold option-set bits, nullopt for any other type.
std::optional<OptionSetLayout> optionSetLayout(UA_DataType const& type);

// Throws std::runtime_error "Invalid OptionSetValues" unless `values` is an array of
// LocalizedText.
void checkOptionSetValues(xq::Variant const& values);

// The OptionSet semantic of a server type from its node: `name` the name of its BrowseName,
// `values` its OptionSetValues (not empty), `length` its OptionSetLength (empty when it has
// none; only OptionSet structures have one). Throws std::runtime_error "Invalid
// OptionSetValues", "Invalid OptionSetLength", "OptionSet exceeds editor limit" or "Invalid
// OptionSet width".
IntegerSemanticMetadata optionSetSemantic(OptionSetLayout const& layout, std::string name, xq::Variant const& values,
                                          xq::Variant const& length);

}  // namespace xq::torvan::datatype
