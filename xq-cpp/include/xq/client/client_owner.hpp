#pragma once
// xq::detail::ClientOwner: how an object that depends on a connection (a subscription, a
// monitored item, a browse state) finds the xq::Client that owns that connection now. It
// needs no complete xq::Client, so headers that client.hpp itself includes can hold one.
//
//   detail::ClientOwner owner(&client);       // shares the client's owner cell
//   if (Client* current = owner.client()) {   // follows moves; null once the client is gone
//       current->lock(); ... current->unlock();
//   }
//   owner.detach();                           // the dependant is deleted: never again
//
// Threads: client() may be called from any thread; what it returns is only safe to use on the
// thread that drives the client, or under the client's lock.

#include <atomic>
#include <memory>

namespace xq {

class Client;

namespace detail {

// The SDK's own way into a client's implementation (source files of the client only).
struct ClientAccess;

// A dependant's way back to the client that currently owns a connection. Reads no client once
// `detached` is set, without owner cell, or after the connection ended (the cell holds null).
class ClientOwner {
public:
    explicit ClientOwner(Client* client);
    ClientOwner(ClientOwner const&) = delete;
    ClientOwner& operator=(ClientOwner const&) = delete;

    // The client that owns the connection now, or null.
    Client* client() const noexcept;
    // Called by the dependant when it is deleted; afterwards client() is null.
    void detach() noexcept { detached.exchange(true); }

    std::shared_ptr<std::atomic<Client*>> owner;
    std::atomic<bool> detached{false};
};

// Throws BadShutdown "client is stopping and cannot accept asynchronous operations" for a
// moved-from or stopping client.
void ensureClientAcceptsAsync(Client const& client);

}  // namespace detail
}  // namespace xq
