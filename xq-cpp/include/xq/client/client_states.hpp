#pragma once
// xq::SecureChannelState and xq::SessionState: the stack's secure-channel and session states,
// value for value, as the client's state callback and snapshots report them.
//
//   config.stateCallback([](xq::SecureChannelState channel, xq::SessionState session,
//                           xq::StatusCode status) {
//       if (session == xq::SessionState::Activated) ready();
//   });

#include <open62541/client.h>

#include <cstdint>

namespace xq {

enum class SecureChannelState : std::uint32_t {
    Closed = UA_SECURECHANNELSTATE_CLOSED,
    ReverseListening = UA_SECURECHANNELSTATE_REVERSE_LISTENING,
    Connecting = UA_SECURECHANNELSTATE_CONNECTING,
    Connected = UA_SECURECHANNELSTATE_CONNECTED,
    ReverseConnected = UA_SECURECHANNELSTATE_REVERSE_CONNECTED,
    RheSent = UA_SECURECHANNELSTATE_RHE_SENT,
    HelSent = UA_SECURECHANNELSTATE_HEL_SENT,
    HelReceived = UA_SECURECHANNELSTATE_HEL_RECEIVED,
    AckSent = UA_SECURECHANNELSTATE_ACK_SENT,
    AckReceived = UA_SECURECHANNELSTATE_ACK_RECEIVED,
    OpnSent = UA_SECURECHANNELSTATE_OPN_SENT,
    Open = UA_SECURECHANNELSTATE_OPEN,
    Closing = UA_SECURECHANNELSTATE_CLOSING,
};

enum class SessionState : std::uint32_t {
    Closed = UA_SESSIONSTATE_CLOSED,
    CreateRequested = UA_SESSIONSTATE_CREATE_REQUESTED,
    Created = UA_SESSIONSTATE_CREATED,
    ActivateRequested = UA_SESSIONSTATE_ACTIVATE_REQUESTED,
    Activated = UA_SESSIONSTATE_ACTIVATED,
    Closing = UA_SESSIONSTATE_CLOSING,
};

static_assert(static_cast<std::uint32_t>(SecureChannelState::Open) == 11);
static_assert(static_cast<std::uint32_t>(SessionState::Activated) == 4);

}  // namespace xq
