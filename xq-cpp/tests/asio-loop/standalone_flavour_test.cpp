// Every shared case, run on the standalone asio flavour of the loop.

#include <cstddef>  // before asio, as in the SDK's asio sources (asio's allocation settings)

#include <asio.hpp>

#include "xq/eventloop/asio_event_loop.hpp"

namespace xq::test {
// The TCP and UDP fixtures know asio only through this pair: a context type to own, and a create
// that builds a loop on that context.
struct StandaloneFlavour {
    using IoContext = ::asio::io_context;
    static UA_EventLoop* create(IoContext& io, AsioEventLoopOptions const& options) {
        return detail::standalone_asio::createAsioEventLoop(io, nullptr, options);
    }
};
}  // namespace xq::test

#include "all_cases.hpp"

XQ_INSTANTIATE_ASIO_CASES(Standalone, xq::test::StandaloneFlavour)

namespace xq::test {
namespace {
// Loops are built on the io inherited from the base class, so they make progress only while that
// context is run.
class StandaloneDriver : public IoDriverOf<::asio::io_context> {
public:
    StandaloneDriver() : IoDriverOf("Standalone") {}
    UA_EventLoop* createLoop(AsioEventLoopOptions const& options) override {
        return StandaloneFlavour::create(io, options);
    }
};
}  // namespace

// The class sits in an unnamed namespace, so other source files get this driver here, as a plain
// IoDriver.
std::unique_ptr<IoDriver> makeStandaloneDriver() { return std::make_unique<StandaloneDriver>(); }
}  // namespace xq::test

#include "sdk_client_cases.hpp"

TEST(StandaloneAsioClient, ConnectsReadsWritesAndDisconnects) {
    xq::test::clientConversationOnAsio<::asio::io_context>();
}

TEST(StandaloneAsioClient, RefusesEmptyReceiveBuffers) {
    xq::test::emptyReceiveBuffersAreRefused<::asio::io_context>();
}

#include "sdk_server_cases.hpp"

// Fixes the template's context type, so a caller passes just a visitor, which is given the
// server's port.
void xq::test::serveOnStandaloneAsio(std::function<void(std::uint16_t port)> const& visit) {
    serveOnAsio<::asio::io_context>(visit);
}

TEST(StandaloneAsioServer, ServesAClientOnTheBoostLoop) {
    xq::test::serveOnStandaloneAsio([](std::uint16_t port) { xq::test::readFromBoostAsioClient(port); });
}

// The client's counterpart: the context type is chosen here and the caller supplies only the port.
void xq::test::readFromStandaloneAsioClient(std::uint16_t port) { readFromAsioClient<::asio::io_context>(port); }
