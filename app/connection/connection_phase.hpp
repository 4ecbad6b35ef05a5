// xq::torvan::ConnectionPhase: where a connection session stands, as the session keeps it and
// the services read it through ConnectionServices (ConnectionSession::Phase is this type).
//
//     if (*services.phase != ConnectionPhase::Connected) return fail(BadNotConnected);
#pragma once

#include <cstdint>

namespace xq::torvan {

enum class ConnectionPhase : std::int32_t {
    Disconnected = 0,
    Connecting = 1,    // started by a user's connect command
    Reconnecting = 2,  // started by the reconnect policy
    Connected = 3,
    Disconnecting = 4,
    WaitingToReconnect = 5,
    Error = 6,
    ShutDown = 7,
};

}  // namespace xq::torvan
