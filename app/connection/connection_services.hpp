// xq::torvan::ConnectionServices: how the services reach the connection session's client.
//
//     if (*services.client == nullptr || *services.phase != ConnectionPhase::Connected)
//         return fail(BadNotConnected);
//     CallbackToken token{{lifetime, std::weak_ptr<void>(*services.generation)}, 2};
//     (*services.client)->readAsync(...).then([token, ...](auto result) {
//         if (!token.alive()) return;   // the connection ended or was replaced meanwhile
//         ...
//     });
//
// Three pointers into the session, read anew on every use: the client changes with every
// attempt, and the generation token is replaced whenever the connection ends or is
// replaced. Issue a request only while a client exists and the phase is Connected; never
// keep the client pointer across main-loop turns. Pending operations of an ended connection
// are answered by the session's owner, not by the services. GTK main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <xq/client/client.hpp>

#include "connection/connection_phase.hpp"

namespace xq::torvan {

struct ConnectionServices {
    std::unique_ptr<xq::Client> const* client = nullptr;
    ConnectionPhase const* phase = nullptr;
    std::shared_ptr<int> const* generation = nullptr;
};

}  // namespace xq::torvan
