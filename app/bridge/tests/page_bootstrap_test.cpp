/*
 * Checks the generated page scripts twice: as plain strings, and by running them. The string tests
 * look for the filled-in values and for any placeholder left over. The last test writes four
 * scripts to a temporary folder, passes their paths to a Node.js harness and judges by its exit
 * status and its printed output.
 */
#include "bridge/page_bootstrap.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "datatype/base64.hpp"

namespace xq::torvan {
namespace {

TEST(PageBootstrap, PlaceholdersAreReplacedEverywhere) {
    // 4294967296 is 2^32, one more than 32 bits can hold, so a handle base cut to 32 bits would
    // appear as 0 here.
    std::string const bridge = bridgeBootstrap(4294967296u, "log", "linux");
    EXPECT_EQ(bridge.find("__XQ_"), std::string::npos);
    EXPECT_NE(bridge.find("handleBase: 4294967296,"), std::string::npos);
    EXPECT_NE(bridge.find("fixed('xqView', \"log\")"), std::string::npos);
    EXPECT_NE(bridge.find("fixed('xqPlatform', \"linux\")"), std::string::npos);

    // Null names are accepted: the view falls back to "main" and the platform to an empty string.
    std::string const defaults = bridgeBootstrap(0, nullptr, nullptr);
    EXPECT_NE(defaults.find("handleBase: 0,"), std::string::npos);
    EXPECT_NE(defaults.find("fixed('xqView', \"main\")"), std::string::npos);
    EXPECT_NE(defaults.find("fixed('xqPlatform', \"\")"), std::string::npos);

    std::string const catalog = R"({"logo":{"name":"Bl\u00fcte"}})";
    std::string const art = nativeArtBootstrap(catalog);
    EXPECT_EQ(art.find("__XQ_"), std::string::npos);
    EXPECT_NE(art.find("atob('" + base64Encode(catalog) + "')"), std::string::npos);
    EXPECT_EQ(nativeChannelBootstrap().find("__XQ_"), std::string::npos);
}

TEST(PageBootstrap, ReplaceAllDoesNotExpandItsOwnReplacement) {
    // The replacement contains the pattern twice, so the scan has to resume behind the inserted
    // text; rescanning it would never end.
    EXPECT_EQ(replaceAll("a_X_b_X_", "_X_", "_X__X_"), "a_X__X_b_X__X_");
    EXPECT_EQ(replaceAll("xx", "x", "y"), "yy");
    // An empty pattern would match at every position, so it has to leave the text alone.
    EXPECT_EQ(replaceAll("abc", "", "y"), "abc");
}

// The scripts run in a JavaScript realm of Node.js with a minimal window (the harness beside
// this file checks the globals, posts, queues and error reports).
TEST(PageBootstrap, ScriptsBehaveInAPage) {
    if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    namespace fs = std::filesystem;
    // The process id keeps test runs that overlap on one machine out of each other's folder.
    fs::path const folder = fs::temp_directory_path() / ("xq-page-bootstrap-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    auto write = [&](char const* name, std::string const& text) {
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path reaches the command.
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    };
    std::string const command = "node " + (fs::path(XQ_BRIDGE_TEST_DIR) / "page_bootstrap_harness.mjs").string() + " " +
                                write("channel.js", nativeChannelBootstrap()) + " " +
                                write("art.js", nativeArtBootstrap(R"({"logo":{"name":"Bl\u00fcte"}})")) + " " +
                                write("bridge.js", bridgeBootstrap(4294967296u, "log", "linux")) + " " +
                                write("default.js", bridgeBootstrap(0, nullptr, nullptr)) + " 2>&1";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The pipe is read to its end first, since a child that still had output to write could
    // otherwise block or fail.
    int const status = pclose(pipe);
    fs::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output, "ok\n");
}

}  // namespace
}  // namespace xq::torvan
