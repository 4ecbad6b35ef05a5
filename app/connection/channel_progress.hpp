// How far a secure channel got on its way to open, for telling a refused connection from one
// that reached a server.
//
//   furthest = furtherChannelState(furthest, reported);   // on every state report
//
// Pure; any thread.
#pragma once

#include <cstdint>

#include <open62541/types.h>

namespace xq::torvan {

// The further of two secure-channel states along the way to an open channel. The stack's
// values are not that order: Closing, its last value, is a channel being torn down and ranks
// with Closed, below every state that got somewhere (so does a value this stack does not define).
inline std::uint32_t furtherChannelState(std::uint32_t furthest, std::uint32_t reported) {
    auto const progress = [](std::uint32_t state) -> std::uint32_t {
        return state <= UA_SECURECHANNELSTATE_OPEN ? state : std::uint32_t{UA_SECURECHANNELSTATE_CLOSED};
    };
    return progress(reported) > progress(furthest) ? reported : furthest;
}

}  // namespace xq::torvan
