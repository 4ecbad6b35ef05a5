// Node management: typed and raw adds, node settings and node-type lifecycles.

#include "server/server_impl.hpp"

#include "xq/server/attribute_defaults.hpp"
#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <utility>

namespace xq {

namespace {

// One add for every node class: the completed record goes to the stack's generic add.
template <typename A>
UA_StatusCode addTyped(UA_Server* server, UA_NodeClass nodeClass, NodeId const& parent, NodeId const& referenceType,
                       QualifiedName const& browseName, A const& completed, NodeId const& typeDefinition,
                       NodeId const& requestedId, NodeId& out) {
    // The record is passed through a generic pointer, and the type descriptor chosen from A tells
    // the stack what it really is, so the two must always match. A null requested id lets the
    // stack choose one; the id finally used is written straight into out. No node context is set.
    return __UA_Server_addNode(server, nodeClass, &asNative(requestedId), &asNative(parent), &asNative(referenceType),
                               asNative(browseName), &asNative(typeDefinition),
                               reinterpret_cast<UA_NodeAttributes const*>(&completed), UATypeInfo<A>::uaType, nullptr,
                               reinterpret_cast<UA_NodeId*>(&out));
}

// Stands in for the type definition of node classes that have none. addTyped takes references, so
// a lasting object is needed; the local static is built once, on first use, and is safe to share
// between threads because it is constant.
NodeId const& nullNodeId() {
    static NodeId const null;
    return null;
}

}  // namespace

// Non-throwing form for a refusal by the stack: the status comes back inside an Error together
// with the parent's id, so the caller can see where the add failed.
Result<NodeId> Server::tryAddVariable(NodeId const& parent, NodeId const& referenceType,
                                      QualifiedName const& browseName, VariableAttributes const& attributes,
                                      NodeId const& typeDefinition, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    // Kept in a named local because the stack reads the record through a pointer during the add.
    VariableAttributes const completed = server_detail::completeVariableAttributes(attributes, browseName);
    NodeId out;
    UA_StatusCode const status = addTyped(impl.native, UA_NODECLASS_VARIABLE, parent, referenceType, browseName,
                                          completed, typeDefinition, requestedId, out);
    // Only a bad status counts as failure; an uncertain one still returns the new id.
    if (StatusCode(status).isBad()) {
        return Error(status, "Variable creation failed", "AddVariable", parent.toString().toStdString());
    }
    return out;
}

NodeId Server::addVariable(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                           VariableAttributes const& attributes, NodeId const& typeDefinition,
                           NodeId const& requestedId) {
    // Shares the whole path with tryAddVariable, so both forms complete the attributes alike; an
    // error surfaces through value().
    return tryAddVariable(parent, referenceType, browseName, attributes, typeDefinition, requestedId).value();
}

// Passes a type definition like the variable and object adds, unlike the other type classes, which
// send a null id.
NodeId Server::addVariableType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                               VariableTypeAttributes const& attributes, NodeId const& typeDefinition,
                               NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    // The completed record is a temporary that lives until the end of this full expression, which
    // covers the stack's use of it. The same holds for the adds that follow.
    throwOnBad(addTyped(impl.native, UA_NODECLASS_VARIABLETYPE, parent, referenceType, browseName,
                        server_detail::completeVariableTypeAttributes(attributes, browseName), typeDefinition,
                        requestedId, out),
               "AddVariableTypeNode failed");
    return out;
}

// A bad status is thrown before out is returned, so a caller never receives an id for an object
// the stack refused.
NodeId Server::addObject(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                         ObjectAttributes const& attributes, NodeId const& typeDefinition, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(addTyped(impl.native, UA_NODECLASS_OBJECT, parent, referenceType, browseName,
                        server_detail::completeObjectAttributes(attributes, browseName), typeDefinition, requestedId,
                        out),
               "AddObjectNode failed");
    return out;
}

// An object type is not an instance of anything, so there is no type definition parameter and the
// null id is sent in its place.
NodeId Server::addObjectType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                             ObjectTypeAttributes const& attributes, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(addTyped(impl.native, UA_NODECLASS_OBJECTTYPE, parent, referenceType, browseName,
                        server_detail::completeObjectTypeAttributes(attributes, browseName), nullNodeId(), requestedId,
                        out),
               "AddObjectTypeNode failed");
    return out;
}

