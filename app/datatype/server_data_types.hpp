// What the loading of server-defined data types needs beside the server: tying the session's
// metadata to its client, integer widths, handing run-time types to the client, and the
// option-set semantic of a server type. The loading itself is asynchronous and lives with the
// services (services/remote_data_type_loader.hpp), which read the type's nodes their own way.
//
//     bindToClient(client, metadata);                       // before filling the metadata
//     auto layout = optionSetLayout(*type);                 // can the type hold option bits?
//     auto semantic = optionSetSemantic(*layout, name, values, length);
//
// Pure but for bindToClient and registerRuntimeTypes, which touch the client: the caller's
// thread must own the client and the metadata.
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

// Ties the metadata to the client: metadata filled through another client is cleared first.
// A loader calls it before it starts.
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
// (the services' loader reads them asynchronously).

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
