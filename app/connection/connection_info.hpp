// The two renderings of a ConnectionSnapshot:
//
//   publicConnectionInfo          typed JSON (numbers, nulls, ISO 8601 times) for the
//                                 "GetConnectionInfo" operation of the MCP host;
//   connectionInfoNotification    the "connectionInfo" notification text for the page's
//                                 SecureChannel and Session panes: display strings only.
//
//     nlohmann::ordered_json info = publicConnectionInfo(session.snapshot());
//     send(connectionInfoNotification(session.snapshot()));
//
// The session's authentication token and server nonce never appear in either (the
// notification gives only the nonce's length). A server certificate that cannot be parsed
// leaves its details null or "Unavailable". Pure functions; any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "connection/connection_snapshot.hpp"

namespace xq::torvan {

nlohmann::ordered_json publicConnectionInfo(ConnectionSnapshot const& snapshot);
std::string connectionInfoNotification(ConnectionSnapshot const& snapshot);

}  // namespace xq::torvan
