// The embedded web application: every module the web build wrote is in the program byte for
// byte, and each view's URL resolves to what its page needs.
#include "shell/embedded_resources.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/embedded_catalog.hpp"

namespace xq::torvan {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are on disk, which the byte comparison with the embedded
// bodies needs. A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(fs::path const& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Maps a path in the build folder to the name the catalog lists it under. Only the entry module
// loses its folder ("assets/app.js" becomes "app.js"); other files keep their relative path, with
// forward slashes on each platform.
std::string catalogName(fs::path const& relative) {
    std::string const name = relative.generic_string();
    return name == "assets/app.js" ? "app.js" : name;
}

// Counts matches that do not overlap, since the search resumes behind each hit: "aa" is found
// twice in "aaaa". The part must not be empty, or the search would never move on.
std::size_t count(std::string const& text, std::string const& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++found;
    return found;
}

// The modules a document preloads, in the order of its links.
std::vector<std::string> preloadedModules(std::string const& document, std::string const& origin) {
    // The origin ends in a slash, so what follows up to the closing quote is the bare module name.
    // Links to another origin do not match and are left out of the result.
    std::string const start = "<link rel=\"modulepreload\" href=\"" + origin;
    std::vector<std::string> modules;
    for (std::size_t at = document.find(start); at != std::string::npos; at = document.find(start, at + 1)) {
        std::size_t const from = at + start.size();
        modules.push_back(document.substr(from, document.find('"', from) - from));
    }
    return modules;
}

// The catalog names a built module imports statically (`from"./x.js"`, `import"./x.js"`); a
// dynamic `import("./x.js")` is none.
std::set<std::string> staticImports(std::string const& module) {
    std::set<std::string> names;
    // The quote directly after the keyword is what leaves dynamic imports out: they have a
    // parenthesis there.
    for (std::string const marker : {"from\"./", "import\"./"}) {
        for (std::size_t at = module.find(marker); at != std::string::npos; at = module.find(marker, at + 1)) {
            std::size_t const from = at + marker.size();
            std::string const path = module.substr(from, module.find('"', from) - from);
            // Keeps what follows the last slash, so "chunks/x.js" gives "x.js". Without a slash,
            // rfind returns npos, adding one wraps to 0 and the whole path is kept.
            names.insert(path.substr(path.rfind('/') + 1));
        }
    }
    return names;
}

// Finds a module by the stable start of its name, so the tests need not know how the build ends
// it. The first match in catalog order wins; no match gives an empty string.
std::string moduleWithPrefix(std::string const& prefix) {
    for (std::size_t i = 0; i < embeddedAssetCount; ++i)
        if (std::string(embeddedAssets[i].name).starts_with(prefix)) return embeddedAssets[i].name;
    return {};
}

// Compares in both directions: each built file must be found with the same bytes, and the equal
// counts at the end rule out catalog entries that no built file stands behind.
TEST(EmbeddedCatalog, HoldsEveryModuleOfTheWebBuildAsTheBuildWroteIt) {
    fs::path const dist = XQ_WEB_DIST_DIR;
    std::set<std::string> built;
    for (auto const& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::string const name = catalogName(fs::relative(entry.path(), dist));
        built.insert(name);
        EmbeddedResource resource;
        // A fatal check, because the next line dereferences the body.
        ASSERT_TRUE(findEmbeddedResource(name, resource)) << name;
        EXPECT_EQ(*resource.body, readFile(entry.path())) << name;
        EXPECT_EQ(resource.mimeType, "text/javascript") << name;
    }
    ASSERT_EQ(built.size(), embeddedAssetCount);
    EXPECT_STREQ(embeddedAssets[0].name, "app.js");
    // The closing hyphen is part of the prefix, so a view whose name merely begins like another's
    // cannot stand in for it.
    for (char const* view : {"main", "datachange", "event-history", "log", "node-shortcuts", "simulation"})
        EXPECT_FALSE(moduleWithPrefix(std::string("bootstrap-") + view + "-").empty()) << view;
}

// The fonts are looked up through the same function as the modules, though they are not among the
// files of the web build.
TEST(EmbeddedCatalog, ServesTheThreeFontsAsTheyAreAndSharesEveryBody) {
    for (char const* font : {"inter-regular.woff2", "inter-italic.woff2", "commit-mono.woff2"}) {
        EmbeddedResource first, second;
        ASSERT_TRUE(findEmbeddedResource(font, first)) << font;
        ASSERT_TRUE(findEmbeddedResource(font, second));
        EXPECT_EQ(first.mimeType, "font/woff2");
        // "wOF2" is the signature a WOFF2 file begins with, so the body is the font itself and not
        // a packed form of it.
        EXPECT_EQ(first.body->substr(0, 4), "wOF2") << font;
        // Both resources are still alive here, so equal addresses mean one shared body and not
        // memory that was used again.
        EXPECT_EQ(first.body.get(), second.body.get()) << "inflated or copied twice: " << font;
    }
    EmbeddedResource resource;
    // Names are matched with their case, and the page is not served as a plain catalog entry.
    EXPECT_FALSE(findEmbeddedResource("APP.JS", resource));
    EXPECT_FALSE(findEmbeddedResource("index.html", resource));
}

TEST(EmbeddedCatalog, AStreamThatDoesNotInflateToItsRecordedSizeIsADamagedBuild) {
    std::string const text = "the embedded text";
    // compressBound reckons with zlib's own small wrapper; the extra 32 bytes leave room for the
    // larger gzip header and trailer, so one deflate call can finish the stream.
    uLongf packedSize = compressBound(text.size()) + 32;
    std::string packed(packedSize, '\0');
    // A gzip stream, as the generator writes them.
    z_stream stream{};
    // Window bits of 31 are 15, the largest window, plus 16, which asks zlib for a gzip wrapper.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer to the bytes really written; the unused zeros would otherwise count as data
    // after the stream's end.
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    auto const* bytes = reinterpret_cast<unsigned char const*>(packed.data());

    EXPECT_EQ(inflateResource(bytes, packed.size(), text.size()), text);
    std::string damaged = packed;
    // Inverting all bits makes sure the byte changes. The middle lies in the compressed data,
    // between the ten-byte gzip header and the eight-byte trailer.
    damaged[damaged.size() / 2] = static_cast<char>(~damaged[damaged.size() / 2]);
    struct Case {
        char const* name;
        std::string stream;
        std::size_t expected;
    };
    // Each case breaks one thing. The text has 17 bytes, so the first two expect 18 and 16 from an
    // intact stream; "trailing bytes" has the right size but data behind the stream's end; "plain
    // text" is 10 bytes long, so its size alone cannot give it away.
    for (Case const& c : {Case{"shorter than recorded", packed, text.size() + 1},
                          Case{"longer than recorded", packed, text.size() - 1},
                          Case{"trailing bytes", packed + "xx", text.size()},
                          Case{"damaged", damaged, text.size()},
                          Case{"not gzip", std::string("plain text"), 10}}) {
        try {
            inflateResource(reinterpret_cast<unsigned char const*>(c.stream.data()), c.stream.size(), c.expected);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << c.name;
        } catch (std::runtime_error const& error) {
            EXPECT_STREQ(error.what(), "An embedded application resource is invalid") << c.name;
        }
    }
}

TEST(DocumentRequests, EachViewGetsItsDocumentOnItsOwnOriginWithItsBootstrapPreloaded) {
    struct Case {
        char const* url;
        char const* host;
        char const* bootstrap;
    };
    // The main view is asked for in three ways: without the final slash, in capitals, and with a
    // query and fragment. All must give the same lower-case origin in the document.
    for (Case const& c : {Case{"xq-torvan://app/", "app", "bootstrap-main-"},
                          Case{"xq-torvan://app", "app", "bootstrap-main-"},
                          Case{"XQ-TORVAN://APP/?reload=1#top", "app", "bootstrap-main-"},
                          Case{"xq-torvan://log/", "log", "bootstrap-log-"},
                          Case{"xq-torvan://datachange/", "datachange", "bootstrap-datachange-"},
                          Case{"xq-torvan://event-history/", "event-history", "bootstrap-event-history-"},
                          Case{"xq-torvan://node-shortcuts/", "node-shortcuts", "bootstrap-node-shortcuts-"},
                          Case{"xq-torvan://simulation/", "simulation", "bootstrap-simulation-"}}) {
        SCOPED_TRACE(c.url);
        EmbeddedResource resource;
        ASSERT_TRUE(resolveDocumentRequest(c.url, resource));
        EXPECT_EQ(resource.mimeType, "text/html; charset=utf-8");
        std::string const& document = *resource.body;
        std::string const origin = std::string("xq-torvan://") + c.host + "/";
        EXPECT_EQ(document.find("xq-resource://"), std::string::npos);
        // Fonts and modules come from the view's own origin, which its policy ('self') allows.
        EXPECT_NE(document.find(origin + "fonts/inter-regular.woff2"), std::string::npos);
        EXPECT_NE(document.find(origin + "fonts/commit-mono.woff2"), std::string::npos);
        // The main view's own origin is the one looked for here, so it is exempt.
        if (std::string(c.host) != "app") {
            EXPECT_EQ(document.find("xq-torvan://app/"), std::string::npos);
        }
        // The bootstrap first, then everything it imports statically, directly or not: the page
        // fetches and parses the view's first load from the document's start.
        std::vector<std::string> const preloads = preloadedModules(document, origin);
        // Fatal, since front() and back() below need at least one element.
        ASSERT_FALSE(preloads.empty());
        EXPECT_EQ(preloads.front(), moduleWithPrefix(c.bootstrap));
        // Counts the preload links whatever their address, while the list holds only those on this
        // view's origin; equal numbers mean that no link points elsewhere.
        EXPECT_EQ(count(document, "rel=\"modulepreload\""), preloads.size());
        std::set<std::string> const preloaded(preloads.begin(), preloads.end());
        EXPECT_EQ(preloaded.size(), preloads.size()) << "a module is preloaded once";
        for (std::string const& name : preloads) {
            EmbeddedResource module;
            ASSERT_TRUE(findEmbeddedResource(name, module)) << name;
            // Checking the direct imports of each preloaded module is enough to cover the indirect
            // ones, since those modules are in the list and get checked in turn. The entry module
            // is exempt because the document loads it with a script of its own.
            for (std::string const& imported : staticImports(*module.body))
                EXPECT_TRUE(imported == "app.js" || preloaded.contains(imported)) << name << " imports " << imported;
        }
        // Right after the entry's script and above the style sheets, the bootstrap's own module
        // script after the preloads.
        std::string const first = "<script type=\"module\" src=\"./assets/app.js\"></script>\n"
                                  "<link rel=\"modulepreload\" href=\"" + origin + preloads.front() + "\">";
        std::string const last = "<link rel=\"modulepreload\" href=\"" + origin + preloads.back() +
                                 "\">\n<script type=\"module\" src=\"" + origin + preloads.front() + "\"></script>\n<style";
        EXPECT_EQ(count(document, first), 1u);
        EXPECT_EQ(count(document, last), 1u);
        // The entry's script and the bootstrap's, and no third.
        EXPECT_EQ(count(document, "<script type=\"module\""), 2u);
        EXPECT_EQ(document.find("xq:view-modules"), std::string::npos);
    }
}

// The folders before the name do not matter, nor does which view's host asks: the same shared body
// comes back.
TEST(DocumentRequests, OnlyTheLastPathSegmentNamesAResource) {
    std::string const bootstrap = moduleWithPrefix("bootstrap-log-");
    EmbeddedResource direct;
    ASSERT_TRUE(resolveDocumentRequest("xq-torvan://app/" + bootstrap, direct));
    for (std::string const& url : {"xq-torvan://datachange/assets/chunks/" + bootstrap,
                                  "xq-torvan://log/" + bootstrap + "?v=2", "XQ-TORVAN://LOG/x/" + bootstrap}) {
        EmbeddedResource resource;
        ASSERT_TRUE(resolveDocumentRequest(url, resource)) << url;
        EXPECT_EQ(resource.body.get(), direct.body.get()) << url;
    }
    EmbeddedResource entry;
    ASSERT_TRUE(resolveDocumentRequest("xq-torvan://app/assets/app.js", entry));
    EXPECT_EQ(entry.mimeType, "text/javascript");
    EmbeddedResource font;
    ASSERT_TRUE(resolveDocumentRequest("xq-torvan://event-history/fonts/inter-italic.woff2", font));
    EXPECT_EQ(font.mimeType, "font/woff2");

    // A known name does not help under an unknown host, and a path ending in a folder names
    // nothing: only the root gives the document. Scheme and host ignore case, as the addresses
    // above show, but the resource name does not.
    for (char const* url : {"xq-torvan://app/index.html", "xq-torvan://app/assets/", "xq-torvan://nowhere/",
                            "xq-torvan://nowhere/app.js", "https://app/", "xq-torvan:/app/", "xq-torvan://app/APP.JS",
                            "xq-torvan://app/missing-12345678.js", "not a url"}) {
        EmbeddedResource resource;
        EXPECT_FALSE(resolveDocumentRequest(url, resource)) << url;
    }
}

TEST(DocumentRequests, RewritingReplacesEveryPlaceholderAndInsertsThePreloadsInTheirOrder) {
    // The expected insertion for two modules: a preload link for each in the given order, then a
    // script for the first one only, each line with its line break.
    std::string const viewModules =
        "<link rel=\"modulepreload\" href=\"xq-torvan://log/bootstrap-log-1.js\">\n<link rel=\"modulepreload\" "
        "href=\"xq-torvan://log/b-2.js\">\n<script type=\"module\" src=\"xq-torvan://log/bootstrap-log-1.js\"></script>\n";
    // Two placeholders in direct succession are both replaced, and the modules go before the first
    // closing head tag only, leaving the second alone.
    EXPECT_EQ(rewriteDocument("<head>xq-resource://app/a xq-resource://app/xq-resource://app/b</head></head>",
                              "xq-torvan://log/", {"bootstrap-log-1.js", "b-2.js"}),
              "<head>xq-torvan://log/a xq-torvan://log/xq-torvan://log/b" + viewModules + "</head></head>");
    // The marked line, the first one only, takes the place of the end of the head.
    EXPECT_EQ(rewriteDocument("<head><s>\n<!-- xq:view-modules -->\n<p>xq-resource://app/x</p>\n<!-- xq:view-modules -->\n</head>",
                              "xq-torvan://log/", {"bootstrap-log-1.js", "b-2.js"}),
              "<head><s>\n" + viewModules + "<p>xq-torvan://log/x</p>\n<!-- xq:view-modules -->\n</head>");
    // With neither a marked line nor a closing head tag there is no place for the modules, so only
    // the placeholder changes.
    EXPECT_EQ(rewriteDocument("<p>xq-resource://app/</p>", "xq-torvan://app/", {"m.js"}), "<p>xq-torvan://app/</p>");
    // An empty module list adds nothing, not even the script line.
    EXPECT_EQ(rewriteDocument("<head></head>", "xq-torvan://app/", {}), "<head></head>");
}

}  // namespace
}  // namespace xq::torvan
