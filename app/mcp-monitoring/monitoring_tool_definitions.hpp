// The four monitoring tools as agents see them in tools/list (monitor_attribute,
// monitor_events, update_monitoring, remove_monitoring). The update and settings schemas are
// derived from the creation schemas, so they always agree with them. Pure; any thread.
#pragma once

#include <string>

#include "mcp/tool.hpp"

namespace xq::torvan::monitoring {

// The definition of one of the four tools, examples included; another name throws
// std::invalid_argument.
mcp::tool toolDefinition(std::string const& name);

}  // namespace xq::torvan::monitoring
