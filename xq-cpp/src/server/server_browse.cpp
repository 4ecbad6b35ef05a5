// Browsing the server's own address space, browse paths, and the asynchronous read and write
// forms (which the installed stack completes at once).

#include "server/server_impl.hpp"

#include "xq/client/browse_path.hpp"  // the SDK's browse-path text parser
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <cstring>
#include <utility>

namespace xq {

namespace {

// The result is moved into the control block first, then the handle is taken, and only then is the
// operation marked complete. Whoever sees it completed therefore finds the result in place.
template <typename T>
AsyncResult<T> completed(Result<T> result) {
    auto control = detail::AsyncResultControl::create<Result<T>>(std::move(result));
    AsyncResult<T> handle = control->template result<T, Error>();
    control->complete();
    return handle;
}

// Takes the stack's result over into its SDK wrapper (same layout).
template <typename Wrapper, typename Native>
Wrapper adopt(Native& raw) {
    // The copy goes over a default-constructed wrapper without running its assignment, so that
    // wrapper must not own anything yet. raw is zeroed afterwards so that the content has one
    // owner and a later clear of raw frees nothing.
    Wrapper wrapped;
    std::memcpy(static_cast<void*>(&wrapped), &raw, sizeof raw);
    std::memset(static_cast<void*>(&raw), 0, sizeof raw);
    return wrapped;
}

// The raw result is adopted before its status is checked, so when throwOnBad throws, the wrapper's
// destructor still frees the content.
BrowseResult checkedBrowseResult(UA_BrowseResult raw, char const* failure) {
    BrowseResult result = adopt<BrowseResult>(raw);
    throwOnBad(result.statusCode, failure);
    return result;
}

// Keeps only the ids, in the order of the targets. Callers who need the other fields of a target
// use translateBrowsePathToNodeIds.
array<ExpandedNodeId> targetIds(BrowsePathResult const& result) {
    array<ExpandedNodeId> ids(result.targets.size);
    for (std::size_t i = 0; i < result.targets.size; ++i) ids[i] = result.targets[i].targetId;
    return ids;
}

}  // namespace

// The read runs on the calling thread before the handle is returned. A bad status stays inside the
// DataValue, so the handle reports a success and the caller must look at the status, unlike with
// tryRead.
AsyncResult<DataValue> Server::readAsync(ReadValueId const& item, TimestampsToReturn timestamps, unsigned int) {
    Impl& impl = requireImpl();
    UA_DataValue raw = UA_Server_read(impl.native, reinterpret_cast<UA_ReadValueId const*>(&item),
                                      static_cast<UA_TimestampsToReturn>(timestamps));
    return completed<DataValue>(adopt<DataValue>(raw));
}

AsyncResult<void> Server::writeAsync(WriteValue const& item, unsigned int) {
    UA_StatusCode const status = UA_Server_write(requireImpl().native, reinterpret_cast<UA_WriteValue const*>(&item));
    // Any code other than plain Good is delivered as an Error through the handle and is not
    // thrown.
    if (status == UA_STATUSCODE_GOOD) return completed<void>(Result<void>());
    return completed<void>(Result<void>(Error(status, "", "", "")));
}

// Returns one page; a maxReferences of 0 sets no limit. If the result carries a continuation
// point, the caller must go on with browseNextPage until it is empty or release it there.
BrowseResult Server::browsePage(BrowseDescription const& description, unsigned int maxReferences) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    return checkedBrowseResult(
        UA_Server_browse(impl.native, maxReferences, reinterpret_cast<UA_BrowseDescription const*>(&description)),
        "Browse failed");
}

BrowseResult Server::browseNextPage(bool release, ByteString const& continuationPoint) {
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    // With release set, the stack frees the continuation point and returns no further references.
    return checkedBrowseResult(
        UA_Server_browseNext(impl.native, release, reinterpret_cast<UA_ByteString const*>(&continuationPoint)),
        "BrowseNext failed");
}

array<ExpandedNodeId> Server::browseRecursive(BrowseDescription const& description) {
    std::size_t size = 0;
    UA_ExpandedNodeId* found = nullptr;
    throwOnBad(UA_Server_browseRecursive(requireImpl().native,
                                         reinterpret_cast<UA_BrowseDescription const*>(&description), &size, &found),
               "browseRecursive failed");
    // Takes over the array the stack allocated, without copying the elements. A failed browse has
    // thrown before this point, so found is adopted only after a success.
    array<ExpandedNodeId> ids;
    ids.data = reinterpret_cast<ExpandedNodeId*>(found);
    ids.size = size;
    return ids;
}

