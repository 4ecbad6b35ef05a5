/*
 * Gives node code the same set of operations over two kinds of owner, Client and Server. Most of
 * them forward directly; the rest absorb differences between the two interfaces, such as the extra
 * argument of the server's asynchronous read, write and call. childrenQuery and
 * typeDefinitionBrowse fix which references count as children or as a type, so both owners follow
 * the same ones. Walking children differs most: the client iterates a cursor, while the server
 * follows continuation points page by page and has to release one left open.
 */
#include "nodes/node_owner_ops.hpp"

#include "xq/client/attribute_service.hpp"
#include "xq/client/browse_cursor.hpp"
#include "xq/client/browse_path.hpp"
#include "xq/client/method_call.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

namespace xq::detail {
namespace {

// Limits one page, not the whole walk: a node with 150 children needs at least three pages.
constexpr std::uint32_t kChildrenPerPage = 64;

// Separates type nodes from instances for typeDefinitionBrowse, which follows a different
// reference in the opposite direction for each group.
bool isTypeClass(NodeClass nodeClass) {
    switch (nodeClass) {
        case NodeClass::ObjectType:
        case NodeClass::VariableType:
        case NodeClass::ReferenceType:
        case NodeClass::DataType: return true;
        default: return false;
    }
}

// Including subtypes of HierarchicalReferences makes Organizes, HasComponent and HasProperty all
// count. A node class mask of 0 filters nothing out, and the full result mask fills in every field
// the visitor may read. A child linked by two hierarchical references is listed once for each.
BrowseQuery childrenQuery(NodeId const& node) {
    BrowseQuery query;
    query.nodeId = node;
    query.browseDirection = UA_BROWSEDIRECTION_FORWARD;
    query.referenceTypeId = NodeId(NodeId::Namespace0::HierarchicalReferences);
    query.includeSubtypes = true;
    query.nodeClassMask = 0;
    query.resultMask = UA_BROWSERESULTMASK_ALL;
    return query;
}

}  // namespace

// An instance names its type through a forward HasTypeDefinition reference. A type node has none,
// so its supertype is looked up instead; HasSubtype points from parent to child, hence the inverse
// direction. The Objects folder, an Object, thus yields FolderType, while FolderType, an
// ObjectType, yields BaseObjectType.
BrowseDescription typeDefinitionBrowse(NodeId const& node, NodeClass nodeClass) {
    BrowseDescription description;
    description.nodeId = node;
    bool const type = isTypeClass(nodeClass);
    description.browseDirection = type ? UA_BROWSEDIRECTION_INVERSE : UA_BROWSEDIRECTION_FORWARD;
    description.referenceTypeId = NodeId(type ? NodeId::Namespace0::HasSubtype : NodeId::Namespace0::HasTypeDefinition);
    description.includeSubtypes = false;
    description.nodeClassMask = 0;
    description.resultMask = UA_BROWSERESULTMASK_ALL;
    return description;
}

// --- Client ------------------------------------------------------------------------------------

Result<DataValue, Error> NodeOwnerOps<Client>::tryRead(Client& owner, ReadValueId const& item,
                                                       TimestampsToReturn timestamps) {
    return owner.tryRead(item, timestamps);
}

DataValue NodeOwnerOps<Client>::read(Client& owner, ReadValueId const& item, TimestampsToReturn timestamps) {
    return owner.read(item, timestamps);
}

AsyncResult<DataValue, Error> NodeOwnerOps<Client>::readAsync(Client& owner, ReadValueId const& item,
                                                              TimestampsToReturn timestamps) {
    return owner.readAsync(item, timestamps);
}

Result<void, Error> NodeOwnerOps<Client>::tryWrite(Client& owner, WriteValue const& item) {
    return owner.tryWrite(item);
}

void NodeOwnerOps<Client>::write(Client& owner, WriteValue const& item) { owner.write(item); }

AsyncResult<void, Error> NodeOwnerOps<Client>::writeAsync(Client& owner, WriteValue const& item) {
    return owner.writeAsync(item);
}

CallResult NodeOwnerOps<Client>::call(Client& owner, NodeId const& object, NodeId const& method,
                                      std::span<Variant const> inputs) {
    return owner.call(object, method, inputs);
}

AsyncResult<CallResult, Error> NodeOwnerOps<Client>::callAsync(Client& owner, NodeId const& object,
                                                               NodeId const& method, std::span<Variant const> inputs) {
    return owner.callAsync(object, method, inputs);
}

// Returns the complete BrowsePathResult, including the status code the caller has to check,
// whereas browsePath returns target ids alone.
BrowsePathResult NodeOwnerOps<Client>::translate(Client& owner, BrowsePath const& path) {
    return owner.translateBrowsePathToNodeIds(path);
}

array<ExpandedNodeId> NodeOwnerOps<Client>::browsePath(Client& owner, BrowsePath const& path) {
    return owner.browsePath(path);
}

array<ExpandedNodeId> NodeOwnerOps<Client>::browsePath(Client& owner, NodeId const& start,
                                                       std::span<QualifiedName const> names) {
    return owner.browsePath(start, names);
}

AsyncResult<array<ExpandedNodeId>, Error> NodeOwnerOps<Client>::browsePathAsync(Client& owner, BrowsePath const& path) {
    return owner.browsePathAsync(path);
}

AsyncResult<array<ExpandedNodeId>, Error> NodeOwnerOps<Client>::browsePathAsync(Client& owner, NodeId const& start,
                                                                                std::span<QualifiedName const> names) {
    return owner.browsePathAsync(start, names);
}

void NodeOwnerOps<Client>::forEachChild(Client& owner, NodeId const& node,
                                        std::function<void(ReferenceDescription const&)> const& visit) {
    BrowseOptions options;
    options.maxReferencesPerNode = kChildrenPerPage;
    BrowseCursor cursor = owner.browse(childrenQuery(node), options);
    // The cursor presents the children as one range, so no continuation point shows up here. An
    // exception from `visit` ends the walk and destroys the cursor.
    for (ReferenceDescription const& reference : cursor) visit(reference);
}

NodeId NodeOwnerOps<Client>::typeDefinition(Client& owner, NodeId const& node, NodeClass nodeClass) {
    BrowseDescription const description = typeDefinitionBrowse(node, nodeClass);
    // Client browsing takes a BrowseQuery, so the shared description is carried over field by
    // field. The last three settings are written out again rather than copied; a change to them in
    // typeDefinitionBrowse must be repeated here.
    BrowseQuery query;
    query.nodeId = description.nodeId;
    query.browseDirection = description.browseDirection;
    query.referenceTypeId = description.referenceTypeId;
    query.includeSubtypes = false;
    query.nodeClassMask = 0;
    query.resultMask = UA_BROWSERESULTMASK_ALL;
    BrowseCursor cursor = owner.browse(query, BrowseOptions{});
    auto first = cursor.begin();
    // An empty range is a normal outcome for a node without the wanted reference, for example
    // BaseObjectType, which has no supertype. It has to be ruled out before `first` is
    // dereferenced.
    if (first == cursor.end()) throw StatusCodeException(UA_STATUSCODE_BADNOTFOUND, "Node type was not found");
    // The return value keeps only the NodeId part of the expanded id. Without this test, a type on
    // another server would come back as if it were a local node.
    if (!first->nodeId.isLocal()) throw StatusCodeException(UA_STATUSCODE_BADSERVERINDEXINVALID, "Node type is remote");
    return first->nodeId.nodeId;
}

// --- Server ------------------------------------------------------------------------------------

Result<DataValue, Error> NodeOwnerOps<Server>::tryRead(Server& owner, ReadValueId const& item,
                                                       TimestampsToReturn timestamps) {
    return owner.tryRead(item, timestamps);
}

DataValue NodeOwnerOps<Server>::read(Server& owner, ReadValueId const& item, TimestampsToReturn timestamps) {
    return owner.read(item, timestamps);
}

AsyncResult<DataValue, Error> NodeOwnerOps<Server>::readAsync(Server& owner, ReadValueId const& item,
                                                              TimestampsToReturn timestamps) {
    return owner.readAsync(item, timestamps, 0);
}

Result<void, Error> NodeOwnerOps<Server>::tryWrite(Server& owner, WriteValue const& item) {
    return owner.tryWrite(item);
}

void NodeOwnerOps<Server>::write(Server& owner, WriteValue const& item) { owner.write(item); }

AsyncResult<void, Error> NodeOwnerOps<Server>::writeAsync(Server& owner, WriteValue const& item) {
    return owner.writeAsync(item, 0);
}

CallResult NodeOwnerOps<Server>::call(Server& owner, NodeId const& object, NodeId const& method,
                                      std::span<Variant const> inputs) {
    return owner.call(object, method, inputs);
}

AsyncResult<CallResult, Error> NodeOwnerOps<Server>::callAsync(Server& owner, NodeId const& object,
                                                               NodeId const& method, std::span<Variant const> inputs) {
    // The server's asynchronous call takes a single request record, so both ids and the input
    // arguments are gathered into one.
    CallMethodRequest request;
    request.objectId = object;
    request.methodId = method;
    request.inputArguments = array<Variant>(inputs);
    return owner.callAsync(request, 0);
}

BrowsePathResult NodeOwnerOps<Server>::translate(Server& owner, BrowsePath const& path) {
    return owner.translateBrowsePathToNodeIds(path);
}

array<ExpandedNodeId> NodeOwnerOps<Server>::browsePath(Server& owner, BrowsePath const& path) {
    return owner.browsePath(path);
}

array<ExpandedNodeId> NodeOwnerOps<Server>::browsePath(Server& owner, NodeId const& start,
                                                       std::span<QualifiedName const> names) {
    return owner.browsePath(start, names);
}

AsyncResult<array<ExpandedNodeId>, Error> NodeOwnerOps<Server>::browsePathAsync(Server& owner, BrowsePath const& path) {
    return owner.browsePathAsync(path);
}

AsyncResult<array<ExpandedNodeId>, Error> NodeOwnerOps<Server>::browsePathAsync(Server& owner, NodeId const& start,
                                                                                std::span<QualifiedName const> names) {
    return owner.browsePathAsync(start, names);
}

void NodeOwnerOps<Server>::forEachChild(Server& owner, NodeId const& node,
                                        std::function<void(ReferenceDescription const&)> const& visit) {
    BrowseQuery const query = childrenQuery(node);
    // Fetched before the guard below exists: if this first browse throws, there is no continuation
    // point to release.
    BrowseResult page = owner.browsePage(query.toDescription(), kChildrenPerPage);
    // A continuation point still open when the walk stops early is released.
    struct Release {
        Server& server;
        // Held by reference so that the destructor sees the page that is current on exit, not the
        // first one.
        BrowseResult& page;
        ~Release() {
            // A completed walk ends on a page with an empty continuation point, so nothing is
            // sent. A point remains only when `visit` or the fetch of the next page throws.
            if (page.continuationPoint.length == 0) return;
            // Destructors are noexcept by default, so an exception escaping here would terminate
            // the program. It is reported instead, and the exception that ended the walk carries
            // on to the caller.
            try {
                (void)server.browseNextPage(true, page.continuationPoint);
            } catch (...) {
                reportCaughtException("node_owner_ops: typeDefinitionBrowse");
            }
        }
    } release{owner, page};
    for (;;) {
        // With 150 children and full pages, the passes visit 64, 64 and 22 references, and the
        // third page, having no continuation point, ends the loop. A node without children returns
        // on the first pass.
        for (ReferenceDescription const& reference : page.references) visit(reference);
        if (page.continuationPoint.length == 0) return;
        // Kept in its own variable because the next statement overwrites the page that holds it.
        // That assignment also replaces the references just visited, so a visitor must not keep a
        // pointer to one.
        ByteString const next = page.continuationPoint;
        page = owner.browseNextPage(false, next);
    }
}

NodeId NodeOwnerOps<Server>::typeDefinition(Server& owner, NodeId const& node, NodeClass nodeClass) {
    // The installed stack has no node-type lookup of its own: the same two references, browsed
    // in the server's node store.
    BrowseResult found;
    try {
        // One reference is enough, since only the first is used.
        found = owner.browsePage(typeDefinitionBrowse(node, nodeClass), 1);
    } catch (StatusCodeException const& failure) {
        // Keeps the original status code but gives the failure a message about the type lookup.
        // Other exception types pass through unchanged.
        throw StatusCodeException(failure.code(), "Node type lookup failed");
    }
    // When more than one reference matches, the limit of 1 leaves a continuation point open.
    // Passing true releases it instead of fetching more. A failure here is only reported, because
    // the answer is already in `found`.
    if (found.continuationPoint.length != 0) {
        try {
            (void)owner.browseNextPage(true, found.continuationPoint);
        } catch (...) {
            reportCaughtException("node_owner_ops: typeDefinitionBrowse");
        }
    }
    // No match gives the same status code as the client version, though with a different message,
    // so callers should compare the code.
    if (found.references.empty()) throw StatusCodeException(UA_STATUSCODE_BADNOTFOUND, "Node type lookup failed");
    return found.references[0].nodeId.nodeId;
}

}  // namespace xq::detail
