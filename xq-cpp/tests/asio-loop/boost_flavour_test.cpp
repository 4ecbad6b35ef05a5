// Every shared case, run on the Boost.Asio flavour of the loop.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio.hpp>

#include "xq/eventloop/asio_event_loop.hpp"

namespace xq::test {
// The shared typed suites take this as their Flavour parameter: they build their own IoContext and
// get the loop under test from create, which keeps the case bodies free of any asio namespace.
struct BoostFlavour {
    using IoContext = boost::asio::io_context;
    static UA_EventLoop* create(IoContext& io, AsioEventLoopOptions const& options) {
        return detail::boost_asio::createAsioEventLoop(io, nullptr, options);
    }
};
}  // namespace xq::test

#include "all_cases.hpp"

XQ_INSTANTIATE_ASIO_CASES(Boost, xq::test::BoostFlavour)

namespace xq::test {
namespace {
// createLoop passes on the io inherited from IoDriverOf, so a loop made here lives on the driver's
// own context. The driver therefore has to outlive whatever owns that loop.
class BoostDriver : public IoDriverOf<boost::asio::io_context> {
public:
    BoostDriver() : IoDriverOf("Boost") {}
    UA_EventLoop* createLoop(AsioEventLoopOptions const& options) override { return BoostFlavour::create(io, options); }
};
}  // namespace

std::unique_ptr<IoDriver> makeBoostDriver() { return std::make_unique<BoostDriver>(); }
}  // namespace xq::test

#include "sdk_client_cases.hpp"

TEST(BoostAsioClient, ConnectsReadsWritesAndDisconnects) {
    xq::test::clientConversationOnAsio<boost::asio::io_context>();
}

TEST(BoostAsioClient, RefusesEmptyReceiveBuffers) {
    xq::test::emptyReceiveBuffersAreRefused<boost::asio::io_context>();
}

#include "sdk_server_cases.hpp"

void xq::test::serveOnBoostAsio(std::function<void(std::uint16_t port)> const& visit) {
    serveOnAsio<boost::asio::io_context>(visit);
}

// The lambda runs on the test thread while the Boost server is iterated on another, so the
// blocking calls of the standalone client get their answers.
TEST(BoostAsioServer, ServesAClientOnTheStandaloneLoop) {
    xq::test::serveOnBoostAsio([](std::uint16_t port) { xq::test::readFromStandaloneAsioClient(port); });
}

void xq::test::readFromBoostAsioClient(std::uint16_t port) { readFromAsioClient<boost::asio::io_context>(port); }