// Views have no type definition either; apart from the node class and the record type the path
// equals that of addObjectType.
NodeId Server::addView(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                       ViewAttributes const& attributes, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(addTyped(impl.native, UA_NODECLASS_VIEW, parent, referenceType, browseName,
                        server_detail::completeViewAttributes(attributes, browseName), nullNodeId(), requestedId, out),
               "AddViewNode failed");
    return out;
}

NodeId Server::addReferenceType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                                ReferenceTypeAttributes const& attributes, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(addTyped(impl.native, UA_NODECLASS_REFERENCETYPE, parent, referenceType, browseName,
                        server_detail::completeReferenceTypeAttributes(attributes, browseName), nullNodeId(),
                        requestedId, out),
               "AddReferenceTypeNode failed");
    return out;
}

// Adds just the node that represents the data type in the address space; nothing here registers a
// type description for encoding values.
NodeId Server::addDataType(NodeId const& parent, NodeId const& referenceType, QualifiedName const& browseName,
                           DataTypeAttributes const& attributes, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(addTyped(impl.native, UA_NODECLASS_DATATYPE, parent, referenceType, browseName,
                        server_detail::completeDataTypeAttributes(attributes, browseName), nullNodeId(), requestedId,
                        out),
               "AddDataTypeNode failed");
    return out;
}

// First half of a two-step add: the node exists afterwards but is not finished, so the caller can
// attach children or references before addNodeRawFinish. The attributes are passed as given,
// without the completion the typed adds perform, and attributesType must describe exactly what the
// pointer refers to.
NodeId Server::addNodeRawBegin(NodeClass nodeClass, NodeId const& parent, NodeId const& referenceType,
                               QualifiedName const& browseName, NodeId const& typeDefinition, void const* attributes,
                               UA_DataType const& attributesType, void* nodeContext, NodeId const& requestedId) {
    Impl& impl = requireImpl();
    NodeId out;
    throwOnBad(UA_Server_addNode_begin(impl.native, static_cast<UA_NodeClass>(nodeClass), asNative(requestedId),
                                       asNative(parent), asNative(referenceType), asNative(browseName),
                                       asNative(typeDefinition), attributes, &attributesType, nodeContext,
                                       reinterpret_cast<UA_NodeId*>(&out)),
               "addNodeRawBegin failed");
    return out;
}

// Second half of the raw add, to be called with the id that addNodeRawBegin returned. The stack
// runs the constructors here, so a lifecycle set with setNodeTypeLifecycle may call user code
// before this returns.
void Server::addNodeRawFinish(NodeId const& node) {
    throwOnBad(UA_Server_addNode_finish(requireImpl().native, asNative(node)), "addNodeRawFinish failed");
}

// Hands out the pointer stored with the node as it is. Ownership does not change, and the caller
// must know the real type behind it.
void* Server::nodeContext(NodeId const& node) {
    void* context = nullptr;
    throwOnBad(UA_Server_getNodeContext(requireImpl().native, asNative(node), &context), "nodeContext failed");
    return context;
}

// The earlier pointer is overwritten without being freed or returned. A caller that owns it must
// fetch it with nodeContext first.
void Server::setNodeContext(NodeId const& node, void* context) {
    throwOnBad(UA_Server_setNodeContext(requireImpl().native, asNative(node), context), "setNodeContext failed");
}

void Server::setVariableNodeDynamic(NodeId const& node, bool dynamic) {
    throwOnBad(UA_Server_setVariableNodeDynamic(requireImpl().native, asNative(node), dynamic),
               "setVariableNodeDynamic failed");
}

// With isForward false the reference is read from the other end: source A and target B then
// describe a reference that leads from B to A. The target is only viewed through the cast, not
// copied here.
void Server::addReference(NodeId const& source, NodeId const& referenceType, ExpandedNodeId const& target,
                          bool isForward) {
    throwOnBad(UA_Server_addReference(requireImpl().native, asNative(source), asNative(referenceType),
                                      *reinterpret_cast<UA_ExpandedNodeId const*>(&target), isForward),
               "addReference failed");
}

