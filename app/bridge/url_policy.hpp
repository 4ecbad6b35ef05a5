// The views of the web application and the navigation policy of their pages.
//
//     window.load(initialDocumentUrl("log"));                 // xq-torvan://log/
//     if (!isAllowedDocumentUrl(pageUrl)) return;             // drop messages of foreign pages
//     if (isExternalWebUrl(target)) openInDesktopBrowser(target);
//
// Every view is served as its own origin under the scheme "xq-torvan": "main" on the host
// "app", the detached views on a host of their own name. View and host mappings compare
// exactly (case-sensitive); URLs are compared by lower-cased scheme and host and the port as
// written. All functions are pure and thread-safe.
#pragma once

#include <string>

namespace xq::torvan {

struct ParsedUrl {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased; an IPv6 literal keeps its brackets
    std::string port;    // digits as written; empty without a port
    std::string path;    // from the "/" that ends the authority up to "?" or "#"; may be empty
};

std::string windowTitleForView(std::string const& view);
std::string documentHostForView(std::string const& view);
// Empty when the host serves no view.
std::string viewForDocumentHost(std::string const& host);
std::string initialDocumentUrl(std::string const& view);

// Needs "scheme://authority"; refuses user parts ("@"), an empty host and a port that is not
// all digits. On false the output is not to be relied on.
bool parseUrl(std::string const& url, ParsedUrl& out);

// True for one of the application's own documents: scheme "xq-torvan", no port, a view's host.
bool isAllowedDocumentUrl(std::string const& url);
// True when both parse and share scheme, host and port; an empty reference means the call
// above. The path never matters.
bool isAllowedDocumentUrl(std::string const& url, std::string const& reference);
bool isExternalWebUrl(std::string const& url);

}  // namespace xq::torvan
