// The checks made before a server's event loop is replaced by one on a Boost.Asio io_context.
// (Standalone asio and Boost.Asio cannot share a translation unit.)

#include "server_test_support.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <stdexcept>

namespace xq {
namespace {

TEST(ServerOnAsioLoop, LoopIsReplacedOnlyBeforeStartupAndWithUsableOptions) {
    boost::asio::io_context io;
    ServerConfig config;
    UA_EventLoop* const before = config.eventLoop();
    EXPECT_THROW(config.useAsioEventLoop(io, AsioEventLoopOptions{true, true, true, 0, 65536}), std::invalid_argument);
    EXPECT_EQ(config.eventLoop(), before);
    config.useAsioEventLoop(io, AsioEventLoopOptions{false, false, true, 0, 0});
    EXPECT_NE(config.eventLoop(), before);
    EXPECT_FALSE(config.tcpEnabled());

    std::uint16_t port = 0;
    Server server(test::loopbackConfig(port));
    server.startup();
    try {
        server.useAsioEventLoop(io, AsioEventLoopOptions{});
        ADD_FAILURE();
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "The Asio event loop must be configured before server startup");
    }
    server.shutdown();
    Server moved(std::move(server));
    try {
        server.useAsioEventLoop(io, AsioEventLoopOptions{});
        ADD_FAILURE();
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "Cannot configure a moved-from server");
    }
}

}  // namespace
}  // namespace xq
