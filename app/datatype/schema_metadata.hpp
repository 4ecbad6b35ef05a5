// SchemaMetadata: one workbench session's cache of what the data-type schemas need beyond
// the stack's type descriptions: the field lists of server-defined structures, the option-set
// meaning of server-defined integers and OptionSet structures, and the bookkeeping of loading
// them from the server.
//
//     SchemaMetadata metadata;                       // a member of the session
//     loader.load(token, typeId, done);              // fills it (RemoteDataTypeLoader)
//     auto schemas = encodeSchemas({type}, &metadata);  // reads it (data_type_schema.hpp)
//     metadata.clear();                              // the session's client was replaced
//
// Keys are data-type id texts as nodeIdText writes them ("ns=2;i=3001"). Those ids belong to
// one server: the session clears the cache whenever it replaces its client, so that another
// server's type with the same id never takes this one's fields or semantics.
//
// Not synchronised: the owning session touches it on its own thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <open62541/types.h>

#include "datatype/integer_semantics.hpp"

namespace xq::torvan::datatype {

// One field of a server-defined structure as the server's StructureDefinition gives it.
struct SchemaFieldMetadata {
    std::string name;
    std::int32_t valueRank = -1;
    std::vector<std::uint32_t> arrayDimensions;
    std::uint32_t maxStringLength = 0;  // 0: no limit
};

// The attempts to resolve one type's option-set values.
struct MetadataResolution {
    enum State : std::int32_t { NeverAttempted = 0, Resolving = 1, Resolved = 2, Absent = 3, Failed = 4 };

    std::int32_t state = NeverAttempted;
    // No new attempt before this time; a new entry allows one at once.
    std::chrono::steady_clock::time_point retryAt{};

    bool attemptDue(std::chrono::steady_clock::time_point now) const {
        return state != Resolving && state != Resolved && now >= retryAt;
    }
};

struct SchemaMetadata {
    // Field lists of server-defined structures, in definition order.
    std::unordered_map<std::string, std::vector<SchemaFieldMetadata>> fields;
    // Option-set semantics of server-defined integer and OptionSet types.
    std::unordered_map<std::string, IntegerSemanticMetadata> integerSemantics;
    std::unordered_map<std::string, MetadataResolution> optionSetLoads;
    // Types whose definitions have been processed for the current client.
    std::unordered_set<std::string> loadedDefinitions;
    // Server-defined structures known to derive from OptionSet (ns=0;i=12755).
    std::unordered_set<std::string> optionSetTypes;

    // The client the entries were loaded through: an empty marker registered with it, which
    // lives exactly as long as that client keeps it. bindToClient clears the cache when it
    // meets another client (server_data_types.hpp).
    std::weak_ptr<UA_DataTypeArray> boundClient;

    // Forgets everything: to be called when the session's client is replaced.
    void clear() {
        fields.clear();
        integerSemantics.clear();
        optionSetLoads.clear();
        loadedDefinitions.clear();
        optionSetTypes.clear();
        boundClient.reset();
    }
};

}  // namespace xq::torvan::datatype
