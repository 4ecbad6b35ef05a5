// An independent reader: node-opcua loads the exported files into its address space, holds
// every exported node and decodes the values as they were on the server.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "crawl_test_support.hpp"
#include "export_test_server.hpp"

namespace xq::torvan::model_export::test {
namespace {

// Reads the command's standard output through a pipe until it closes. status is written only after
// pclose; if the pipe cannot be opened it keeps the caller's value, so callers start with a
// non-zero one such as -1.
std::string run(std::string const& command, int& status) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) output += buffer.data();
    // pclose waits for the child and gives its wait status, which is 0 only when the command
    // exited normally with code 0.
    status = ::pclose(pipe);
    return output;
}

TEST(NodeOpcuaReader, LoadsTheExportedFilesWithEveryNodeAndValue) {
    std::filesystem::path const root(XQ_SOURCE_DIR);
    ASSERT_TRUE(std::filesystem::exists(root / "test-peers/node_modules/node-opcua-address-space"))
        << "node-opcua is not installed: run npm ci in test-peers/";
    ExportTestServer server;
    ConnectedClient peer(server.url());
    InformationModelExportOptions options;
    options.includeInstances = true;
    options.includeInstanceValues = true;
    auto model = crawlAndWait(makeClientCrawlServices(*peer.client, {}), options);
    ASSERT_TRUE(model.hasValue()) << model.error().message();
    std::string const folder = temporaryFolder("node-opcua");
    auto written = model.value().save(folder, xq::DateTime::now());
    ASSERT_TRUE(written.hasValue()) << written.error().message();

    std::string command = "node '" + (root / "app/model-export/tests/peers/load_nodeset.mjs").string() + "'";
    for (auto const& file : written.value()) command += " '" + file + "'";
    // Each id adds three arguments, --value, the URI and the id. A value checked further down has
    // to be asked for here first.
    for (char const* id : {"i=2012", "i=2050", "i=2030", "i=2019", "i=2017"})
        command += std::string(" --value ") + kPrinterUri + " " + id;
    int status = -1;
    std::string const output = run(command + " 2>&1", status);
    ASSERT_EQ(status, 0) << output;
    // Standard error is merged into the output, so messages may stand before the JSON; the cut
    // starts at the reader's own object. parse takes everything from there on, so nothing but
    // white space may follow it.
    auto const line = output.substr(output.find("{\"namespaces\""));
    auto const loaded = nlohmann::json::parse(line);

    std::map<std::string, int> exported;
    for (auto const& node : model.value().nodes) ++exported[node.id.namespaceUri];
    EXPECT_EQ(loaded["counts"][kPrinterUri], exported[kPrinterUri]);
    EXPECT_EQ(loaded["counts"][kLineUri], exported[kLineUri]);
    auto const& values = loaded["values"];
    auto const key = [](char const* id) { return std::string(kPrinterUri) + ";" + id; };
    EXPECT_EQ(values[key("i=2012")]["value"], "line one\r\nline two & <three>");
    EXPECT_EQ(values[key("i=2050")]["value"], nlohmann::json({{"name", "Bracket"}, {"copies", 3}, {"note", "rush"}}));
    // A negative element and the largest Int32 show that sign and range survive the trip through
    // text.
    EXPECT_EQ(values[key("i=2030")]["value"], nlohmann::json({1, -2, 3, 2147483647}));
    // Namespace indexes inside values point at the reader's own numbering of the same URIs.
    EXPECT_EQ(values[key("i=2019")]["value"]["name"], "Name");
    EXPECT_EQ(values[key("i=2017")]["value"], "ns=1;s=Printer1");
    // A failed ASSERT returns before this line, so the exported files then stay in the folder to
    // be looked at.
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace xq::torvan::model_export::test
