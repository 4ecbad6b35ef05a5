// The server seen from an OPC UA client that no one here wrote: node-opcua reads a variable
// and calls a method whose answer is given later from another thread.

#include "server_test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Runs a Node.js client as a child process against the served server and searches its printed
// output for a variable read as 1234 and a method result of 7. The method callback only computes
// the sum, moves the call object into kept and returns without an answer. A second thread polls
// kept every 10 ms and completes the call from there, with the mutex guarding both kept and sum.
std::filesystem::path sourceRoot() {
    // The tests run from the build tree; the build names the source tree.
    return std::filesystem::path(XQ_SOURCE_DIR);
}

Argument doubleArgument(char const* name) {
    Argument a;
    a.name = String(name);
    a.dataType = NodeId(NodeId::Namespace0::Double);
    // In OPC UA a value rank of -1 declares a scalar.
    a.valueRank = -1;
    return a;
}

TEST(ServerWithNodeOpcua, ReadsAndCallsADeferredMethod) {
    std::filesystem::path const root = sourceRoot();
    // CI installs the peers: a missing one is a broken setup, never a reason to pass.
    if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua")) {
        FAIL() << "node-opcua is not installed in test-peers (run scripts/setup.sh)";
    }
    std::uint16_t port = 0;
    Server server(test::loopbackConfig(port));
    std::uint16_t const ns = server.addNamespace("urn:xq:test:node-opcua-peer");
    // Indexes 0 and 1 are taken by the OPC UA namespace and the server's own, so the first added
    // URI gets 2.
    ASSERT_EQ(ns, 2);
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{1234});
    server.addVariable(NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::Organizes),
                       QualifiedName(ns, "Level"), attributes, NodeId(NodeId::Namespace0::BaseDataVariableType),
                       NodeId(ns, 1));
    std::mutex mutex;
    std::optional<Server::MethodCall> kept;
    std::optional<double> sum;
    std::vector<Argument> const inputs{doubleArgument("a"), doubleArgument("b")};
    std::vector<Argument> const outputs{doubleArgument("sum")};
    server.addMethod(
        NodeId(NodeId::Namespace0::ObjectsFolder), NodeId(NodeId::Namespace0::HasComponent), QualifiedName(ns, "Add"),
        MethodAttributes(),
        [&](Server&, Server::MethodCall call, std::span<Variant const> in) {
            std::lock_guard guard(mutex);
            // Computed right away, because the span does not own the inputs and only the call
            // object is kept for later. Reading both as double relies on the declared input
            // arguments.
            sum = *in[0].scalarData<double>() + *in[1].scalarData<double>();
            kept = std::move(call);
        },
        inputs, outputs, Server::MethodOptions{.requestedNodeId = NodeId(ns, 2)});
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        while (!stop.load()) {
            {
                std::lock_guard guard(mutex);
                if (kept) {
                    array<Variant> result(1);
                    result[0] = Variant(*sum);
                    // Completing uses up the kept call. The thread then ends, so it answers a
                    // single call.
                    kept->complete(std::move(result));
                    kept.reset();
                    return;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    std::string output;
    {
        // Serving must last as long as the pipe is read, since the child needs answers before it
        // can finish and close its output.
        test::ServingThread serving(server);
        std::string const command =
            "node " + (root / "xq-cpp/tests/server/peers/node_opcua_client.mjs").string() + " " + std::to_string(port);
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Longer lines arrive in several pieces, which the appending joins again.
        char buffer[1024];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        ::pclose(pipe);
    }
    // Needed when the method was never called: the answering thread would otherwise keep polling
    // and the join would never return.
    stop = true;
    answering.join();
    EXPECT_NE(output.find("\"read\":1234"), std::string::npos) << output;
    EXPECT_NE(output.find("\"readStatus\":0"), std::string::npos) << output;
    EXPECT_NE(output.find("\"callStatus\":0"), std::string::npos) << output;
    EXPECT_NE(output.find("\"outputs\":[7]"), std::string::npos) << output;
}

}  // namespace
}  // namespace xq