void Server::setVariableNodeValueSource(NodeId const& node, ValueSource read) {
    // Refused up front because the trampoline calls the source it finds without testing whether it
    // is empty.
    if (!read) throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "setVariableNodeValueSource failed");
    Impl& impl = requireImpl();
    // Covers both the table change and the stack call, so a read on another thread waits in the
    // trampoline until the source is either installed or rolled back.
    ServerLockGuard guard(impl);
    // Registered first, so that a read the stack makes while installing finds its source.
    ValueSource& slot = impl.valueSources[node];
    // The earlier source is kept until the stack has answered, so that a failure can put it back.
    // For a node without one, the slot was just created and previous is empty.
    ValueSource previous = std::exchange(slot, std::move(read));
    // Only a read function is supplied; the null second member means the data source takes no
    // writes. The same trampoline serves all nodes and finds the right source by node id.
    UA_DataSource const source{&Impl::valueSourceTrampoline, nullptr};
    UA_StatusCode const status = UA_Server_setVariableNode_dataSource(impl.native, asNative(node), source);
    // Undoes the registration: an earlier source returns to its slot, and a slot created by this
    // call is erased so that no empty source is left for the trampoline to find.
    if (StatusCode(status).isBad()) {
        if (previous)
            slot = std::move(previous);
        else
            impl.valueSources.erase(node);
    }
    // Thrown only after the rollback, so a caller that catches the exception finds the table as it
    // was before the call.
    throwOnBad(status, "setVariableNodeValueSource failed");
}

