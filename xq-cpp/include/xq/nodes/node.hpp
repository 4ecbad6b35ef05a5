#pragma once
// xq::Node<T>: a safe handle to one node of an owner's address space (T is xq::Client, whose
// connected server holds the node, or xq::Server, which holds it itself). It reads and writes
// the node's attributes, navigates by browse names and calls methods:
//
//   xq::Node<xq::Client> objects = xq::node(client, xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder));
//   xq::Node<xq::Client> pump = objects[xq::QualifiedName(2, "Pump")];
//   double speed = *pump[xq::QualifiedName(2, "Speed")].value().scalarData<double>();
//   xq::CallResult started = pump[xq::QualifiedName(2, "Start")]();   // called on `pump`
//
// Ownership: a Node never owns its owner and never dangles. Every Node of one owner shares a
// small owner context (node_owner_registry.hpp). When the owner object is moved, its Nodes
// follow it to the new object; when it is destroyed (or assigned over), every operation of
// those Nodes that needs the owner throws BadShutdown "Node owner no longer exists". nodeId(),
// expandedNodeId(), isLocal(), copying and destruction always work.
//
// What a Node knows: its ExpandedNodeId, the node class and browse name once read or learned
// from a browse (a cache of this one object, not shared with copies), and, for a Node found by
// a lookup, how to find the object its method is called on.
//
// Failures: synchronous operations throw xq::StatusCodeException (or std::bad_cast for an
// attribute value of the wrong type or shape). A Node whose id names another server (namespace
// URI or server index set) throws BadServerIndexInvalid for everything that sends a request.
// Asynchronous operations throw their checks from the call and deliver the rest in the
// xq::AsyncResult. On a client, a check that needs a request (the node class of a handle that
// does not know it, the object of a method reached by a path) is itself sent asynchronously,
// so the asynchronous forms never block the client's event loop; its failure then arrives in
// the xq::AsyncResult.
//
// Threads: one Node object must not be used from two threads at once (its cache is filled by
// const getters). Distinct Nodes, copies included, may be used on different threads as far as
// the owner allows. Moving or destroying an owner while another thread uses its Nodes is not
// supported; the registry only guarantees a clean failure after the owner is gone.

#include "xq/client/attribute_masks.hpp"
#include "xq/client/node_owner_registry.hpp"
#include "xq/nodes/attribute_id.hpp"
#include "xq/nodes/node_browse_metadata.hpp"
#include "xq/nodes/node_ref.hpp"
#include "xq/server/call_result.hpp"
#include "xq/types/array.hpp"
#include "xq/types/async_result.hpp"
#include "xq/types/browse_path_target.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/expanded_node_id.hpp"
#include "xq/types/localized_text.hpp"
#include "xq/types/optional.hpp"
#include "xq/types/qualified_name.hpp"
#include "xq/types/relative_path.hpp"
#include "xq/types/result.hpp"
#include "xq/types/role_permission_type.hpp"
#include "xq/types/string.hpp"
#include "xq/types/structure_definition.hpp"
#include "xq/types/variant.hpp"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace xq {

template <typename T>
class Node {
public:
    // The owner binding that every Node of one owner shares (through its context).
    class Impl {
    public:
        // Joins the owner's context (creating it when the owner has none alive).
        explicit Impl(T& owner);
        // The owner now; BadShutdown "Node owner no longer exists" once it is gone.
        [[nodiscard]] T& owner() const;

        std::shared_ptr<detail::NodeOwnerContext<T>> context;
    };

    // How a method handle reached by a path of two or more elements finds its object: the
    // node one step before the method on `path`, resolved from `start`.
    struct MethodContextLookup {
        ExpandedNodeId start;
        RelativePath path;
    };

    // Both constructors throw std::invalid_argument "Node requires an owner" for a null
    // `impl` and BadShutdown when the owner is already gone.
    Node(std::shared_ptr<Impl> impl, ExpandedNodeId const& id, NodeBrowseMetadata metadata,
         optional<ExpandedNodeId> objectContext);
    Node(std::shared_ptr<Impl> impl, BrowsePathTarget const& target, optional<QualifiedName> const& browseName,
         optional<ExpandedNodeId> objectContext, std::shared_ptr<MethodContextLookup const> methodContextLookup);

    // Copies share the owner binding and the method lookup, and own their cache.
    Node(Node const& other);
    Node& operator=(Node const& other);
    // A moved-from Node may only be destroyed or assigned to.
    Node(Node&& other) noexcept;
    Node& operator=(Node&& other) noexcept;
    ~Node();

