// xq::UserTokenType: the kind of user identity token a policy accepts.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_UserTokenType
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   if (policy.tokenType == xq::UserTokenType::UserName) askForPassword();
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class UserTokenType : std::int32_t {
    Anonymous = 0,
    UserName = 1,
    Certificate = 2,
    IssuedToken = 3,
};

XQ_UA_TYPE_INFO(UserTokenType, UA_TYPES_USERTOKENTYPE)

static_assert(sizeof(UserTokenType) == sizeof(UA_UserTokenType));

}  // namespace xq
