// xq::MessageSecurityMode: the security applied to the messages of a secure channel.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_MessageSecurityMode
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   if (endpoint.securityMode == xq::MessageSecurityMode::SignAndEncrypt) preferred = &endpoint;
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class MessageSecurityMode : std::int32_t {
    Invalid = 0,
    None = 1,
    Sign = 2,
    SignAndEncrypt = 3,
};

XQ_UA_TYPE_INFO(MessageSecurityMode, UA_TYPES_MESSAGESECURITYMODE)

static_assert(sizeof(MessageSecurityMode) == sizeof(UA_MessageSecurityMode));

}  // namespace xq
