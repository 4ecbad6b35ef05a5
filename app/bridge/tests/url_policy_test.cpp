/*
 * Checks how view names map to document hosts, window titles and first URLs, how a URL is split
 * into parts, and which URLs count as the application's own or as external web pages. Most tests
 * walk a table of rows and stream the row's input, so a failure names the row that broke. The
 * expectations lean on each other: the hosts in the view table are the ones the own-document test
 * accepts, and a URL that the parser refuses for a user part is refused as an external one too.
 */
#include "bridge/url_policy.hpp"

#include <gtest/gtest.h>

namespace xq::torvan {
namespace {

TEST(UrlPolicy, ViewsMapExactlyToHostsTitlesAndFirstUrls) {
    struct Case {
        char const* view;
        char const* host;
        char const* title;
    };
    // The last three rows pin the fallback: an empty, wrongly cased or unknown view gets the main
    // window's host and title. The title bytes E2 80 94 are a UTF-8 em dash.
    Case const cases[] = {
        {"main", "app", "xq\\Torvan"},
        {"datachange", "datachange", "Data Changes \xE2\x80\x94 xq\\Torvan"},
        {"event-history", "event-history", "Event History \xE2\x80\x94 xq\\Torvan"},
        {"log", "log", "Log History \xE2\x80\x94 xq\\Torvan"},
        {"node-shortcuts", "node-shortcuts", "Node Shortcuts \xE2\x80\x94 xq\\Torvan"},
        {"simulation", "simulation", "Simulation Server \xE2\x80\x94 xq\\Torvan"},
        {"", "app", "xq\\Torvan"},
        {"Log", "app", "xq\\Torvan"},
        {"unknown", "app", "xq\\Torvan"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(documentHostForView(c.view), c.host) << c.view;
        EXPECT_EQ(windowTitleForView(c.view), c.title) << c.view;
        EXPECT_EQ(initialDocumentUrl(c.view), std::string("xq-torvan://") + c.host + "/") << c.view;
    }
    // The reverse lookup has no fallback. "main" is a view and not a host, so it gives an empty
    // string, as "App" does.
    EXPECT_EQ(viewForDocumentHost("app"), "main");
    EXPECT_EQ(viewForDocumentHost("event-history"), "event-history");
    EXPECT_EQ(viewForDocumentHost("App"), "");
    EXPECT_EQ(viewForDocumentHost("main"), "");
    EXPECT_EQ(viewForDocumentHost(""), "");
}

TEST(UrlPolicy, ParseUrlSplitsSchemeHostPortAndPath) {
    struct Case {
        char const* url;
        bool ok;
        char const* scheme;
        char const* host;
        char const* port;
        char const* path;
    };
    // Scheme and host come back in lower case while the path keeps its case. Query and fragment
    // are dropped, so "app?x=/y" has an empty path although a slash follows. The port stays text,
    // so "04840" keeps its zero.
    Case const cases[] = {
        {"http://[::1]:8080/a?q=1", true, "http", "[::1]", "8080", "/a"},
        {"http://[::1]/a", true, "http", "[::1]", "", "/a"},
        {"HTTPS://Example.COM/Path/X#frag", true, "https", "example.com", "", "/Path/X"},
        {"xq-torvan://app", true, "xq-torvan", "app", "", ""},
        {"xq-torvan://app?x=/y", true, "xq-torvan", "app", "", ""},
        {"xq-torvan://log#/z", true, "xq-torvan", "log", "", ""},
        {"a+b.c-d://h:/p", true, "a+b.c-d", "h", "", "/p"},
        {"opc.tcp://plc:04840", true, "opc.tcp", "plc", "04840", ""},
        {"http://h:80a/", false},
        {"http://user@h/", false},
        {"://h/", false},
        {"1http://h/", false},
        {"ht tp://h/", false},
        {"http:/h", false},
        {"mailto:someone@example.com", false},
        {"file:///tmp/x", false},
        {"http://:8080/", false},
        {"http:///", false},
    };
    for (Case const& c : cases) {
        ParsedUrl parsed;
        ASSERT_EQ(parseUrl(c.url, parsed), c.ok) << c.url;
        // Refused rows leave the expected parts as null pointers, so they must not reach the
        // comparisons.
        if (!c.ok) continue;
        EXPECT_EQ(parsed.scheme, c.scheme) << c.url;
        EXPECT_EQ(parsed.host, c.host) << c.url;
        EXPECT_EQ(parsed.port, c.port) << c.url;
        EXPECT_EQ(parsed.path, c.path) << c.url;
    }
}

TEST(UrlPolicy, OnlyTheApplicationsOwnDocumentsAreAllowed) {
    struct Case {
        char const* url;
        bool allowed;
    };
    // The host must belong to a document: "main" fails because that view's host is "app".
    Case const cases[] = {
        {"xq-torvan://app/", true},
        {"xq-torvan://datachange/", true},
        {"xq-torvan://event-history/", true},
        {"xq-torvan://log/", true},
        {"xq-torvan://node-shortcuts/", true},
        {"xq-torvan://simulation/", true},
        {"xq-torvan://app/index.html?x=1#y", true},
        {"XQ-TORVAN://APP/", true},
        {"xq-torvan://app:80/", false},
        {"xq-torvan://app:/", true},  // an empty port is no port
        {"xq-torvan://main/", false},
        {"xq-torvan:app/", false},
        {"http://app/", false},
        {"https://example.com/", false},
    };
    for (Case const& c : cases) EXPECT_EQ(isAllowedDocumentUrl(c.url), c.allowed) << c.url;
}

TEST(UrlPolicy, AReferenceComparesSchemeHostAndPortOnly) {
    EXPECT_TRUE(isAllowedDocumentUrl("https://example.com/a", "https://EXAMPLE.com/b?c"));
    // Ports are compared as written: 443 differs from a missing port, even for https, and from
    // 0443.
    EXPECT_FALSE(isAllowedDocumentUrl("https://example.com:443/a", "https://example.com/a"));
    EXPECT_FALSE(isAllowedDocumentUrl("https://example.com:0443/", "https://example.com:443/"));
    EXPECT_FALSE(isAllowedDocumentUrl("http://example.com/", "https://example.com/"));
    // A reference that doesn't parse allows nothing, whereas an empty one falls back to the
    // application's own documents.
    EXPECT_FALSE(isAllowedDocumentUrl("https://example.com/", "not a url"));
    EXPECT_TRUE(isAllowedDocumentUrl("xq-torvan://log/", ""));
}

TEST(UrlPolicy, ExternalWebUrlsAreHttpAndHttpsOnly) {
    EXPECT_TRUE(isExternalWebUrl("https://example.com/"));
    EXPECT_TRUE(isExternalWebUrl("HTTP://example.com"));
    EXPECT_FALSE(isExternalWebUrl("mailto:someone@example.com"));
    EXPECT_FALSE(isExternalWebUrl("file:///etc/passwd"));
    EXPECT_FALSE(isExternalWebUrl("https://user:pw@example.com/"));
    EXPECT_FALSE(isExternalWebUrl("xq-torvan://app/"));
    EXPECT_FALSE(isExternalWebUrl("ftp://example.com/"));
}

}  // namespace
}  // namespace xq::torvan
