// A real graph export on a display (the test runs under Xvfb, also under a German locale): each
// format written to a test path and checked from outside, the way a user's viewer would see it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "datatype/json_quote.hpp"
#include "shell/graph_export_render.hpp"

namespace xq::torvan {
namespace {

namespace fs = std::filesystem;

// The sheet of a title-only node as the page draws it.
constexpr int kSheetWidth = 830;
constexpr int kSheetHeight = 758;

bool spinUntil(std::function<bool()> const& condition, int seconds = 40) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

std::string readFile(fs::path const& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t count(std::string const& text, std::string const& part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

std::string request(std::string const& format) {
    std::string const svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"830\" height=\"758\" "
                            "viewBox=\"0 0 830 758\"><title>xq\\Torvan graph</title>"
                            "<rect x=\"20\" y=\"20\" width=\"200\" height=\"60\" fill=\"#336699\"/>"
                            "<text x=\"30\" y=\"55\" font-family=\"xq Inter\">Objects</text>"
                            "<text x=\"30\" y=\"75\" font-family=\"xq Commit Mono\">i=85</text></svg>";
    return "{\"id\":\"e1\",\"format\":\"" + format + "\",\"svg\":" + json::quote(svg) +
           ",\"width\":830,\"height\":758}";
}

std::set<std::string> leftoverPdfs() {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(g_get_tmp_dir())) {
        std::string const name = entry.path().filename().string();
        if (name.starts_with("xq-graph-") && name.ends_with(".pdf")) names.insert(name);
    }
    return names;
}

class GraphExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

    void SetUp() override {
        folder = fs::temp_directory_path() / ("xq-graph-export-test-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        before = leftoverPdfs();
    }
    void TearDown() override { fs::remove_all(folder); }

    // The reply script the page would get, once every render job has been released.
    std::string exportAs(std::string const& format, fs::path const& chosen) {
        std::string reply;
        saveGraphExportAs(request(format), chosen.string(), [&](std::string const& script) { reply = script; });
        EXPECT_TRUE(spinUntil([&] { return !reply.empty() && liveGraphRenderJobs() == 0; })) << format;
        EXPECT_EQ(leftoverPdfs(), before) << "a temporary PDF was left behind";
        return reply;
    }

    // Only the chosen file: no temporary file of the atomic write stays beside it.
    void expectOnlyFile(fs::path const& path) {
        std::set<std::string> names;
        for (auto const& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, std::set<std::string>{path.filename().string()});
    }

    fs::path folder;
    std::set<std::string> before;
};

std::string const kSuccess = "window.dispatchEvent(new CustomEvent('xq-export-result',{detail:{\"id\":\"e1\"}}))";

TEST_F(GraphExportTest, SvgIsTheStandaloneDocumentWithTheFonts) {
    EXPECT_EQ(exportAs("svg", folder / "graph"), kSuccess);
    std::string const svg = readFile(folder / "graph.svg");
    EXPECT_TRUE(svg.starts_with("<svg")) << svg.substr(0, 80);
    EXPECT_EQ(count(svg, "@font-face{"), 3u);
    EXPECT_EQ(count(svg, "<title>xq\\Torvan graph</title>"), 1u);
    expectOnlyFile(folder / "graph.svg");
}

TEST_F(GraphExportTest, PdfPageIsTheSheetInPoints) {
    // GTK names the file printer in the user's language; this run may be the German one.
    RecordProperty("filePrinterName", g_dgettext("gtk30", "Print to File"));
    EXPECT_EQ(exportAs("pdf", folder / "graph.pdf"), kSuccess);
    std::string const pdf = readFile(folder / "graph.pdf");
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << pdf.substr(0, 40);
    std::smatch box;
    ASSERT_TRUE(std::regex_search(pdf, box, std::regex(R"(/MediaBox\s*\[\s*0\s+0\s+([0-9.]+)\s+([0-9.]+)\s*\])")));
    // The paper asked for is the sheet in points (622.5 x 568.5); WebKit's PDF backend lays the
    // page out on whole points, so what arrives may differ by up to half a point.
    EXPECT_NEAR(std::stod(box[1]), kSheetWidth * 0.75, 0.5);
    EXPECT_NEAR(std::stod(box[2]), kSheetHeight * 0.75, 0.5);
    expectOnlyFile(folder / "graph.pdf");
}

TEST_F(GraphExportTest, PngIsTheSheetAtThePngScale) {
    EXPECT_EQ(exportAs("png", folder / "graph"), kSuccess);
    std::string const png = readFile(folder / "graph.png");
    ASSERT_GE(png.size(), 24u);
    ASSERT_EQ(png.substr(1, 3), "PNG");
    auto const big = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(big(16), kSheetWidth * 2);  // IHDR: width, then height
    EXPECT_EQ(big(20), kSheetHeight * 2);
    expectOnlyFile(folder / "graph.png");
}

TEST_F(GraphExportTest, AFileTheDialogDidNotConfirmIsNotReplaced) {
    // The dialog confirmed "graph"; "graph.png" is another file.
    { std::ofstream(folder / "graph.png") << "keep"; }
    std::string const reply = exportAs("png", folder / "graph");
    EXPECT_NE(reply.find("\"error\":\"A file named \\\"graph.png\\\" already exists and was not replaced."),
              std::string::npos)
        << reply;
    EXPECT_EQ(readFile(folder / "graph.png"), "keep");
    expectOnlyFile(folder / "graph.png");
}

TEST_F(GraphExportTest, TheConfirmedFileIsReplacedWhole) {
    { std::ofstream(folder / "graph.svg") << "old content that is longer than nothing"; }
    EXPECT_EQ(exportAs("svg", folder / "graph.svg"), kSuccess);
    EXPECT_TRUE(readFile(folder / "graph.svg").starts_with("<svg"));
    expectOnlyFile(folder / "graph.svg");
}

TEST_F(GraphExportTest, RefusedRequestsWriteNothing) {
    std::string reply;
    saveGraphExportAs("{\"id\":\"e1\",\"format\":\"gif\"}", (folder / "g").string(),
                      [&](std::string const& script) { reply = script; });
    EXPECT_NE(reply.find("\"error\":\"Invalid graph export request.\""), std::string::npos) << reply;
    reply.clear();
    saveGraphExportAs("{\"id\":\"" + std::string(81, 'x') + "\"}", (folder / "g").string(),
                      [&](std::string const& script) { reply = script; });
    EXPECT_EQ(reply, "");  // nobody to answer
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(GraphExportTest, RenderViewsRunNoPageScripts) {
    WebKitSettings* settings = newGraphRenderSettings();
    EXPECT_FALSE(webkit_settings_get_enable_javascript_markup(settings));
    g_object_unref(settings);
}

}  // namespace
}  // namespace xq::torvan
