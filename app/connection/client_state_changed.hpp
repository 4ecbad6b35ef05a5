// xq::torvan::ClientStateChanged: a change of the connection that the user sees, as the
// connection session reports it to its owner. The bridge writes it as
// {"type":"clientState","state","resourcesInvalidated"} plus "status" and "statusCodeName"
// when the status is not 0, "profileSaveFailed":true when set, "profileSaveProblem" when not
// empty and "commandHandle" when not 0.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

struct ClientStateChanged {
    std::string state;
    bool resourcesInvalidated = false;
    std::uint32_t status = 0;         // 0: none
    std::uint64_t commandHandle = 0;  // 0: none
    bool profileSaveFailed = false;
    // With profileSaveFailed, when the profiles file could not be loaded: the message naming it.
    std::string profileSaveProblem;
};

}  // namespace xq::torvan
