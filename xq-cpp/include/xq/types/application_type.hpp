// xq::ApplicationType: what kind of OPC UA application a description is about.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_ApplicationType
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   if (server.applicationType == xq::ApplicationType::DiscoveryServer) continue;
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class ApplicationType : std::int32_t {
    Server = 0,
    Client = 1,
    ClientAndServer = 2,
    DiscoveryServer = 3,
};

XQ_UA_TYPE_INFO(ApplicationType, UA_TYPES_APPLICATIONTYPE)

static_assert(sizeof(ApplicationType) == sizeof(UA_ApplicationType));

}  // namespace xq
