#pragma once
// Defaults for the null arguments the stack may pass to history callbacks: the trampolines hand
// the C++ operations references, never null.

#include "xq/types/data_value.hpp"
#include "xq/types/node_id.hpp"
#include "xq/types/request_header.hpp"

#include <open62541/types.h>

namespace xq::history_detail {

inline NodeId const& id(UA_NodeId const* native) noexcept {
    static NodeId const empty;
    return native == nullptr ? empty : *reinterpret_cast<NodeId const*>(native);
}

inline DataValue const& value(UA_DataValue const* native) noexcept {
    static DataValue const empty;
    return native == nullptr ? empty : *reinterpret_cast<DataValue const*>(native);
}

inline RequestHeader const& header(UA_RequestHeader const* native) noexcept {
    static RequestHeader const empty;
    return native == nullptr ? empty : *reinterpret_cast<RequestHeader const*>(native);
}

}  // namespace xq::history_detail
