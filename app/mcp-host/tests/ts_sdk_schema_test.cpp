// The published tools as the official MCP TypeScript SDK client reads them: it must accept the
// list, compile every schema, and find the examples and error results valid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp-host/host_tool_definitions.hpp"
#include "mcp-monitoring/monitoring_tool_definitions.hpp"

namespace xq::torvan {
namespace {

// XQ_AREA_TEST_DIR is a string literal supplied by the build, so the path does not depend on the
// directory the test is started from.
std::string const kNodeModules = std::string(XQ_AREA_TEST_DIR) + "/../../../test-peers/node_modules";

TEST(TypeScriptSdkClient, AcceptsEveryPublishedToolSchema) {
    // Stops before node is launched, so a missing install gives the setup hint instead of a module
    // error.
    ASSERT_EQ(access((kNodeModules + "/@modelcontextprotocol/sdk/package.json").c_str(), R_OK), 0)
        << "run scripts/setup.sh to install the test peers";
    McpAccessPolicy everything;
    everything.write.mode = McpAccessRule::Everywhere;
    everything.methods.mode = McpAccessRule::Whitelist;
    nlohmann::ordered_json tools = nlohmann::ordered_json::array();
    for (mcp::tool const& tool : hostToolDefinitions(everything)) tools.push_back(tool.to_json());
    // These are fetched one by one by name, so a further tool from toolDefinition is checked only
    // once its name is added here.
    for (char const* name : {"monitor_attribute", "monitor_events", "update_monitoring", "remove_monitoring"}) {
        tools.push_back(monitoring::toolDefinition(name).to_json());
    }
    // The process id keeps test processes running at the same time from overwriting each other's
    // list.
    std::filesystem::path const file =
        std::filesystem::temp_directory_path() / ("xq-mcp-tools-" + std::to_string(getpid()) + ".json");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before node reads it.
    std::ofstream(file) << tools.dump();

    // Merging stderr into stdout puts node's own errors into the text that a failed comparison
    // prints.
    std::string const command =
        "node '" XQ_AREA_TEST_DIR "/ts/validate_tools.mjs' '" + kNodeModules + "' '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
    // Waits for node to exit, so the file is removed only after the script is done with it.
    pclose(pipe);
    std::filesystem::remove(file);
    EXPECT_EQ(out, "OK\n");
}

}  // namespace
}  // namespace xq::torvan
