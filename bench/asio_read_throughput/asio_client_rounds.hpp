#pragma once
// The asio client sets, written once for both flavours: the including file includes its asio
// library first and instantiates asioClientRounds with that library's io_context and loop
// factory.

#include "read_rounds.hpp"

#include <xq/client/client_config.hpp>
#include <xq/eventloop/asio_event_loop.hpp>

#include <new>

namespace throughput {

template <class IoContext, class CreateLoop>
std::unique_ptr<ClientRounds> asioClientRounds(std::string const& url, int count, CreateLoop createLoop) {
    auto io = std::make_shared<IoContext>();
    IoContext& context = *io;
    return std::make_unique<ClientRounds>(
        url, count,
        [&context, createLoop](xq::ClientConfig& config) {
            // Same managers as the other loops: TCP, UDP and signals, 64 KiB receive buffers.
            UA_EventLoop* const loop = createLoop(context, nullptr, xq::AsioEventLoopOptions{});
            if (loop == nullptr) throw std::bad_alloc();
            config.installAsioEventLoop(loop);
        },
        [&context](auto const&) {
            if (context.stopped()) context.restart();
            context.poll();
        },
        std::move(io));
}

}  // namespace throughput
