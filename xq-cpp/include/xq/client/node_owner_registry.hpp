#pragma once
// The node-owner registry: how node handles bound to a client learn that the client moved to
// another object or went away.
//
// A node handle keeps the shared slot of its client; the client keeps nothing. When the client
// object moves, the registry re-points the slot at the new object; when it is destroyed or
// assigned over, the slot is cleared and every handle bound to it reads no owner:
//
//   std::shared_ptr<xq::detail::NodeOwnerSlot> slot = xq::detail::nodeOwnerSlot(client);
//   if (xq::Client* owner = slot->client.load()) use(*owner);
//
// Threads: one process-wide mutex guards the registry; the slot's pointer is atomic and read
// without it. The client calls the two hooks from its move operations and destructor.

#include <atomic>
#include <memory>

namespace xq {
class Client;
}

namespace xq::detail {

// The shared owner slot of the node handles bound to one client.
struct NodeOwnerSlot {
    std::atomic<Client*> client{nullptr};
};

// The slot registered for `client`, created (and registered) when the client has none or its
// previous slot is gone.
std::shared_ptr<NodeOwnerSlot> nodeOwnerSlot(Client& client);

// `client` goes away: its slot (when still alive) reads no client; the registration is erased.
void invalidateNodeOwner(Client& client) noexcept;

// The connection moved from `from` to `to`: the slot of `from` (when alive) now names `to` and
// is filed under `to`, replacing what `to` had; a dead slot's registration is only erased.
void rebindNodeOwner(Client& from, Client& to) noexcept;

}  // namespace xq::detail
