#pragma once
// ClientRounds: connected xq::Clients on one kind of event loop that read as fast as the loop
// lets them. Each client keeps kOutstanding Read requests of kReadsPerRequest values (the
// server's current time) in flight; the calling thread drives all clients of a set together and
// never blocks.
//
//   auto clients = bench::posixClients(url, 4);  // connected and warmed up
//   double const seconds = clients->round(2000); // 2000 requests per client
//
// No asio type appears here: a set on an asio loop is made in a translation unit of its own,
// since standalone asio and Boost.Asio cannot be included together.
//
// Threads: a set is made, driven and destroyed on one thread. Its clients and whatever their
// loop runs on (an io_context, the thread's GLib context) stay alive as long as the set.

#include <xq/client/client_config.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xq {
class Client;
}  // namespace xq

namespace bench {

inline constexpr int kReadsPerRequest = 100;
inline constexpr int kOutstanding = 100;

class ClientRounds {
public:
    // A fresh configuration on the set's kind of event loop.
    using MakeConfig = std::function<xq::ClientConfig()>;
    // Runs whatever is ready on the loops of `clients` without waiting.
    using Drive = std::function<void(std::vector<std::unique_ptr<xq::Client>> const& clients)>;

    // Connects `count` clients to `url` and warms them up with one round. `keepAlive` holds what
    // the loops run on; it is released only after the clients are gone. Throws
    // std::runtime_error when the clients do not connect within ten seconds or a read fails.
    ClientRounds(std::string const& url, int count, MakeConfig const& makeConfig, Drive drive,
                 std::shared_ptr<void> keepAlive = {});
    ClientRounds(ClientRounds const&) = delete;
    ClientRounds& operator=(ClientRounds const&) = delete;
    ~ClientRounds();

    // Sends `perClient` requests on every client, kOutstanding at a time; the seconds until the
    // last reply. Throws std::runtime_error when a read fails.
    double round(int perClient);

private:
    std::shared_ptr<void> keepAlive_;  // declared first: outlives the clients
    Drive drive_;
    std::vector<std::unique_ptr<xq::Client>> clients_;
};

// The stack's own loop, which a configuration has by default: every client iterated in turn.
std::unique_ptr<ClientRounds> posixClients(std::string const& url, int count);
// The GLib loop on the calling thread's default main context, which the caller has pushed.
std::unique_ptr<ClientRounds> glibClients(std::string const& url, int count);

}  // namespace bench
