// Paged browsing of the server's own address space through xq::BrowseCursor: all references
// across pages, a cursor that follows its server object through a move, and cursors that
// outlive their server.

#include "server_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace xq {
namespace {

constexpr std::uint16_t kNs = 1;
constexpr std::uint32_t kChildren = 7;

// A folder with kChildren variables; returns the folder.
NodeId addPlant(Server& server) {
    NodeId const folder = server.addObject(NodeId(NodeId::Namespace0::ObjectsFolder),
                                           NodeId(NodeId::Namespace0::Organizes), QualifiedName(kNs, "Plant"),
                                           ObjectAttributes(), NodeId(NodeId::Namespace0::FolderType), NodeId(kNs, 1));
    for (std::uint32_t i = 0; i < kChildren; ++i) {
        VariableAttributes attributes;
        attributes.value = Variant(static_cast<double>(i));
        server.addVariable(folder, NodeId(NodeId::Namespace0::Organizes),
                           QualifiedName(kNs, "Sensor" + std::to_string(i)), attributes,
                           NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 10 + i));
    }
    return folder;
}

BrowseQuery childrenOf(NodeId const& folder) {
    BrowseQuery query;
    query.nodeId = folder;
    query.referenceTypeId = NodeId(NodeId::Namespace0::Organizes);
    return query;
}

BrowseOptions pagesOf(std::uint32_t size) {
    BrowseOptions options;
    options.maxReferencesPerNode = size;
    return options;
}

std::string nameOf(ReferenceDescription const& reference) {
    return std::string(reinterpret_cast<char const*>(reference.browseName.name.data), reference.browseName.name.length);
}

std::vector<std::string> expectedNames() {
    std::vector<std::string> names;
    for (std::uint32_t i = 0; i < kChildren; ++i) names.push_back("Sensor" + std::to_string(i));
    return names;
}

TEST(ServerBrowseCursor, YieldsEveryReferenceAcrossPagesInOrder) {
    Server server{ServerConfig(test::freePort())};
    NodeId const folder = addPlant(server);
    std::vector<std::string> names;
    for (ReferenceDescription const& reference : server.browse(childrenOf(folder), pagesOf(3))) {
        names.push_back(nameOf(reference));
    }
    EXPECT_EQ(names, expectedNames());
}

TEST(ServerBrowseCursor, FollowsTheServerObjectThroughAMove) {
    std::optional<Server> first(std::in_place, ServerConfig(test::freePort()));
    NodeId const folder = addPlant(*first);
    BrowseCursor cursor = first->browse(childrenOf(folder), pagesOf(2));
    std::vector<std::string> names;
    auto it = cursor.begin();
    names.push_back(nameOf(*it));

    Server second(std::move(*first));
    first.reset();  // the old object is gone; the cursor must page through `second`
    for (++it; it != cursor.end(); ++it) names.push_back(nameOf(*it));
    EXPECT_EQ(names, expectedNames());
}

TEST(ServerBrowseCursor, CursorsOutliveTheirServerSafely) {
    std::optional<Server> server(std::in_place, ServerConfig(test::freePort()));
    NodeId const folder = addPlant(*server);
    BrowseCursor unstarted = server->browse(childrenOf(folder), pagesOf(2));
    BrowseCursor started = server->browse(childrenOf(folder), pagesOf(2));
    auto it = started.begin();
    ASSERT_NE(it, started.end());
    server.reset();

    // The page already fetched stays readable; no further page is fetched.
    std::size_t remaining = 0;
    for (; it != started.end(); ++it) ++remaining;
    EXPECT_EQ(remaining, 2u);
    try {
        unstarted.begin();
        FAIL() << "a cursor without its server must not browse";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), UA_STATUSCODE_BADSHUTDOWN);
    }
    // Destroying both cursors now must not touch the freed server (checked under ASan).
}

}  // namespace
}  // namespace xq
