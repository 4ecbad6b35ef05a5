// normalizeJson: a value as the operator typed it, decoded with its data type and written
// again in the complete JSON form, with the data-type id the value reports.
//
//     auto [json, typeId] = normalizeJson("[1,2]", "raw", "ns=0;i=6", "{}", customTypes);
//     // json == {"UaType":6,"Value":[1,2]}, typeId == "ns=0;i=6"
//
// Value kinds: "scalar" (the value's own JSON, read and written as it stands), "raw" (the
// value's own JSON, scalar or array), "variant" (a Variant JSON), "dataValue" (a DataValue
// JSON). "raw" and "variant" take the status, time stamps and (for "raw") the array shape of
// the current value, a DataValue JSON ("{}" when there is none), and come back as a DataValue
// JSON.
//
// Checks, in this order: the value JSON's size (1 byte to 4 MiB, else BadDecodingError), the
// data-type id (std::runtime_error "Failed to parse NodeId" for bad syntax,
// BadDataTypeIdUnknown for an unknown type), the value kind (BadInvalidArgument). Codec
// failures are thrown as value_json.hpp describes. Stateless and reentrant.
#pragma once

#include <string>
#include <utility>

#include <open62541/types.h>

namespace xq::torvan::datatype {

std::pair<std::string, std::string> normalizeJson(std::string const& valueJson, std::string const& valueKind,
                                                  std::string const& dataTypeId, std::string const& currentValueJson,
                                                  UA_DataTypeArray const* customTypes);

}  // namespace xq::torvan::datatype
