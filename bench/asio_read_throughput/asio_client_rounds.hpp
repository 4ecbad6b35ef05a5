#pragma once
// The asio client sets, written once for both flavours: the including file includes its asio
// library first and instantiates asioClientRounds with that library's io_context.

#include "read_rounds.hpp"

#include <xq/client/asio_event_loop_options.hpp>
#include <xq/client/client_config.hpp>

namespace bench {

template <class IoContext>
std::unique_ptr<ClientRounds> asioClientRounds(std::string const& url, int count) {
    auto io = std::make_shared<IoContext>();
    IoContext& context = *io;
    return std::make_unique<ClientRounds>(
        url, count,
        // Same managers as the other loops: TCP, UDP and signals, 64 KiB receive buffers.
        [&context] { return xq::ClientConfig(context, xq::AsioEventLoopOptions{}); },
        [&context](auto const&) {
            if (context.stopped()) context.restart();
            context.poll();
        },
        std::move(io));
}

}  // namespace bench
