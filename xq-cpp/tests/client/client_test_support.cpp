#include "client_test_support.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#ifndef XQ_SOURCE_DIR
#define XQ_SOURCE_DIR ""
#endif

namespace xq::test {
namespace {

std::filesystem::path sourceRoot() {
    // The tests run from the build tree; the source tree is found from this file's path.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

}  // namespace

NodeOpcuaServer::NodeOpcuaServer() {
    std::filesystem::path const root = sourceRoot();
    std::filesystem::path const script = root / "xq-cpp/tests/client/peers/node_opcua_server.mjs";
    if (!std::filesystem::exists(root / "test-peers/node_modules/node-opcua")) {
        failure_ = "node-opcua is not installed in test-peers";
        return;
    }
    std::uint16_t const port = freePort();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        failure_ = "pipe failed";
        return;
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        std::string const portText = std::to_string(port);
        ::execlp("node", "node", script.c_str(), portText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        failure_ = "fork failed";
        return;
    }
    pid_ = child;
    // Wait for the ready line (the server needs a few seconds to load its nodeset).
    FILE* output = ::fdopen(pipeFds[0], "r");
    char line[512];
    bool ready = false;
    while (std::fgets(line, sizeof line, output) != nullptr) {
        if (std::strncmp(line, "READY", 5) == 0) {
            ready = true;
            break;
        }
    }
    std::fclose(output);
    if (!ready) {
        failure_ = "node-opcua server did not start";
        return;
    }
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
}

NodeOpcuaServer::~NodeOpcuaServer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

bool iterateUntil(Client& client, std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        UA_Client_run_iterate(client.nativeHandle(), 5);
    }
    return true;
}

bool iterateGlibUntil(std::function<bool()> const& done, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    GMainContext* const context = g_main_context_ref_thread_default();
    bool reached = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            reached = false;
            break;
        }
        if (!g_main_context_iteration(context, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_main_context_unref(context);
    return reached;
}

ReadRequest valueRead(std::initializer_list<NodeId> nodes) {
    ReadRequest request;
    for (NodeId const& node : nodes) {
        ReadValueId item;
        item.nodeId = node;
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
    }
    return request;
}

WriteRequest int32Write(std::int32_t value) {
    WriteRequest request;
    WriteValue item;
    item.nodeId = NodeId(1, kValueNode);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue& dataValue = *reinterpret_cast<UA_DataValue*>(&item.value);
    UA_Variant_setScalarCopy(&dataValue.value, &value, &UA_TYPES[UA_TYPES_INT32]);
    dataValue.hasValue = true;
    request.nodesToWrite.push_back(std::move(item));
    return request;
}

std::optional<std::int32_t> firstInt32(ReadResponse const& response) {
    if (response.results.size == 0) return std::nullopt;
    auto const& value = *reinterpret_cast<UA_DataValue const*>(&response.results[0]);
    if (UA_StatusCode_isBad(value.status) || !UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_INT32])) {
        return std::nullopt;
    }
    return *static_cast<UA_Int32 const*>(value.value.data);
}

UA_StatusCode serviceResult(ResponseHeader const& header) {
    return reinterpret_cast<UA_ResponseHeader const*>(&header)->serviceResult;
}

}  // namespace xq::test
