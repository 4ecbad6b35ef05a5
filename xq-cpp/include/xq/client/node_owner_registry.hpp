#pragma once
// The node-owner registries: how node handles (xq::Node) bound to a client or a server learn
// that their owner moved to another object or went away.
//
// A node handle keeps the shared owner context of its owner; the owner keeps nothing. When the
// owner object moves, the registry re-points the context at the new object; when it is
// destroyed or assigned over, the context is cleared and every handle bound to it reads no
// owner:
//
//   std::shared_ptr<xq::detail::NodeOwnerContext<xq::Client>> context = xq::detail::nodeOwnerSlot(client);
//   if (xq::Client* owner = context->owner().load()) use(*owner);
//
// There is one registry per owner type, each with its own process-wide mutex; no code path
// holds both. A registry maps an owner's address to a weak reference to its context, so an
// entry outlives the last handle until the owner dies or moves. Contexts are written only
// under the registry's mutex and read without it (the pointer is atomic).
//
// The owners call invalidateNodeOwner from their destructor (first) and from move assignment
// (for the object assigned to), and rebindNodeOwner from their move operations. Neither hook
// allocates, so a move cannot fail.

#include <atomic>
#include <memory>

namespace xq {
class Client;
class Server;
}  // namespace xq

namespace xq::detail {

// The shared owner context of the node handles bound to one owner object.
template <typename T>
struct NodeOwnerContext;

template <>
struct NodeOwnerContext<Client> {
    std::atomic<Client*> client{nullptr};
    std::atomic<Client*>& owner() noexcept { return client; }
};

template <>
struct NodeOwnerContext<Server> {
    std::atomic<Server*> server{nullptr};
    std::atomic<Server*>& owner() noexcept { return server; }
};

using NodeOwnerSlot = NodeOwnerContext<Client>;

// The context registered for `owner`, created (and registered) when the owner has none or its
// previous context is gone. May allocate; throws std::bad_alloc then.
std::shared_ptr<NodeOwnerContext<Client>> nodeOwnerSlot(Client& owner);
std::shared_ptr<NodeOwnerContext<Server>> nodeOwnerSlot(Server& owner);

// `owner` goes away: its context (when still alive) reads no owner; the registration is erased.
void invalidateNodeOwner(Client& owner) noexcept;
void invalidateNodeOwner(Server& owner) noexcept;

// The owner's state moved from `from` to `to`: the context of `from` (when alive) now names
// `to` and is filed under `to`, replacing what `to` had; a dead context's registration is only
// erased. Never allocates.
void rebindNodeOwner(Client& from, Client& to) noexcept;
void rebindNodeOwner(Server& from, Server& to) noexcept;

}  // namespace xq::detail
