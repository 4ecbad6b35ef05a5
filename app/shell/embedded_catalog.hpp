// The web application as the build embeds it: generated from the web build's output by
// frontend/scripts/embed-catalog.mjs into one source file of the program. Every script module
// is a gzip stream; the fonts are WOFF2 files, compressed already, and stored as they are; the
// HTML document is a gzip stream outside the catalog, reachable only as a view's root.
//
// Read through embedded_resources.hpp (lookup, inflation, caching), never directly.
#pragma once

#include <cstddef>

namespace xq::torvan {

struct EmbeddedAsset {
    char const* name;  // the file name, the lookup key ("app.js", "bootstrap-main-1a2B3c4D.js")
    unsigned char const* gzipData;
    std::size_t compressedSize;
    std::size_t uncompressedSize;
    char const* mimeType;
};

// A view's bootstrap module and the modules it imports statically, directly or not, separated
// by single spaces in the order a walk from the bootstrap meets them, without the entry.
struct EmbeddedPreload {
    char const* bootstrap;
    char const* modules;
};

struct EmbeddedFont {
    char const* name;  // "inter-regular.woff2", "inter-italic.woff2", "commit-mono.woff2"
    unsigned char const* data;
    std::size_t size;
};

// "app.js" first, then the other modules in the order of their names.
extern EmbeddedAsset const embeddedAssets[];
extern std::size_t const embeddedAssetCount;

// One record per bootstrap module of the catalog.
extern EmbeddedPreload const embeddedPreloads[];
extern std::size_t const embeddedPreloadCount;

extern EmbeddedFont const embeddedFonts[];
extern std::size_t const embeddedFontCount;

// The document with the placeholder scheme "xq-resource://app/".
extern unsigned char const* const indexDocumentGzip;
extern std::size_t const indexDocumentCompressedSize;
extern std::size_t const indexDocumentSize;

// The window icon: a 256 x 256 RGBA PNG.
extern unsigned char const* const applicationIconPng;
extern std::size_t const applicationIconPngSize;

}  // namespace xq::torvan
