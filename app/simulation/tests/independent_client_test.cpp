// A client no one here wrote (node-opcua from test-peers) browses the whole simulation address
// space and reads every variable.

#include "simulation_fixture.hpp"

#include <cstdio>
#include <filesystem>

namespace xq::torvan::test {
namespace {

std::string run(std::string const& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

using IndependentClient = RunningSimulation;

TEST_F(IndependentClient, NodeOpcuaBrowsesEverythingAndReadsEveryVariable) {
    std::filesystem::path const peers = XQ_TEST_PEERS_DIR;
    if (!std::filesystem::exists(peers / "node_modules/node-opcua")) GTEST_SKIP() << "node-opcua is not installed";
    std::filesystem::path const script = XQ_BROWSE_ALL_SCRIPT;
    std::string const output = run("node '" + script.string() + "' '" + peers.string() +
                                   "' 'opc.tcp://127.0.0.1:" + std::to_string(port_) + "' 2>/dev/null");
    ASSERT_NE(output.find("\"failures\":[]"), std::string::npos) << output;
    // Namespace 0, the still's own and the four companion models were all reached.
    EXPECT_NE(output.find("\"namespaces\":[0,1,2,3,4,5]"), std::string::npos) << output;
    std::size_t const at = output.find("\"variables\":");
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_GT(std::stoul(output.substr(at + 12)), 1000u) << output;
}

}  // namespace
}  // namespace xq::torvan::test
