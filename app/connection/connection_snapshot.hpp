// xq::torvan::ConnectionSnapshot: the state of a connection session at one moment, as the
// connection information (publicConnectionInfo, connectionInfoNotification) renders it.
//
//     ConnectionSnapshot snapshot = session.snapshot();
//     std::string notification = connectionInfoNotification(snapshot);
//
// A plain value. The two records are present exactly while the session has a client; the
// session record holds the authentication token and server nonce, which never leave the
// native side: neither rendering writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <xq/client/client.hpp>
#include <xq/types/date_time.hpp>

namespace xq::torvan {

struct ConnectionSnapshot {
    std::string state;  // phase name: "disconnected", "connecting", "reconnecting", "connected", "error"
    std::string endpointUrl;
    std::string messageSecurityMode;
    std::string securityPolicyUri;
    std::string userIdentityType;
    std::string userTokenPolicyId;
    bool configured = false;
    std::uint32_t lastStatus = 0;
    std::uint32_t secureChannelState = 0;
    std::uint32_t sessionState = 0;
    std::uint32_t secureChannelLifetime = 0;  // ms; 0 without a client
    double requestedSessionTimeout = 0;       // ms; 0 without a client
    std::string sessionName;
    xq::DateTime observedAt;
    // While connected: how long the server has not answered, 0 while it answers; and when it
    // last did (0 ticks before its first answer).
    std::uint32_t silentForMs = 0;
    xq::DateTime lastAnswerAt;
    std::optional<xq::Client::SecureChannelInfo> secureChannel;
    std::optional<xq::Client::SessionInfo> session;
};

}  // namespace xq::torvan
