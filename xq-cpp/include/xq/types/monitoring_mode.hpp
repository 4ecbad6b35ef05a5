// xq::MonitoringMode: whether a monitored item samples and reports.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_MonitoringMode
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   request.monitoringMode = xq::MonitoringMode::Reporting;
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class MonitoringMode : std::int32_t {
    Disabled = 0,
    Sampling = 1,
    Reporting = 2,
};

XQ_UA_TYPE_INFO(MonitoringMode, UA_TYPES_MONITORINGMODE)

static_assert(sizeof(MonitoringMode) == sizeof(UA_MonitoringMode));

}  // namespace xq