// Runs inside the stack's read; nothing may unwind into it.
UA_StatusCode Server::Impl::valueSourceTrampoline(UA_Server* server, UA_NodeId const*, void*, UA_NodeId const* nodeId,
                                                  void*, UA_Boolean includeSourceTimestamp,
                                                  UA_NumericRange const* range, UA_DataValue* value) noexcept {
    // The native pointer is all that links this call to the C++ server. If no Impl or owner
    // belongs to it, the read fails instead of running a source without a server.
    Impl* const impl = findImpl(server);
    if (impl == nullptr || impl->owner == nullptr || nodeId == nullptr || value == nullptr)
        return UA_STATUSCODE_BADINTERNALERROR;
    // Held while the user's source runs, so the table cannot be changed by another thread during
    // the read, and a slow source holds up others that need the lock.
    ServerLockGuard guard(*impl);
    try {
        auto const found = impl->valueSources.find(asNodeId(*nodeId));
        if (found == impl->valueSources.end()) return UA_STATUSCODE_BADINTERNALERROR;
        // A copy: the source may replace itself while it runs.
        ValueSource const read = found->second;
        // The range is passed on and not applied here, so a source asked for part of an array has
        // to cut it out itself. A null range means the whole value was requested.
        DataValue produced =
            read(*impl->owner, asNodeId(*nodeId), includeSourceTimestamp, reinterpret_cast<NumericRange const*>(range));
        // The stack hands an empty slot: the produced value moves in whole, and `produced` is
        // left empty so that its destructor frees nothing.
        UA_DataValue& moved = *reinterpret_cast<UA_DataValue*>(&produced);
        *value = moved;
        UA_DataValue_init(&moved);
        // Good says only that a value was produced. A status the source put inside the DataValue
        // travels with the value.
        return UA_STATUSCODE_GOOD;
    } catch (...) {
        reportCaughtException("server_nodes: Server::Impl::valueSourceTrampoline");
        // The exception is reported above, while the reading client sees just this code and value
        // is left untouched.
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// --- Node-type lifecycles ------------------------------------------------------------------

void Server::setNodeTypeLifecycle(NodeId const& typeId, NodeTypeLifecycle lifecycle) {
    // Rejected before anything is changed, so a lifecycle already set for the type stays in force.
    if (lifecycle.earlyConstructor) {
        throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "setNodeTypeLifecycle failed");
    }
    Impl& impl = requireImpl();
    ServerLockGuard guard(impl);
    // The functions live in a heap context of their own, because the stack's lifecycle struct
    // holds plain function pointers and cannot carry captures.
    auto context = std::make_unique<Impl::NodeTypeLifecycleContext>();
    context->constructor = std::move(lifecycle.constructor);
    context->destructor = std::move(lifecycle.destructor);
    UA_NodeTypeLifecycle native{};
    // A null pointer makes the stack skip the step. With only a destructor supplied, the
    // constructor stays null and nodes are created without entering the trampoline, which would
    // answer a missing constructor with an error.
    native.constructor = context->constructor ? &Impl::nodeTypeConstructorTrampoline : nullptr;
    native.destructor = context->destructor ? &Impl::nodeTypeDestructorTrampoline : nullptr;
    // Done before the table is touched: if the stack refuses, the throw frees the new context and
    // the earlier entry stays. The lock keeps trampolines on other threads from looking up the
    // type between the two steps.
    throwOnBad(UA_Server_setNodeTypeLifecycle(impl.native, asNative(typeId), native), "setNodeTypeLifecycle failed");
    std::unique_ptr<Impl::NodeTypeLifecycleContext>& slot = impl.nodeTypeLifecycles[typeId];
    // The swap puts the new context in place before the old one is taken apart, so destructors of
    // old captures that come back to the server find a complete entry.
    std::unique_ptr<Impl::NodeTypeLifecycleContext> previous = std::exchange(slot, std::move(context));
    // Empty when the type had no lifecycle before. Otherwise its functions are released here,
    // still under the lock; a trampoline that is running one of them works on its own copy.
    if (previous) {
        previous->earlyConstructor = nullptr;
        previous->destructor = nullptr;
        previous->constructor = nullptr;
    }
}

// Both trampolines run inside the stack's node additions and deletions. Copying the NodeIds or
// the function can throw, and so can the user's function: nothing may unwind into the stack, so
// the constructor answers BadInternalError and the destructor drops the failure.
UA_StatusCode Server::Impl::nodeTypeConstructorTrampoline(UA_Server* server, UA_NodeId const* sessionId,
                                                          void* sessionContext, UA_NodeId const* typeId,
                                                          void* typeContext, UA_NodeId const* nodeId,
                                                          void** nodeContext) noexcept {
    Impl* const impl = findImpl(server);
    // Only the server, the type and the node are required. The session id and the context pointers
    // may be null and are passed through.
    if (impl == nullptr || impl->owner == nullptr || typeId == nullptr || nodeId == nullptr) {
        return UA_STATUSCODE_BADINTERNALERROR;
    }
    ServerLockGuard guard(*impl);
    try {
        auto found = impl->nodeTypeLifecycles.find(asNodeId(*typeId));
        // The stack was told there is a constructor, so a missing one is an error here, and the
        // answer makes the node's creation fail.
        if (found == impl->nodeTypeLifecycles.end() || !found->second->constructor)
            return UA_STATUSCODE_BADINTERNALERROR;
        // Copied because the constructor may call setNodeTypeLifecycle for its own type, which
        // releases the stored function while it is running.
        NodeTypeLifecycle::Constructor constructor = found->second->constructor;
        // Owned copies instead of views, so the ids stay valid for the user's function even if it
        // changes or deletes the nodes they came from.
        NodeId const type(asNodeId(*typeId));
        NodeId const node(asNodeId(*nodeId));
        // A missing session id becomes a null NodeId, so the user's function receives a valid
        // reference in either case.
        NodeId const session = sessionId != nullptr ? NodeId(asNodeId(*sessionId)) : NodeId();
        // The user's status goes back to the stack unchanged, so a bad one rejects the node.
        // Through nodeContext the constructor can store a pointer with the node for the destructor
        // to use later.
        return constructor(*impl->owner, session, sessionContext, type, typeContext, node, nodeContext);
    } catch (...) {
        reportCaughtException("server_nodes: Server::Impl::nodeTypeConstructorTrampoline");
        return UA_STATUSCODE_BADINTERNALERROR;
    }
}

// Mirror of the constructor trampoline, but with no result to return: a missing server, id or
// entry ends the call quietly and the deletion goes on.
void Server::Impl::nodeTypeDestructorTrampoline(UA_Server* server, UA_NodeId const* sessionId, void* sessionContext,
                                                UA_NodeId const* typeId, void* typeContext, UA_NodeId const* nodeId,
                                                void** nodeContext) noexcept {
    Impl* const impl = findImpl(server);
    if (impl == nullptr || impl->owner == nullptr || typeId == nullptr || nodeId == nullptr) return;
    ServerLockGuard guard(*impl);
    try {
        auto found = impl->nodeTypeLifecycles.find(asNodeId(*typeId));
        if (found == impl->nodeTypeLifecycles.end() || !found->second->destructor) return;
        // Copied for the same reason as the constructor: the stored function may be replaced while
        // this one runs.
        NodeTypeLifecycle::Destructor destructor = found->second->destructor;
        NodeId const type(asNodeId(*typeId));
        NodeId const node(asNodeId(*nodeId));
        NodeId const session = sessionId != nullptr ? NodeId(asNodeId(*sessionId)) : NodeId();
        // The node's context is passed by address, so the destructor can free what the constructor
        // stored and set the pointer to null.
        destructor(*impl->owner, session, sessionContext, type, typeContext, node, nodeContext);
    } catch (...) {
        reportCaughtException("server_nodes: Server::Impl::nodeTypeDestructorTrampoline");
    }
}

}  // namespace xq
