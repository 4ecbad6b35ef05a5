// The schema of the get_connection_info report: closed at every level (every property listed
// and required, nothing else allowed); fields of an inactive channel or session are null.
// Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace xq::torvan::mcp_contract {

nlohmann::ordered_json connectionInfoSchema();

}  // namespace xq::torvan::mcp_contract
