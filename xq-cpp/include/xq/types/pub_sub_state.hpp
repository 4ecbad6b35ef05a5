// xq::PubSubState: the state of a PubSub component.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_PubSubState
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   if (state == xq::PubSubState::Operational) publish();
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class PubSubState : std::int32_t {
    Disabled = 0,
    Paused = 1,
    Operational = 2,
    Error = 3,
    PreOperational = 4,
};

XQ_UA_TYPE_INFO(PubSubState, UA_TYPES_PUBSUBSTATE)

static_assert(sizeof(PubSubState) == sizeof(UA_PubSubState));

}  // namespace xq
