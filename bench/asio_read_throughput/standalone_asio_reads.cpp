// The clients on the standalone asio flavour of the asio event loop.
#include <asio.hpp>

#include "asio_client_rounds.hpp"

namespace throughput {

std::unique_ptr<ClientRounds> standaloneAsioClients(std::string const& url, int count) {
    return asioClientRounds<::asio::io_context>(url, count, &xq::detail::standalone_asio::createAsioEventLoop);
}

}  // namespace throughput
