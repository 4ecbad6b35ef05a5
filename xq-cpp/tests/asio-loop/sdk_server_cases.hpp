/*
 * Provides the two ends of a client and server exchange, each a template on the io_context type it
 * runs on. The server half publishes one variable, iterates on a background thread and calls visit
 * with its port on the calling thread. The client half connects to such a port, reads the variable
 * and compares its value. The server is up only while visit runs, so all client work has to finish
 * inside it.
 */
#pragma once
// The server and client halves of an SDK conversation across the two asio flavours: an
// xq::Server on one flavour's io_context, an xq::Client on the other's.

#include "asio_loop_test_support.hpp"
#include "sdk_server_on_asio.hpp"
#include "xq/client/client.hpp"
#include "xq/client/client_config.hpp"
#include "xq/server/server.hpp"
#include "xq/server/server_config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

namespace xq::test {

template <class IoContext>
void serveOnAsio(std::function<void(std::uint16_t port)> const& visit) {
    // Declared before the server so that the context is destroyed after it.
    IoContext io;
    std::uint16_t const port = freePort(SOCK_STREAM);
    ServerConfig config(port);
    config.logging(Logger::stdOut(LogLevel::Warning));
    array<String> urls;
    urls.push_back(String("opc.tcp://127.0.0.1:" + std::to_string(port)));
    config.serverUrls(std::move(urls));
    config.useAsioEventLoop(io, AsioEventLoopOptions{});
    Server server(std::move(config));
    VariableAttributes attributes;
    attributes.value = Variant(kAsioServedValue);
    server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
                       QualifiedName(1, "Served"), attributes, NodeId(NodeId::Namespace0::BaseDataVariableType),
                       NodeId(1, kAsioServedNode));
    server.startup();
    std::atomic<bool> serving{true};
    std::thread thread([&] {
        while (serving.load()) server.runIterate(true);
    });
    visit(port);
    // The iterating thread is ended and joined before shutdown, so the two never work on the
    // server at the same time.
    serving.store(false);
    thread.join();
    server.shutdown();
}

template <class IoContext>
void readFromAsioClient(std::uint16_t port) {
    IoContext io;
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    Client client(url.c_str(), ClientConfig(io, AsioEventLoopOptions{}));
    client.connect();
    Variant const value = client.readValue(NodeId(1, kAsioServedNode));
    ASSERT_NE(value.scalarData<std::int32_t>(), nullptr);
    EXPECT_EQ(*value.scalarData<std::int32_t>(), kAsioServedValue);
    client.disconnect();
}

}  // namespace xq::test
