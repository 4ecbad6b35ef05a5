// The clients on the Boost.Asio flavour of the asio event loop.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>

#include "asio_client_rounds.hpp"

namespace bench {

std::unique_ptr<ClientRounds> boostAsioClients(std::string const& url, int count) {
    return asioClientRounds<boost::asio::io_context>(url, count);
}

}  // namespace bench