    [[nodiscard]] NodeId const& nodeId() const noexcept { return id_.nodeId; }
    [[nodiscard]] ExpandedNodeId const& expandedNodeId() const noexcept { return id_; }
    [[nodiscard]] bool isLocal() const noexcept { return id_.isLocal(); }

    // The single Node of a lookup: BadNoMatch "Node lookup returned no match" for none,
    // BadTooManyMatches "Node lookup returned multiple matches" for several.
    static Node requireOne(std::vector<Node> nodes);

    // --- Attribute reads: one Read each, without timestamps; the node class is checked first.
    // nodeClass and browseName answer from the cache when it holds a value.
    [[nodiscard]] NodeClass nodeClass() const;
    [[nodiscard]] QualifiedName browseName() const;
    [[nodiscard]] LocalizedText displayName() const;
    [[nodiscard]] LocalizedText description() const;
    [[nodiscard]] AttributeWriteMask writeMask() const;
    [[nodiscard]] AttributeWriteMask userWriteMask() const;
    [[nodiscard]] std::uint16_t accessRestrictions() const;
    [[nodiscard]] array<RolePermissionType> rolePermissions() const;
    [[nodiscard]] array<RolePermissionType> userRolePermissions() const;
    // The type definition of an Object or Variable, the supertype of a type node.
    [[nodiscard]] NodeId typeDefinition() const;
    [[nodiscard]] DataValue dataValue() const;
    [[nodiscard]] NodeId dataType() const;
    [[nodiscard]] ValueRank valueRank() const;
    [[nodiscard]] array<std::uint32_t> arrayDimensions() const;
    [[nodiscard]] AccessLevelMask accessLevel() const;
    [[nodiscard]] AccessLevelMask userAccessLevel() const;
    [[nodiscard]] double minimumSamplingInterval() const;
    [[nodiscard]] bool historizing() const;
    [[nodiscard]] std::uint32_t accessLevelEx() const;
    [[nodiscard]] bool isAbstract() const;
    [[nodiscard]] bool symmetric() const;
    [[nodiscard]] LocalizedText inverseName() const;
    [[nodiscard]] bool containsNoLoops() const;
    [[nodiscard]] std::uint8_t eventNotifier() const;
    [[nodiscard]] bool executable() const;
    [[nodiscard]] bool userExecutable() const;
    [[nodiscard]] Variant dataTypeDefinition() const;
    [[nodiscard]] StructureDefinition structureDefinition() const;

    // The Value of a Variable or VariableType. Locality and class failures are returned.
    Result<Variant, Error> tryValue() const;
    Variant value() const;
    // A Bad status becomes the Error (code only); the DataValue otherwise arrives whole.
    AsyncResult<DataValue, Error> readAsync(AttributeId attribute) const;
    // BadNoData when the Value comes back without value.
    AsyncResult<Variant, Error> valueAsync() const;

    // --- Attribute writes: the value alone, no status or timestamps; the class is checked.
    void browseName(QualifiedName const& value) const;
    void displayName(LocalizedText const& value) const;
    void description(LocalizedText const& value) const;
    void writeMask(AttributeWriteMask value) const;
    void userWriteMask(AttributeWriteMask value) const;
    void isAbstract(bool value) const;
    void symmetric(bool value) const;
    void inverseName(LocalizedText const& value) const;
    void containsNoLoops(bool value) const;
    void eventNotifier(std::uint8_t value) const;
    void dataType(NodeId const& value) const;
    void valueRank(ValueRank value) const;
    void arrayDimensions(std::span<unsigned int const> value) const;
    void accessLevel(AccessLevelMask value) const;
    void userAccessLevel(AccessLevelMask value) const;
    void minimumSamplingInterval(double value) const;
    void historizing(bool value) const;
    void executable(bool value) const;
    void userExecutable(bool value) const;
    void rolePermissions(std::span<RolePermissionType const> value) const;
    void accessRestrictions(std::uint16_t value) const;
    void accessLevelEx(std::uint32_t value) const;

    // The DataValue is written whole (status and timestamps as the caller set them).
    void dataValue(DataValue const& value) const;
    Result<void, Error> tryValue(Variant const& value) const;
    void value(Variant const& value) const;
    AsyncResult<void, Error> writeAsync(AttributeId attribute, DataValue const& value) const;
    AsyncResult<void, Error> valueAsync(Variant const& value) const;

