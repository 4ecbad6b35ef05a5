#pragma once
// An SDK client whose configuration runs it on a caller's asio io_context: it connects,
// reads, writes and disconnects against the stack's own server. Included by one test file per
// asio flavour with `IoContext` naming that flavour's io_context.

#include "stack_server.hpp"
#include "xq/client/client.hpp"
#include "xq/client/client_config.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace xq::test {

template <class IoContext>
void clientConversationOnAsio() {
    StackServer server;
    IoContext io;
    Client client(server.url().c_str(), ClientConfig(io, AsioEventLoopOptions{}));
    client.connect();
    client.writeValue(NodeId(1, kValueNode), Variant(std::int32_t{4711}));
    Variant const value = client.readValue(NodeId(1, kValueNode));
    ASSERT_NE(value.scalarData<std::int32_t>(), nullptr);
    EXPECT_EQ(*value.scalarData<std::int32_t>(), 4711);
    EXPECT_EQ(server.value(), 4711);
    client.disconnect();
}

template <class IoContext>
void emptyReceiveBuffersAreRefused() {
    IoContext io;
    AsioEventLoopOptions noTcpBuffer;
    noTcpBuffer.tcpReceiveBufferSize = 0;
    try {
        ClientConfig config(io, noTcpBuffer);
        ADD_FAILURE() << "a TCP manager without a receive buffer was accepted";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "The Asio TCP receive buffer must not be empty");
    }
    AsioEventLoopOptions noUdpBuffer;
    noUdpBuffer.udpReceiveBufferSize = 0;
    try {
        ClientConfig config(io, noUdpBuffer);
        ADD_FAILURE() << "a UDP manager without a receive buffer was accepted";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "The Asio UDP receive buffer must not be empty");
    }
}

}  // namespace xq::test
