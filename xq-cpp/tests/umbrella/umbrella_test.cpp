// The umbrella header compiles on its own and names every public header of the SDK, so an
// application that includes <xq/xq.hpp> sees the whole public API.
#include <xq/xq.hpp>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::filesystem::path const includeRoot = std::filesystem::path(XQ_SOURCE_DIR) / "xq-cpp" / "include";

std::set<std::string> publicHeaders() {
    std::set<std::string> headers;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(includeRoot / "xq")) {
        if (!entry.is_regular_file() || entry.path().extension() != ".hpp") {
            continue;
        }
        std::string const relative = std::filesystem::relative(entry.path(), includeRoot).generic_string();
        // Implementation details are reached through the headers that use them.
        if (relative.find("/detail/") != std::string::npos || relative == "xq/xq.hpp") {
            continue;
        }
        headers.insert(relative);
    }
    return headers;
}

TEST(UmbrellaHeader, IncludesEveryPublicHeader) {
    std::ifstream file(includeRoot / "xq" / "xq.hpp");
    std::stringstream text;
    text << file.rdbuf();
    for (std::string const& header : publicHeaders()) {
        EXPECT_NE(text.str().find("#include <" + header + ">"), std::string::npos) << header;
    }
}

TEST(UmbrellaHeader, GivesTheCommonTypes) {
    xq::NodeId const objects{xq::NodeId::Namespace0::ObjectsFolder};
    xq::Variant const value{xq::String{"Still 1"}};
    EXPECT_EQ(objects.toString().toStdString(), "i=85");
    EXPECT_FALSE(value.isEmpty());
}

}  // namespace
