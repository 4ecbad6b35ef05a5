#pragma once
// An SDK server served on one asio flavour's loop, for SDK clients on the other flavour's loop.
// Standalone asio and Boost.Asio cannot meet in one translation unit, so each flavour's test
// file defines its own `serveOn...` function and calls the other's.

#include <cstdint>
#include <functional>

namespace xq::test {

// The value of the variable ns=1;i=kAsioServedNode that the served servers hold.
inline constexpr std::uint32_t kAsioServedNode = 7001;
inline constexpr std::int32_t kAsioServedValue = 1234;

// Serves an xq::Server with that variable on 127.0.0.1 for as long as `visit` runs; `visit`
// gets the server's port.
void serveOnStandaloneAsio(std::function<void(std::uint16_t port)> const& visit);
void serveOnBoostAsio(std::function<void(std::uint16_t port)> const& visit);

// Connects an xq::Client on that flavour's loop to 127.0.0.1:port, reads the variable and
// disconnects.
void readFromStandaloneAsioClient(std::uint16_t port);
void readFromBoostAsioClient(std::uint16_t port);

}  // namespace xq::test
