#include "shell/embedded_resources.hpp"

#include <zlib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "bridge/url_policy.hpp"
#include "shell/embedded_catalog.hpp"

namespace xq::torvan {

namespace {

constexpr std::string_view kPlaceholderOrigin = "xq-resource://app/";
constexpr std::string_view kViewModulesMarker = "<!-- xq:view-modules -->\n";
constexpr char kScheme[] = "xq-torvan";
constexpr char kFontMimeType[] = "font/woff2";
constexpr char kDocumentMimeType[] = "text/html; charset=utf-8";

// Process-wide, never shrinks: every body is inflated once and then shared.
std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold cacheMutex around both lookup and insertion.
std::map<std::string, EmbeddedResource, std::less<>>& resourceCache() {
    static std::map<std::string, EmbeddedResource, std::less<>> cache;
    return cache;
}

// Uses only the constant catalog and its arguments, not the cache, which is why it can run without
// the lock.
bool buildResource(std::string const& name, EmbeddedResource& out) {
    for (std::size_t i = 0; i < embeddedFontCount; ++i) {
        EmbeddedFont const& font = embeddedFonts[i];
        if (name == font.name) {
            // Built from pointer and length, since font data may contain zero bytes.
            out.body = std::make_shared<std::string const>(reinterpret_cast<char const*>(font.data), font.size);
            out.mimeType = kFontMimeType;
            return true;
        }
    }
    for (std::size_t i = 0; i < embeddedAssetCount; ++i) {
        EmbeddedAsset const& asset = embeddedAssets[i];
        if (name == asset.name) {
            out.body = std::make_shared<std::string const>(
                inflateResource(asset.gzipData, asset.compressedSize, asset.uncompressedSize));
            out.mimeType = asset.mimeType;
            return true;
        }
    }
    return false;
}

// The modules a view's document preloads: its bootstrap module (the first catalog name that
// begins with the view's prefix) and the modules that one imports statically.
std::vector<std::string> preloadModulesForView(std::string const& view) {
    // The closing hyphen ends the view's name: "bootstrap-log-" does not match a module called
    // "bootstrap-login-x.js".
    std::string const prefix = "bootstrap-" + view + "-";
    for (std::size_t i = 0; i < embeddedPreloadCount; ++i) {
        EmbeddedPreload const& preload = embeddedPreloads[i];
        if (!std::string_view(preload.bootstrap).starts_with(prefix)) continue;
        std::vector<std::string> modules{preload.bootstrap};
        std::string_view rest = preload.modules;
        while (!rest.empty()) {
            std::size_t const space = rest.find(' ');
            // For "a.js b.js" the first pass finds the space at 4 and takes "a.js". The second
            // finds none, so substr takes all of "b.js" and the rest becomes empty. A doubled
            // space gives an empty name, which is skipped.
            std::string_view const name = rest.substr(0, space);
            if (!name.empty()) modules.emplace_back(name);
            rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        }
        return modules;
    }
    return {};
}

}  // namespace

std::string inflateResource(unsigned char const* data, std::size_t size, std::size_t expectedSize) {
    std::string out(expectedSize, '\0');
    z_stream stream{};
    // 31: a gzip wrapper, nothing else.
    if (inflateInit2(&stream, 31) != Z_OK)
        throw std::runtime_error("Could not initialize embedded resource decompression");
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(expectedSize);
    // Input and output are both complete buffers, so one call with Z_FINISH does it all. A stream
    // longer than `expectedSize` runs out of room and does not report Z_STREAM_END.
    int const result = inflate(&stream, Z_FINISH);
    // Each test catches a different mismatch: a stream cut short or too long, one that ends early
    // (90 bytes where 100 are expected), and bytes left over after its end.
    bool const complete = result == Z_STREAM_END && stream.total_out == expectedSize && stream.avail_in == 0;
    // Released before the throw below, so a bad stream does not leak zlib's state.
    inflateEnd(&stream);
    if (!complete) throw std::runtime_error("An embedded application resource is invalid");
    return out;
}

std::string rewriteDocument(std::string document, std::string const& origin,
                            std::vector<std::string> const& preloadModules) {
    std::string links;
    for (std::string const& module : preloadModules)
        links += "<link rel=\"modulepreload\" href=\"" + origin + module + "\">\n";
    // The bootstrap is a module script of the document as well, after the entry's: its modules
    // are parsed and linked while the document loads, where the entry's import of it would
    // only begin once the entry ran; that import then finds them in the page's module map.
    if (!preloadModules.empty())
        links += "<script type=\"module\" src=\"" + origin + preloadModules.front() + "\"></script>\n";
    std::string rewritten;
    rewritten.reserve(document.size() + links.size());
    std::size_t from = 0;
    for (std::size_t at = document.find(kPlaceholderOrigin); at != std::string::npos;
         at = document.find(kPlaceholderOrigin, from)) {
        rewritten.append(document, from, at - from);
        rewritten += origin;
        from = at + kPlaceholderOrigin.size();
    }
    rewritten.append(document, from, std::string::npos);
    if (!links.empty()) {
        // The template marks the place right after the entry's script, above its style sheets,
        // so that the fetches leave before the parser has read them.
        std::size_t const marker = rewritten.find(kViewModulesMarker);
        if (marker != std::string::npos) {
            rewritten.replace(marker, kViewModulesMarker.size(), links);
        } else {
            std::size_t const head = rewritten.find("</head>");
            if (head != std::string::npos) rewritten.insert(head, links);
        }
    }
    return rewritten;
}

bool findEmbeddedResource(std::string const& name, EmbeddedResource& out) {
    {
        std::lock_guard lock(cacheMutex());
        auto const found = resourceCache().find(name);
        if (found != resourceCache().end()) {
            out = found->second;
            return true;
        }
    }
    // Inflated outside the lock; when two first requests race, the first insertion wins.
    EmbeddedResource built;
    if (!buildResource(name, built)) return false;
    std::lock_guard lock(cacheMutex());
    out = resourceCache().try_emplace(name, std::move(built)).first->second;
    return true;
}

bool resolveDocumentRequest(std::string const& url, EmbeddedResource& out) {
    ParsedUrl parsed;
    if (!parseUrl(url, parsed) || parsed.scheme != kScheme) return false;
    // An empty view means that the host belongs to no view.
    std::string const view = viewForDocumentHost(parsed.host);
    if (view.empty()) return false;
    if (parsed.path.empty() || parsed.path == "/") {
        // Each view is its own origin: its fonts, modules and preload are served from its own
        // host, which its document's policy ('self') allows, and its module cache sees one
        // address per module.
        std::string const origin = std::string(kScheme) + "://" + parsed.host + "/";
        std::string document = inflateResource(indexDocumentGzip, indexDocumentCompressedSize, indexDocumentSize);
        out.body = std::make_shared<std::string const>(
            rewriteDocument(std::move(document), origin, preloadModulesForView(view)));
        out.mimeType = kDocumentMimeType;
        return true;
    }
    // For "/assets/app.js" the last slash is at 7, so the name starts at 8. Without a slash, npos
    // + 1 wraps to 0 and the whole path is the name; a path ending in a slash leaves it empty.
    std::string const name = parsed.path.substr(parsed.path.rfind('/') + 1);
    if (name.empty()) return false;
    return findEmbeddedResource(name, out);
}

bool hasEmbeddedApplication() { return true; }

}  // namespace xq::torvan
