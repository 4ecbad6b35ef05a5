#pragma once
// xq::SecureChannelState and xq::SessionState: the stack's secure-channel and session states,
// value for value, as the client's state callback and snapshots report them.
//
//   config.stateCallback([](xq::SecureChannelState channel, xq::SessionState session,
//                           xq::StatusCode status) {
//       if (session == xq::SessionState::Activated) ready();
//   });
//
// furthestChannelState() ranks channel states by how far the handshake got.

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

// The further along the handshake of two channel states, `furthest` on a tie. The stack's
// values follow the handshake from Closed to Open, but Closing, its last value, and anything
// this stack does not define are no progress at all: a channel that closes while connecting
// got no further than Connecting.
constexpr SecureChannelState furthestChannelState(SecureChannelState furthest, SecureChannelState reported) noexcept {
    auto const progress = [](SecureChannelState state) {
        auto const value = static_cast<std::uint32_t>(state);
        return value <= static_cast<std::uint32_t>(SecureChannelState::Open) ? value : 0u;
    };
    return progress(reported) > progress(furthest) ? reported : furthest;
}

static_assert(static_cast<std::uint32_t>(SecureChannelState::Open) == 11);
static_assert(static_cast<std::uint32_t>(SessionState::Activated) == 4);

}  // namespace xq
