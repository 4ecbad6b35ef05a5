// The clients on the standalone asio flavour of the asio event loop.
// A standard header first: standalone asio picks its aligned allocation from the standard
// library's feature macros, and must pick it as the SDK's asio files do, or a block is freed
// with a different function than the one that allocated it.
#include <cstddef>

#include <asio.hpp>

#include "asio_client_rounds.hpp"

namespace bench {

std::unique_ptr<ClientRounds> standaloneAsioClients(std::string const& url, int count) {
    return asioClientRounds<::asio::io_context>(url, count);
}

}  // namespace bench
