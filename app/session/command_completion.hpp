// CommandCompletion: the one answer to one bridge command, which the bridge sends as a
// "commandResult" message.
//
//   session.deliverOnEventLoop(CommandCompletion{handle, UA_STATUSCODE_GOOD, false});
//
// A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

struct CommandCompletion {
    std::uint64_t handle = 0;  // the bridge's command handle
    std::uint32_t status = 0;  // OPC UA status code
    bool retrying = false;     // a failed connect that the connection keeps retrying
    std::string message;       // a failure's cause in the user's words, or empty
};

}  // namespace xq::torvan
