// What a data type carries beyond the stack's UA_DataType on the installed stack version:
// the named values of an enumeration and the id of the type's XML encoding.
//
//     for (auto const& value : enumValuesOf(&UA_TYPES[UA_TYPES_NODECLASS])) show(value.name);
//     xq::NodeId xml = xmlEncodingIdOf(&UA_TYPES[UA_TYPES_READVALUEID]);   // i=627
//
// Namespace-0 types answer from tables generated from the stack's own type dictionary and
// node id header; types built at run time (runtime_data_type_builder.hpp) answer from what
// their description held, recorded when they were built and dropped when they are cleared.
// Any other type answers empty. Thread-safe: the run-time records are locked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <open62541/types.h>

#include <xq/types/node_id.hpp>

namespace xq::torvan::datatype {

struct EnumValue {
    std::string name;
    std::int64_t value = 0;

    friend bool operator==(EnumValue const&, EnumValue const&) = default;
};

// The values of an enumeration type, in definition order; empty for any other type.
std::vector<EnumValue> enumValuesOf(UA_DataType const* type);

// The XML encoding id of a structure type; the null node id when it is not known.
xq::NodeId xmlEncodingIdOf(UA_DataType const* type);

// Records what a run-time type carries beyond its UA_DataType. The builder calls these; a
// record must be forgotten before the type's memory is released.
void recordRuntimeTypeExtras(UA_DataType const* type, std::vector<EnumValue> enumValues, xq::NodeId xmlEncodingId);
void forgetRuntimeTypeExtras(UA_DataType const* type) noexcept;

}  // namespace xq::torvan::datatype
