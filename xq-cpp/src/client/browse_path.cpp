// Browse-path facades of xq::Client: translation of whole paths and lookups of their targets.

#include "xq/client/browse_path.hpp"

#include "client/attribute_requests.hpp"
#include "client/facade_dispatch.hpp"

namespace xq::facade {

namespace {

TranslateBrowsePathsToNodeIdsRequest requestFor(std::span<BrowsePath const> paths) {
    TranslateBrowsePathsToNodeIdsRequest request;
    request.browsePaths = array<BrowsePath>(paths);
    return request;
}

// Keeps the targetId of each target, in the order of the response. The remainingPathIndex is
// dropped, so a caller that needs it has to use the translate functions instead.
array<ExpandedNodeId> targetsOf(BrowsePathResult const& result) {
    array<ExpandedNodeId> targets;
    for (std::size_t i = 0; i < result.targets.size; ++i) {
        targets.push_back(ExpandedNodeId(result.targets.data[i].targetId));
    }
    return targets;
}

}  // namespace

Result<BrowsePathResult, Error> tryTranslateBrowsePathToNodeIds(Client& client, BrowsePath const& path) {
    // One path through the list service; the path's own status decides, as the service result
    // does when it is Bad.
    TranslateBrowsePathsToNodeIdsResponse response =
        client.serviceCalls.translateBrowsePaths(requestFor(std::span<BrowsePath const>(&path, 1)));
    StatusCode status = response.responseHeader.serviceResult;
    // Guards the data[0] accesses below: a response that is not Bad but holds 0 or 2 results for
    // the one path becomes BadUnexpectedError. A Bad service result skips this check and keeps its
    // own code.
    if (!status.isBad() && response.results.size != 1) status = StatusCode(StatusCode::Code::BadUnexpectedError);
    if (!status.isBad()) status = response.results.data[0].statusCode;
    // Only Bad counts as failure, so an Uncertain path status still returns the result, with that
    // status inside it.
    if (status.isBad()) {
        return Error(status, "Browse path translation failed", "TranslateBrowsePath",
                     detail::nodeText(path.startingNode));
    }
    return Result<BrowsePathResult, Error>(std::move(response.results.data[0]));
}

Result<array<BrowsePathResult>, Error> tryTranslateBrowsePathToNodeIds(Client& client,
                                                                       std::span<BrowsePath const> paths) {
    TranslateBrowsePathsToNodeIdsResponse response = client.serviceCalls.translateBrowsePaths(requestFor(paths));
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    // Only the service result fails the whole call. If the second of three paths cannot be
    // resolved, the call still succeeds and results.data[1].statusCode tells why, so callers have
    // to check the status of each entry.
    if (serviceResult.isBad()) {
        return Error(serviceResult, "Browse path translation service failed", "TranslateBrowsePaths", std::string());
    }
    return Result<array<BrowsePathResult>, Error>(std::move(response.results));
}

BrowsePathResult translateBrowsePathToNodeIds(Client& client, BrowsePath const& path) {
    return tryTranslateBrowsePathToNodeIds(client, path).value();
}

array<BrowsePathResult> translateBrowsePathToNodeIds(Client& client, std::span<BrowsePath const> paths) {
    return tryTranslateBrowsePathToNodeIds(client, paths).value();
}

AsyncResult<array<BrowsePathResult>, Error> translateBrowsePathToNodeIdsAsync(Client& client,
                                                                              std::span<BrowsePath const> paths) {
    // The request is a local that ends with this function, so the dispatch must not keep a
    // reference to it for the time the answer takes.
    auto const request = requestFor(paths);
    using Response = TranslateBrowsePathsToNodeIdsResponse;
    return detail::dispatchFacade<array<BrowsePathResult>, TranslateBrowsePathsToNodeIdsRequest, Response>(
        client, request, detail::serviceCompletion<array<BrowsePathResult>, Response>([](Response& response) {
            // As in the synchronous list form, the status of each path stays in its entry and is
            // not turned into an Error here.
            return Result<array<BrowsePathResult>, Error>(std::move(response.results));
        }));
}

array<ExpandedNodeId> browsePath(Client& client, BrowsePath const& path) {
    // The single-path translation has already dealt with a Bad path status, so targetsOf() sees
    // only results that are not Bad; their target list may still be empty.
    return targetsOf(translateBrowsePathToNodeIds(client, path));
}

array<ExpandedNodeId> browsePath(Client& client, NodeId const& start, std::span<QualifiedName const> names) {
    return browsePath(client, detail::hierarchicalBrowsePath(start, names));
}

array<ExpandedNodeId> browsePath(Client& client, NodeId const& start, std::initializer_list<QualifiedName> names) {
    // The span views the array behind the initializer list, which lives until the caller's full
    // expression ends. That is long enough because this call is synchronous.
    return browsePath(client, start, std::span<QualifiedName const>(names.begin(), names.size()));
}

array<ExpandedNodeId> browsePath(Client& client, String const& text) {
    // The text is parsed before any request is made: unreadable text throws BadDecodingError and
    // nothing is sent.
    return browsePath(client, detail::parseBrowsePathText(text));
}

AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, BrowsePath const& path) {
    auto const request = requestFor(std::span<BrowsePath const>(&path, 1));
    using Response = TranslateBrowsePathsToNodeIdsResponse;
    return detail::dispatchFacade<array<ExpandedNodeId>, TranslateBrowsePathsToNodeIdsRequest, Response>(
        client, request, detail::serviceCompletion<array<ExpandedNodeId>, Response>([](Response& response) {
            // Must come before data[0] is read. An empty result list gives BadNotFound here, while
            // the synchronous form reports BadUnexpectedError for it.
            if (response.results.size == 0) {
                return Result<array<ExpandedNodeId>, Error>(StatusCode(StatusCode::Code::BadNotFound));
            }
            BrowsePathResult const& first = response.results.data[0];
            if (first.statusCode.isBad()) return Result<array<ExpandedNodeId>, Error>(first.statusCode);
            // `first` refers into the response, so the targets are copied into an array of their
            // own before the callback returns.
            return Result<array<ExpandedNodeId>, Error>(targetsOf(first));
        }));
}

AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, NodeId const& start,
                                                          std::span<QualifiedName const> names) {
    return browsePathAsync(client, detail::hierarchicalBrowsePath(start, names));
}

AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(Client& client, String const& text) {
    // A parse failure throws straight from this call; it does not arrive through the AsyncResult.
    return browsePathAsync(client, detail::parseBrowsePathText(text));
}

}  // namespace xq::facade
