/*
 * Maps view names to page hosts and window titles, splits URLs into their parts, and decides from
 * those parts whether a page belongs to the application or is an ordinary web address. The table
 * kViews feeds the titles, the start URLs and the check of the application's own documents, so one
 * new row there extends them all. Both URL checks go through parseUrl, and a URL it refuses is
 * neither allowed nor external.
 */
#include "url_policy.hpp"

#include <array>
#include <cctype>
#include <string_view>

namespace xq::torvan {
namespace {

// Has to stay lower case, as it is compared with the lower-cased scheme from parseUrl.
constexpr char kScheme[] = "xq-torvan";
constexpr char kMainTitle[] = "xq\\Torvan";

struct ViewEntry {
    std::string_view view;
    std::string_view host;
    std::string_view title;
};

// Titles carry U+2014 with a space on each side.
constexpr std::array<ViewEntry, 6> kViews{{
    {"main", "app", "xq\\Torvan"},
    {"datachange", "datachange", "Data Changes \xE2\x80\x94 xq\\Torvan"},
    {"event-history", "event-history", "Event History \xE2\x80\x94 xq\\Torvan"},
    {"log", "log", "Log History \xE2\x80\x94 xq\\Torvan"},
    {"node-shortcuts", "node-shortcuts", "Node Shortcuts \xE2\x80\x94 xq\\Torvan"},
    {"simulation", "simulation", "Simulation Server \xE2\x80\x94 xq\\Torvan"},
}};

// The pointer leads into the constant table and so stays valid; null means an unknown view, for
// which each caller has its own fallback.
ViewEntry const* findView(std::string const& view) {
    for (ViewEntry const& entry : kViews) {
        if (entry.view == view) return &entry;
    }
    return nullptr;
}

std::string lowerCase(std::string text) {
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can have where char is signed.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isSchemeCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string windowTitleForView(std::string const& view) {
    ViewEntry const* entry = findView(view);
    return std::string(entry ? entry->title : kMainTitle);
}

// An unknown view falls back to the main page's host, so initialDocumentUrl never builds a URL
// without a host.
std::string documentHostForView(std::string const& view) {
    ViewEntry const* entry = findView(view);
    return std::string(entry ? entry->host : "app");
}

std::string viewForDocumentHost(std::string const& host) {
    for (ViewEntry const& entry : kViews) {
        if (entry.host == host) return std::string(entry.view);
    }
    return {};
}

std::string initialDocumentUrl(std::string const& view) {
    return std::string(kScheme) + "://" + documentHostForView(view) + "/";
}

bool parseUrl(std::string const& url, ParsedUrl& out) {
    std::size_t const separator = url.find("://");
    if (separator == std::string::npos || separator == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 0; i < separator; ++i) {
        if (!isSchemeCharacter(url[i])) return false;
    }

    std::size_t const authorityStart = separator + 3;
    std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    std::string const authority = url.substr(authorityStart, authorityEnd - authorityStart);
    // Searches the authority alone, so an "@" in the path or query does no harm. Refusing it here
    // keeps a user part from being read as the host.
    if (authority.empty() || authority.find('@') != std::string::npos) return false;

    std::string host = authority;
    std::string port;
    // The last colon and last bracket decide: in "[::1]:80" the colon at 5 follows the bracket at
    // 4 and splits off the port, while in "[::1]" the last colon is at 2 and the whole text is the
    // host.
    std::size_t const colon = authority.rfind(':');
    std::size_t const bracket = authority.rfind(']');
    // A colon inside an IPv6 literal's brackets is no port separator.
    if (colon != std::string::npos && (bracket == std::string::npos || bracket < colon)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // A colon with nothing after it passes this loop and counts as no port.
        for (char const c : port) {
            if (c < '0' || c > '9') return false;
        }
    }
    if (host.empty()) return false;

    out.scheme = lowerCase(url.substr(0, separator));
    out.host = lowerCase(std::move(host));
    out.port = std::move(port);
    out.path.clear();
    if (authorityEnd < url.size() && url[authorityEnd] == '/') {
        std::size_t pathEnd = url.find_first_of("?#", authorityEnd);
        if (pathEnd == std::string::npos) pathEnd = url.size();
        out.path = url.substr(authorityEnd, pathEnd - authorityEnd);
    }
    return true;
}

bool isAllowedDocumentUrl(std::string const& url) { return isAllowedDocumentUrl(url, std::string()); }

bool isAllowedDocumentUrl(std::string const& url, std::string const& reference) {
    ParsedUrl parsed;
    if (!parseUrl(url, parsed)) return false;
    if (reference.empty()) {
        return parsed.scheme == kScheme && parsed.port.empty() && !viewForDocumentHost(parsed.host).empty();
    }
    ParsedUrl expected;
    if (!parseUrl(reference, expected)) return false;
    // Ports are compared as text with no defaults filled in, so an https reference without a port
    // does not match the same host with ":443".
    return parsed.scheme == expected.scheme && parsed.host == expected.host && parsed.port == expected.port;
}

bool isExternalWebUrl(std::string const& url) {
    ParsedUrl parsed;
    return parseUrl(url, parsed) && (parsed.scheme == "http" || parsed.scheme == "https");
}

}  // namespace xq::torvan