    // --- Paths from this node ----------------------------------------------------------------
    // Names follow forward hierarchical references (subtypes included); the text is a relative
    // path in the stack's text form ("/2:Pump.2:Speed"), read from this node.
    array<ExpandedNodeId> browsePath(QualifiedName const& name) const;
    array<ExpandedNodeId> browsePath(std::span<QualifiedName const> names) const;
    array<ExpandedNodeId> browsePath(std::initializer_list<QualifiedName> names) const;
    array<ExpandedNodeId> browsePath(RelativePath const& path) const;
    array<ExpandedNodeId> browsePath(String const& text) const;
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(QualifiedName const& name) const;
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(std::span<QualifiedName const> names) const;
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(std::initializer_list<QualifiedName> names) const;
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(RelativePath const& path) const;
    AsyncResult<array<ExpandedNodeId>, Error> browsePathAsync(String const& text) const;
    // Every node reached (a name: every hierarchical child with exactly that browse name).
    std::vector<Node> resolveAll(QualifiedName const& name) const;
    std::vector<Node> resolveAll(RelativePath const& path) const;
    // The one node reached (see requireOne).
    Node operator[](QualifiedName const& name) const;
    Node operator[](RelativePath const& path) const;
    AsyncResult<Node, Error> atAsync(QualifiedName const& name) const;
    AsyncResult<Node, Error> atAsync(RelativePath const& path) const;

    // --- Method calls (this handle is the method) --------------------------------------------
    // Without an object, the object is the node this handle was found under (a name or a
    // one-element path), or the node one step before it on the path it was reached by.
    // A method's own Bad status is in the CallResult, not thrown.
    CallResult invoke(Node const& object, std::span<Variant const> inputs) const;
    CallResult invoke(std::span<Variant const> inputs) const;
    CallResult operator()() const;
    CallResult operator()(std::span<Variant const> inputs) const;
    CallResult operator()(std::initializer_list<Variant> inputs) const;
    CallResult operator()(Node const& object) const;
    CallResult operator()(Node const& object, std::span<Variant const> inputs) const;
    CallResult operator()(Node const& object, std::initializer_list<Variant> inputs) const;
    AsyncResult<CallResult, Error> dispatchCallAsync(Node const& object, std::span<Variant const> inputs) const;
    AsyncResult<CallResult, Error> dispatchCallAsync(std::span<Variant const> inputs) const;
    AsyncResult<CallResult, Error> callAsync() const;
    AsyncResult<CallResult, Error> callAsync(std::span<Variant const> inputs) const;
    AsyncResult<CallResult, Error> callAsync(std::initializer_list<Variant> inputs) const;
    AsyncResult<CallResult, Error> callAsync(Node const& object) const;
    AsyncResult<CallResult, Error> callAsync(Node const& object, std::span<Variant const> inputs) const;
    AsyncResult<CallResult, Error> callAsync(Node const& object, std::initializer_list<Variant> inputs) const;

    // For the SDK's own routines: the binding and the lookup context.
    [[nodiscard]] std::shared_ptr<Impl> const& impl() const noexcept { return impl_; }
    [[nodiscard]] NodeBrowseMetadata const& metadata() const noexcept { return metadata_; }
    [[nodiscard]] optional<ExpandedNodeId> const& objectContext() const noexcept { return objectContext_; }
    [[nodiscard]] std::shared_ptr<MethodContextLookup const> const& methodContextLookup() const noexcept {
        return methodContextLookup_;
    }

private:
    std::shared_ptr<Impl> impl_;
    ExpandedNodeId id_;
    mutable NodeBrowseMetadata metadata_;
    optional<ExpandedNodeId> objectContext_;
    std::shared_ptr<MethodContextLookup const> methodContextLookup_;
};

// New Nodes of `owner` (each with a fresh binding to the owner's shared context).
Node<Client> node(Client& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata = {});
Node<Client> node(Client& owner, NodeId const& id, NodeBrowseMetadata metadata = {});
Node<Client> node(Client& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName);
Node<Server> node(Server& owner, ExpandedNodeId const& id, NodeBrowseMetadata metadata = {});
Node<Server> node(Server& owner, NodeId const& id, NodeBrowseMetadata metadata = {});
Node<Server> node(Server& owner, BrowsePathTarget const& target, optional<QualifiedName> const& browseName);

extern template class Node<Client>;
extern template class Node<Server>;

}  // namespace xq
