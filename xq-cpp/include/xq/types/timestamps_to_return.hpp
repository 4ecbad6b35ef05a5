// xq::TimestampsToReturn: which timestamps a server returns with values.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_TimestampsToReturn
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   request.timestampsToReturn = xq::TimestampsToReturn::Both;
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class TimestampsToReturn : std::int32_t {
    Source = 0,
    Server = 1,
    Both = 2,
    Neither = 3,
    Invalid = 4,
};

XQ_UA_TYPE_INFO(TimestampsToReturn, UA_TYPES_TIMESTAMPSTORETURN)

static_assert(sizeof(TimestampsToReturn) == sizeof(UA_TimestampsToReturn));

}  // namespace xq
