#pragma once
// The client sets on the two asio flavours, beside the POSIX and GLib sets of ClientRounds:
//
//   auto clients = bench::standaloneAsioClients(url, 4);  // connected and warmed up
//   double const seconds = clients->round(2000);           // 2000 requests per client
//
// Each flavour's set is made in a translation unit of its own, since standalone asio and
// Boost.Asio cannot be included together; no asio type appears here.

#include "support/client_rounds.hpp"

#include <memory>
#include <string>

namespace bench {

// All clients of a set on one io_context of the set's own.
std::unique_ptr<ClientRounds> standaloneAsioClients(std::string const& url, int count);
std::unique_ptr<ClientRounds> boostAsioClients(std::string const& url, int count);

}  // namespace bench
