// The web application's resources, served from the program itself: lookup by file name,
// inflated once and shared, and the resolution of an "xq-torvan" request URL.
//
//     EmbeddedResource resource;
//     if (resolveDocumentRequest("xq-torvan://log/", resource))        // the log view's document
//         serve(resource.body, resource.mimeType);
//     findEmbeddedResource("app.js", resource);                        // the entry module
//
// Only the last segment of a path names a resource ("/assets/app.js" and "/app.js" are the
// same module), so a module resolves on every view's host. The document is built for each
// request: its placeholder origin becomes the requesting view's own origin, and preload links
// name the view's bootstrap module and every module that one imports statically, so that the
// page fetches and parses them all from the document's start rather than one import level
// after another.
//
// Threads: every function may be called from any thread; the cache has its own lock and the
// bodies it hands out are immutable and shared, read without a lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace xq::torvan {

struct EmbeddedResource {
    std::shared_ptr<std::string const> body;
    std::string mimeType;
};

// False for a name that is not in the catalog (names compare byte for byte). Throws
// std::runtime_error when a stored stream does not inflate to its recorded size.
bool findEmbeddedResource(std::string const& name, EmbeddedResource& out);
// False for a URL that names nothing to serve; throws as findEmbeddedResource does.
bool resolveDocumentRequest(std::string const& url, EmbeddedResource& out);
// The application is always served from the program itself.
bool hasEmbeddedApplication();

// Exactly `expectedSize` bytes from one gzip stream, or std::runtime_error.
std::string inflateResource(unsigned char const* data, std::size_t size, std::size_t expectedSize);

// The document of a view as served: placeholders rewritten to `origin` ("xq-torvan://log/"), a
// module preload of each of `preloadModules` in their order, then a module script of the first
// of them (the view's bootstrap), all in place of the line "<!-- xq:view-modules -->", or before
// the first "</head>" in a document without it.
std::string rewriteDocument(std::string document, std::string const& origin,
                            std::vector<std::string> const& preloadModules);

}  // namespace xq::torvan