// Visits references in both directions and of all types, page by page. The visitor gets the
// target, whether the reference is inverse, and the reference type. The guard inside browsePage is
// gone once a page is returned, so the visitor does not run under it.
void Server::forEachChildNode(NodeId const& node, std::function<StatusCode(NodeId, bool, NodeId)> visitor) {
    if (!visitor) throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "child-node callback is empty");
    BrowseDescription description;
    description.nodeId = node;
    description.browseDirection = UA_BROWSEDIRECTION_BOTH;
    description.includeSubtypes = true;
    // Asks only for the two optional fields the visitor needs; the target id is delivered in any
    // case.
    description.resultMask = UA_BROWSERESULTMASK_REFERENCETYPEID | UA_BROWSERESULTMASK_ISFORWARD;
    BrowseResult page = browsePage(description, 0);
    // An open continuation point is released however the visit ends.
    struct Release {
        Server& server;
        BrowseResult& page;
        ~Release() {
            // page is held by reference, so this sees the latest page. An empty point means that
            // the last page was reached and nothing is open.
            if (page.continuationPoint.length == 0) return;
            // This destructor may run while an exception is already on its way; a second one
            // escaping from it would end the process.
            try {
                server.browseNextPage(true, page.continuationPoint);
            } catch (...) {
                reportCaughtException("server_browse: Server::forEachChildNode");
            }
        }
    } release{*this, page};
    for (;;) {
        for (ReferenceDescription const& reference : page.references) {
            ExpandedNodeId const& target = reference.nodeId;
            // Targets on another server, or whose namespace is given only as a URI, cannot be
            // expressed by the plain NodeId the visitor receives.
            if (target.serverIndex != 0 || target.namespaceUri.length != 0) continue;
            StatusCode const answer = visitor(target.nodeId, !reference.isForward, reference.referenceTypeId);
            // A bad answer ends the whole visit, and Release then gives back an open continuation
            // point.
            if (answer.isBad()) throw StatusCodeException(answer, "child-node iteration aborted");
        }
        if (page.continuationPoint.length == 0) return;
        ByteString const next = page.continuationPoint;
        // If this throws, page has not been assigned yet and still holds the old point, which
        // Release then tries to give back.
        page = browseNextPage(false, next);
    }
}

BrowsePathResult Server::translateBrowsePathToNodeIds(BrowsePath const& path) {
    UA_BrowsePathResult raw =
        UA_Server_translateBrowsePathToNodeIds(requireImpl().native, reinterpret_cast<UA_BrowsePath const*>(&path));
    BrowsePathResult result = adopt<BrowsePathResult>(raw);
    throwOnBad(result.statusCode, "TranslateBrowsePath failed");
    return result;
}

array<BrowsePathResult> Server::translateBrowsePathToNodeIds(std::span<BrowsePath const> paths) {
    Impl& impl = requireImpl();
    std::uint32_t const limit = impl.config.nativeHandle()->maxNodesPerTranslateBrowsePathsToNodeIds;
    // The same two refusals as for batch reads, but thrown. With a limit of 10, 11 paths are
    // refused before any is translated.
    if (paths.empty()) throw StatusCodeException(UA_STATUSCODE_BADNOTHINGTODO, "TranslateBrowsePathsToNodeIds failed");
    if (limit != 0 && paths.size() > limit) {
        throw StatusCodeException(UA_STATUSCODE_BADTOOMANYOPERATIONS, "TranslateBrowsePathsToNodeIds failed");
    }
    array<BrowsePathResult> results(paths.size());
    ServerLockGuard guard(impl);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        UA_BrowsePathResult raw =
            UA_Server_translateBrowsePathToNodeIds(impl.native, reinterpret_cast<UA_BrowsePath const*>(&paths[i]));
        // The status of each path stays in its result and is not thrown, so one path without a
        // match does not lose the others.
        results[i] = adopt<BrowsePathResult>(raw);
    }
    return results;
}

// The other browsePath overloads end here after building a BrowsePath. A bad status throws in the
// translation, so an unresolved path does not come back as an empty array.
array<ExpandedNodeId> Server::browsePath(BrowsePath const& path) {
    return targetIds(translateBrowsePathToNodeIds(path));
}

array<ExpandedNodeId> Server::browsePath(NodeId const& start, std::span<QualifiedName const> names) {
    return browsePath(detail::hierarchicalBrowsePath(start, names));
}

array<ExpandedNodeId> Server::browsePath(NodeId const& start, std::initializer_list<QualifiedName> names) {
    // The span borrows the list's elements, which live until the caller's full expression ends and
    // so outlast this call.
    return browsePath(start, std::span<QualifiedName const>(names.begin(), names.size()));
}

array<ExpandedNodeId> Server::browsePath(String const& text) { return browsePath(detail::parseBrowsePathText(text)); }

AsyncResult<array<ExpandedNodeId>> Server::browsePathAsync(BrowsePath const& path) {
    try {
        return completed<array<ExpandedNodeId>>(browsePath(path));
    } catch (StatusCodeException const& e) {
        return completed<array<ExpandedNodeId>>(Result<array<ExpandedNodeId>>(e));
    }
}

AsyncResult<array<ExpandedNodeId>> Server::browsePathAsync(NodeId const& start, std::span<QualifiedName const> names) {
    return browsePathAsync(detail::hierarchicalBrowsePath(start, names));
}

AsyncResult<array<ExpandedNodeId>> Server::browsePathAsync(String const& text) {
    // The text is parsed before the other overload enters its try block, so an exception from the
    // parser reaches the caller directly and not through the handle.
    return browsePathAsync(detail::parseBrowsePathText(text));
}

BrowsePathResult Server::browseSimplifiedBrowsePath(NodeId const& origin, std::span<QualifiedName const> names) {
    UA_BrowsePathResult raw = UA_Server_browseSimplifiedBrowsePath(
        requireImpl().native, asNative(origin), names.size(), reinterpret_cast<UA_QualifiedName const*>(names.data()));
    BrowsePathResult result = adopt<BrowsePathResult>(raw);
    throwOnBad(result.statusCode, "browseSimplifiedBrowsePath failed");
    return result;
}

}  // namespace xq
