// The data types a crawl builds from the definitions it read, so that the values of the model
// can be decoded: LoadableType names one (a structure, an enumeration, or a simple type over a
// built-in one), loadingOrder puts them in the order they are built, and buildDataTypes builds
// them into one array, each after those it uses, leaving a warning for every one that cannot be.
//
//     auto list = loadingOrder(std::move(structures), std::move(used), model.types, identityOf);
//     auto array = buildDataTypes(list, model.types, client.customDataTypes(), model.warnings);
//
// Pure: nothing here talks to a server; the array is the caller's to register.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <open62541/types.h>

#include <xq/types/node_id.hpp>

#include "model-export/information_model.hpp"

namespace xq::torvan::model_export::detail {

enum class LoadableKind { Structure, Enumeration, Simple };

struct LoadableType {
    std::size_t type = 0;  // position in the model's types
    LoadableKind kind = LoadableKind::Structure;
    xq::NodeId dataTypeId;
    UA_DataType const* builtInBase = nullptr;  // a simple type's built-in base
    xq::NodeId binaryEncodingId;
    xq::NodeId xmlEncodingId;
};

// The structures last, each enumeration or simple type of `candidates` that a structure's field
// uses before them, in the order the fields name them; candidates no field uses are left out.
// `identityOf` gives the identity of a field's data type, false when it has none.
std::vector<LoadableType> loadingOrder(std::vector<LoadableType> structures,
                                       std::unordered_map<ModelNodeId, LoadableType> candidates,
                                       std::vector<ModelType> const& modelTypes,
                                       std::function<bool(UA_NodeId const&, ModelNodeId&)> const& identityOf);

// Builds the types of `list` (whose `type` positions index `modelTypes`) over the already
// `known` ones, repeating rounds while one more can be built, so that order matters less.
// Every type that cannot be built leaves a warning in `warnings`; the array holds the others.
std::shared_ptr<UA_DataTypeArray> buildDataTypes(std::vector<LoadableType> const& list,
                                                 std::vector<ModelType> const& modelTypes,
                                                 UA_DataTypeArray const* known, std::vector<std::string>& warnings);

}  // namespace xq::torvan::model_export::detail
