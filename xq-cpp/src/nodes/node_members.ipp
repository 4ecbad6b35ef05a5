// The members of xq::Node<T> and xq::NodeRef<T>, written once for both owners against
// NodeOwnerOps<T>. Included by the two files that instantiate them (node_client.cpp,
// node_server.cpp); not a header of its own.

#include "nodes/chain_async.hpp"
#include "nodes/node_checks.hpp"
#include "nodes/node_owner_ops.hpp"

#include "xq/nodes/map_async.hpp"
#include "xq/nodes/node.hpp"
#include "xq/types/status_code_exception.hpp"

#include <open62541/util.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace xq {
namespace detail {
namespace {

template <typename T>
using Ops = NodeOwnerOps<T>;

ReadValueId readValueId(NodeId const& node, AttributeId attribute) {
    ReadValueId item;
    item.nodeId = node;
    item.attributeId = static_cast<std::uint32_t>(attribute);
    return item;
}

DataValue valueOnly(Variant const& value) {
    DataValue data;
    data.value = value;
    data.hasValue = true;
    return data;
}

WriteValue writeValueOf(NodeId const& node, AttributeId attribute, DataValue const& value) {
    WriteValue item;
    item.nodeId = node;
    item.attributeId = static_cast<std::uint32_t>(attribute);
    item.value = value;
    return item;
}

std::string targetText(NodeId const& node) { return node.toString().toStdString(); }

// The synchronous read of one attribute that the getters share.
template <typename T>
DataValue readAttribute(T& owner, NodeId const& node, AttributeId attribute) {
    DataValue read = Ops<T>::read(owner, readValueId(node, attribute), TimestampsToReturn::Neither);
    if (read.hasStatus && read.status.isBad()) throw StatusCodeException(read.status, "Node attribute read failed");
    if (!read.hasValue) throw StatusCodeException(UA_STATUSCODE_BADNODATA, "Node attribute has no value");
    return read;
}

template <typename T>
void writeAttribute(T& owner, NodeId const& node, AttributeId attribute, Variant const& value) {
    Ops<T>::write(owner, writeValueOf(node, attribute, valueOnly(value)));
}

void unwrap(Result<void, Error> const& result) {
    if (result.hasError()) throw StatusCodeException(result.error());
    if (!result.hasValue()) throw StatusCodeException(UA_STATUSCODE_BADINVALIDSTATE, "Result has no value");
}

// The getters' road: locality, node class, owner, one Read.
template <typename T>
DataValue readChecked(Node<T> const& node, AttributeId attribute) {
    requireLocalId(node.expandedNodeId());
    if (nodeClassRule(attribute) != nullptr) requireNodeClassFor(node.nodeClass(), attribute);
    return readAttribute(node.impl()->owner(), node.nodeId(), attribute);
}

template <typename V, typename T>
V scalarAttribute(Node<T> const& node, AttributeId attribute) {
    DataValue const read = readChecked(node, attribute);
    return V(*read.value.template scalarData<V>());
}

// Accepts the entries as the stack delivers them: decoded RolePermissionTypes directly, or
// ExtensionObjects that each hold one.
array<RolePermissionType> rolePermissionsOf(Variant const& value, char const* wrongEntry) {
    UA_DataType const* const entryType = &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE];
    if (value.isArray() && value.type() == entryType) return value.copyArray<RolePermissionType>();
    array<ExtensionObject> const entries = value.copyArray<ExtensionObject>();
    array<RolePermissionType> result(entries.size);
    for (std::size_t i = 0; i < entries.size; ++i) {
        if (!entries[i].isNative() || entries[i].type() != entryType) {
            throw StatusCodeException(UA_STATUSCODE_BADTYPEMISMATCH, wrongEntry);
        }
        result[i] = *static_cast<RolePermissionType const*>(entries[i].data());
    }
    return result;
}

Variant rolePermissionsVariant(std::span<RolePermissionType const> entries) {
    array<ExtensionObject> wrapped(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        wrapped[i] = ExtensionObject(&entries[i], &UA_TYPES[UA_TYPES_ROLEPERMISSIONTYPE]);
    }
    Variant value;
    value.setArrayData(wrapped.data, wrapped.size, &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    return value;
}

// The remaining path index rule of a synchronous relative-path resolution.
optional<QualifiedName> reachedName(RelativePath const& path, std::uint32_t remaining) {
    std::size_t const count = path.elements.size;
    if (count == 0) return {};
    if (remaining == UA_UINT32_MAX) return optional<QualifiedName>(path.elements[count - 1].targetName);
    if (remaining >= 1 && remaining <= count) return optional<QualifiedName>(path.elements[remaining - 1].targetName);
    return {};
}

optional<QualifiedName> lastName(RelativePath const& path) {
    if (path.elements.size == 0) return {};
    return optional<QualifiedName>(path.elements[path.elements.size - 1].targetName);
}

template <typename T>
BrowsePath pathFrom(Node<T> const& node, RelativePath const& path) {
    BrowsePath browsePath;
    browsePath.startingNode = node.nodeId();
    browsePath.relativePath = path;
    return browsePath;
}

// The opening checks of every path and call operation.
template <typename T>
T& checkedOwner(Node<T> const& node) {
    requireLocalId(node.expandedNodeId());
    return node.impl()->owner();
}

template <typename T>
using Lookup = typename Node<T>::MethodContextLookup;

// The handles of one resolution by relative path.
template <typename T>
std::vector<Node<T>> nodesOf(std::shared_ptr<typename Node<T>::Impl> const& impl, ExpandedNodeId const& from,
                             RelativePath const& path, std::span<BrowsePathTarget const> targets, bool byIndex) {
    optional<ExpandedNodeId> objectContext;
    std::shared_ptr<Lookup<T> const> lookup;
    if (path.elements.size == 1) objectContext = optional<ExpandedNodeId>(from);
    if (path.elements.size >= 2) lookup = std::make_shared<Lookup<T> const>(Lookup<T>{from, path});
    std::vector<Node<T>> nodes;
    nodes.reserve(targets.size());
    for (BrowsePathTarget const& target : targets) {
        optional<QualifiedName> name = byIndex ? reachedName(path, target.remainingPathIndex) : lastName(path);
        nodes.emplace_back(impl, target, name, objectContext, lookup);
    }
    return nodes;
}

std::vector<BrowsePathTarget> targetsOf(array<ExpandedNodeId> const& ids) {
    std::vector<BrowsePathTarget> targets(ids.size);
    for (std::size_t i = 0; i < ids.size; ++i) {
        targets[i].targetId = ids[i];
        targets[i].remainingPathIndex = UA_UINT32_MAX;
    }
    return targets;
}

}  // namespace
}  // namespace detail

// --- Impl and construction -------------------------------------------------------------------

template <typename T>
Node<T>::Impl::Impl(T& owner) : context(detail::nodeOwnerSlot(owner)) {}

template <typename T>
T& Node<T>::Impl::owner() const {
    T* const current = context ? context->owner().load() : nullptr;
    if (current == nullptr) detail::throwNodeOwnerGone();
    return *current;
}

template <typename T>
Node<T>::Node(std::shared_ptr<Impl> impl, ExpandedNodeId const& id, NodeBrowseMetadata metadata,
              optional<ExpandedNodeId> objectContext)
    : impl_(std::move(impl)), id_(id), metadata_(std::move(metadata)), objectContext_(std::move(objectContext)) {
    if (!impl_) throw std::invalid_argument("Node requires an owner");
    (void)impl_->owner();
}

template <typename T>
Node<T>::Node(std::shared_ptr<Impl> impl, BrowsePathTarget const& target, optional<QualifiedName> const& browseName,
              optional<ExpandedNodeId> objectContext, std::shared_ptr<MethodContextLookup const> methodContextLookup)
    : Node(std::move(impl), target.targetId, NodeBrowseMetadata{}, std::move(objectContext)) {
    if (browseName) metadata_.browseName = browseName;
    methodContextLookup_ = std::move(methodContextLookup);
}

template <typename T>
Node<T>::Node(Node const& other) = default;
template <typename T>
Node<T>& Node<T>::operator=(Node const& other) = default;
template <typename T>
Node<T>::Node(Node&& other) noexcept = default;
template <typename T>
Node<T>& Node<T>::operator=(Node&& other) noexcept = default;
template <typename T>
Node<T>::~Node() = default;

template <typename T>
Node<T> Node<T>::requireOne(std::vector<Node> nodes) {
    if (nodes.empty()) throw StatusCodeException(UA_STATUSCODE_BADNOMATCH, "Node lookup returned no match");
    if (nodes.size() > 1) {
        throw StatusCodeException(UA_STATUSCODE_BADTOOMANYMATCHES, "Node lookup returned multiple matches");
    }
    return std::move(nodes.front());
}

// --- Reads -------------------------------------------------------------------------------------

template <typename T>
NodeClass Node<T>::nodeClass() const {
    T& owner = impl_->owner();
    if (metadata_.nodeClass) return *metadata_.nodeClass;
    detail::requireLocalId(id_);
    DataValue const read = detail::readAttribute(owner, id_.nodeId, AttributeId::NodeClass);
    NodeClass const value = *read.value.template scalarData<NodeClass>();
    metadata_.nodeClass = optional<NodeClass>(value);
    return value;
}

template <typename T>
QualifiedName Node<T>::browseName() const {
    T& owner = impl_->owner();
    if (metadata_.browseName) return *metadata_.browseName;
    detail::requireLocalId(id_);
    DataValue const read = detail::readAttribute(owner, id_.nodeId, AttributeId::BrowseName);
    QualifiedName value = *read.value.template scalarData<QualifiedName>();
    metadata_.browseName = optional<QualifiedName>(value);
    return value;
}

template <typename T>
LocalizedText Node<T>::displayName() const {
    return detail::scalarAttribute<LocalizedText>(*this, AttributeId::DisplayName);
}
template <typename T>
LocalizedText Node<T>::description() const {
    return detail::scalarAttribute<LocalizedText>(*this, AttributeId::Description);
}
template <typename T>
AttributeWriteMask Node<T>::writeMask() const {
    return static_cast<AttributeWriteMask>(detail::scalarAttribute<std::uint32_t>(*this, AttributeId::WriteMask));
}
template <typename T>
AttributeWriteMask Node<T>::userWriteMask() const {
    return static_cast<AttributeWriteMask>(detail::scalarAttribute<std::uint32_t>(*this, AttributeId::UserWriteMask));
}
template <typename T>
std::uint16_t Node<T>::accessRestrictions() const {
    return detail::scalarAttribute<std::uint16_t>(*this, AttributeId::AccessRestrictions);
}
template <typename T>
array<RolePermissionType> Node<T>::rolePermissions() const {
    return detail::rolePermissionsOf(detail::readChecked(*this, AttributeId::RolePermissions).value,
                                     "RolePermissions entry has wrong type");
}
template <typename T>
array<RolePermissionType> Node<T>::userRolePermissions() const {
    return detail::rolePermissionsOf(detail::readChecked(*this, AttributeId::UserRolePermissions).value,
                                     "UserRolePermissions entry has wrong type");
}

template <typename T>
NodeId Node<T>::typeDefinition() const {
    detail::requireLocalId(id_);
    NodeClass const cls = nodeClass();
    if (cls == NodeClass::Method || cls == NodeClass::View) {
        throw StatusCodeException(UA_STATUSCODE_BADNODECLASSINVALID, "NodeClass has no type definition");
    }
    return detail::Ops<T>::typeDefinition(impl_->owner(), id_.nodeId, cls);
}

template <typename T>
DataValue Node<T>::dataValue() const {
    return detail::readChecked(*this, AttributeId::Value);
}
template <typename T>
NodeId Node<T>::dataType() const {
    return detail::scalarAttribute<NodeId>(*this, AttributeId::DataType);
}
template <typename T>
ValueRank Node<T>::valueRank() const {
    return static_cast<ValueRank>(detail::scalarAttribute<std::int32_t>(*this, AttributeId::ValueRank));
}
template <typename T>
array<std::uint32_t> Node<T>::arrayDimensions() const {
    return detail::readChecked(*this, AttributeId::ArrayDimensions).value.template copyArray<std::uint32_t>();
}
template <typename T>
AccessLevelMask Node<T>::accessLevel() const {
    return static_cast<AccessLevelMask>(detail::scalarAttribute<std::uint8_t>(*this, AttributeId::AccessLevel));
}
template <typename T>
AccessLevelMask Node<T>::userAccessLevel() const {
    return static_cast<AccessLevelMask>(detail::scalarAttribute<std::uint8_t>(*this, AttributeId::UserAccessLevel));
}
template <typename T>
double Node<T>::minimumSamplingInterval() const {
    return detail::scalarAttribute<double>(*this, AttributeId::MinimumSamplingInterval);
}
template <typename T>
bool Node<T>::historizing() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::Historizing);
}
template <typename T>
std::uint32_t Node<T>::accessLevelEx() const {
    return detail::scalarAttribute<std::uint32_t>(*this, AttributeId::AccessLevelEx);
}
template <typename T>
bool Node<T>::isAbstract() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::IsAbstract);
}
template <typename T>
bool Node<T>::symmetric() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::Symmetric);
}
template <typename T>
LocalizedText Node<T>::inverseName() const {
    return detail::scalarAttribute<LocalizedText>(*this, AttributeId::InverseName);
}
template <typename T>
bool Node<T>::containsNoLoops() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::ContainsNoLoops);
}
template <typename T>
std::uint8_t Node<T>::eventNotifier() const {
    return detail::scalarAttribute<std::uint8_t>(*this, AttributeId::EventNotifier);
}
template <typename T>
bool Node<T>::executable() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::Executable);
}
template <typename T>
bool Node<T>::userExecutable() const {
    return detail::scalarAttribute<bool>(*this, AttributeId::UserExecutable);
}
template <typename T>
Variant Node<T>::dataTypeDefinition() const {
    return detail::readChecked(*this, AttributeId::DataTypeDefinition).value;
}

template <typename T>
StructureDefinition Node<T>::structureDefinition() const {
    Variant const definition = dataTypeDefinition();
    UA_DataType const* const wanted = &UA_TYPES[UA_TYPES_STRUCTUREDEFINITION];
    // The installed stack unwraps decoded structures out of their ExtensionObject.
    if (definition.isScalar() && definition.type() == wanted) {
        return *static_cast<StructureDefinition const*>(definition.data());
    }
    if (definition.isScalar() && definition.type() != &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] &&
        definition.type()->typeKind == UA_DATATYPEKIND_STRUCTURE) {
        // Another definition (an EnumDefinition), unwrapped as well.
        throw StatusCodeException(UA_STATUSCODE_BADTYPEMISMATCH, "DataTypeDefinition is not a StructureDefinition");
    }
    ExtensionObject const& wrapped = *definition.template scalarData<ExtensionObject>();
    if (!wrapped.isNative() || wrapped.type() != wanted) {
        throw StatusCodeException(UA_STATUSCODE_BADTYPEMISMATCH, "DataTypeDefinition is not a StructureDefinition");
    }
    return *static_cast<StructureDefinition const*>(wrapped.data());
}

template <typename T>
Result<Variant, Error> Node<T>::tryValue() const {
    std::string const target = detail::targetText(id_.nodeId);
    if (!isLocal()) {
        return Error(UA_STATUSCODE_BADSERVERINDEXINVALID, "Remote node is not accessible through this owner",
                     "ReadValue", target);
    }
    NodeClass const cls = nodeClass();
    if (cls != NodeClass::Variable && cls != NodeClass::VariableType) {
        return Error(UA_STATUSCODE_BADNODECLASSINVALID, "Attribute requires a Variable or VariableType", "ReadValue",
                     target);
    }
    return NodeRef<T>(impl_->owner(), id_.nodeId).tryReadValue();
}

template <typename T>
Variant Node<T>::value() const {
    return tryValue().value();
}

template <typename T>
AsyncResult<DataValue, Error> Node<T>::readAsync(AttributeId attribute) const {
    detail::requireLocalId(id_);
    ReadValueId const item = detail::readValueId(id_.nodeId, attribute);
    auto badIsError = [](DataValue read) -> DataValue {
        if (read.hasStatus && read.status.isBad()) throw StatusCodeException(read.status, "");
        return read;
    };
    if constexpr (detail::Ops<T>::asyncChecks) {
        if (detail::nodeClassRule(attribute) != nullptr && !metadata_.nodeClass) {
            // The class is not known: read it without blocking, then the attribute.
            T& owner = impl_->owner();
            std::shared_ptr<Impl> impl = impl_;
            auto classRead = detail::Ops<T>::readAsync(owner, detail::readValueId(id_.nodeId, AttributeId::NodeClass),
                                                       TimestampsToReturn::Neither);
            return detail::chainAsync(std::move(classRead), [impl, item, attribute, badIsError](DataValue read) {
                if (read.hasStatus && read.status.isBad()) throw StatusCodeException(read.status, "");
                if (!read.hasValue) throw StatusCodeException(UA_STATUSCODE_BADNODATA, "");
                detail::requireNodeClassFor(*read.value.template scalarData<NodeClass>(), attribute);
                return mapAsync(detail::Ops<T>::readAsync(impl->owner(), item, TimestampsToReturn::Neither),
                                badIsError);
            });
        }
    }
    if (detail::nodeClassRule(attribute) != nullptr) detail::requireNodeClassFor(nodeClass(), attribute);
    return mapAsync(detail::Ops<T>::readAsync(impl_->owner(), item, TimestampsToReturn::Neither), badIsError);
}

template <typename T>
AsyncResult<Variant, Error> Node<T>::valueAsync() const {
    return mapAsync(readAsync(AttributeId::Value), [](DataValue read) -> Variant {
        if (!read.hasValue) throw StatusCodeException(UA_STATUSCODE_BADNODATA, "");
        return std::move(read.value);
    });
}

// --- Writes ------------------------------------------------------------------------------------

namespace detail {
namespace {

template <typename T>
void setAttribute(Node<T> const& node, AttributeId attribute, Variant const& value) {
    requireLocalId(node.expandedNodeId());
    if (nodeClassRule(attribute) != nullptr) requireNodeClassFor(node.nodeClass(), attribute);
    writeAttribute(node.impl()->owner(), node.nodeId(), attribute, value);
}

template <typename T, typename V>
void setScalar(Node<T> const& node, AttributeId attribute, V const& value) {
    setAttribute(node, attribute, Variant(value));
}

}  // namespace
}  // namespace detail

template <typename T>
void Node<T>::browseName(QualifiedName const& value) const {
    detail::setScalar(*this, AttributeId::BrowseName, value);
    metadata_.browseName = optional<QualifiedName>(value);
}
template <typename T>
void Node<T>::displayName(LocalizedText const& value) const {
    detail::setScalar(*this, AttributeId::DisplayName, value);
}
template <typename T>
void Node<T>::description(LocalizedText const& value) const {
    detail::setScalar(*this, AttributeId::Description, value);
}
template <typename T>
void Node<T>::writeMask(AttributeWriteMask value) const {
    detail::setScalar(*this, AttributeId::WriteMask, static_cast<std::uint32_t>(value));
}
template <typename T>
void Node<T>::userWriteMask(AttributeWriteMask value) const {
    detail::setScalar(*this, AttributeId::UserWriteMask, static_cast<std::uint32_t>(value));
}
template <typename T>
void Node<T>::isAbstract(bool value) const {
    detail::setScalar(*this, AttributeId::IsAbstract, value);
}
template <typename T>
void Node<T>::symmetric(bool value) const {
    detail::setScalar(*this, AttributeId::Symmetric, value);
}
template <typename T>
void Node<T>::inverseName(LocalizedText const& value) const {
    detail::setScalar(*this, AttributeId::InverseName, value);
}
template <typename T>
void Node<T>::containsNoLoops(bool value) const {
    detail::setScalar(*this, AttributeId::ContainsNoLoops, value);
}
template <typename T>
void Node<T>::eventNotifier(std::uint8_t value) const {
    detail::setScalar(*this, AttributeId::EventNotifier, value);
}
template <typename T>
void Node<T>::dataType(NodeId const& value) const {
    detail::setScalar(*this, AttributeId::DataType, value);
}
template <typename T>
void Node<T>::valueRank(ValueRank value) const {
    detail::setScalar(*this, AttributeId::ValueRank, static_cast<std::int32_t>(value));
}
template <typename T>
void Node<T>::arrayDimensions(std::span<unsigned int const> value) const {
    Variant dimensions;
    dimensions.setArrayData(value.data(), value.size(), &UA_TYPES[UA_TYPES_UINT32]);
    detail::setAttribute(*this, AttributeId::ArrayDimensions, dimensions);
}
template <typename T>
void Node<T>::accessLevel(AccessLevelMask value) const {
    detail::setScalar(*this, AttributeId::AccessLevel, static_cast<std::uint8_t>(value));
}
template <typename T>
void Node<T>::userAccessLevel(AccessLevelMask value) const {
    detail::setScalar(*this, AttributeId::UserAccessLevel, static_cast<std::uint8_t>(value));
}
template <typename T>
void Node<T>::minimumSamplingInterval(double value) const {
    detail::setScalar(*this, AttributeId::MinimumSamplingInterval, value);
}
template <typename T>
void Node<T>::historizing(bool value) const {
    detail::setScalar(*this, AttributeId::Historizing, value);
}
template <typename T>
void Node<T>::executable(bool value) const {
    detail::setScalar(*this, AttributeId::Executable, value);
}
template <typename T>
void Node<T>::userExecutable(bool value) const {
    detail::setScalar(*this, AttributeId::UserExecutable, value);
}
template <typename T>
void Node<T>::rolePermissions(std::span<RolePermissionType const> value) const {
    detail::setAttribute(*this, AttributeId::RolePermissions, detail::rolePermissionsVariant(value));
}
template <typename T>
void Node<T>::accessRestrictions(std::uint16_t value) const {
    detail::setScalar(*this, AttributeId::AccessRestrictions, value);
}
template <typename T>
void Node<T>::accessLevelEx(std::uint32_t value) const {
    detail::setScalar(*this, AttributeId::AccessLevelEx, value);
}

template <typename T>
void Node<T>::dataValue(DataValue const& value) const {
    detail::requireLocalId(id_);
    detail::requireNodeClassFor(nodeClass(), AttributeId::Value);
    WriteValue const item = detail::writeValueOf(id_.nodeId, AttributeId::Value, value);
    detail::Ops<T>::write(impl_->owner(), item);
}

template <typename T>
Result<void, Error> Node<T>::tryValue(Variant const& value) const {
    std::string const target = detail::targetText(id_.nodeId);
    if (!isLocal()) {
        return Error(UA_STATUSCODE_BADSERVERINDEXINVALID, "Remote node is not accessible through this owner",
                     "WriteValue", target);
    }
    NodeClass const cls = nodeClass();
    if (cls != NodeClass::Variable && cls != NodeClass::VariableType) {
        return Error(UA_STATUSCODE_BADNODECLASSINVALID, "Attribute requires a Variable or VariableType", "WriteValue",
                     target);
    }
    return NodeRef<T>(impl_->owner(), id_.nodeId).tryWriteValue(value);
}

template <typename T>
void Node<T>::value(Variant const& value) const {
    detail::unwrap(tryValue(value));
}

template <typename T>
AsyncResult<void, Error> Node<T>::writeAsync(AttributeId attribute, DataValue const& value) const {
    detail::requireLocalId(id_);
    WriteValue item = detail::writeValueOf(id_.nodeId, attribute, value);
    if constexpr (detail::Ops<T>::asyncChecks) {
        if (detail::nodeClassRule(attribute) != nullptr && !metadata_.nodeClass) {
            T& owner = impl_->owner();
            std::shared_ptr<Impl> impl = impl_;
            auto classRead = detail::Ops<T>::readAsync(owner, detail::readValueId(id_.nodeId, AttributeId::NodeClass),
                                                       TimestampsToReturn::Neither);
            return detail::chainAsync(std::move(classRead), [impl, item = std::move(item), attribute](DataValue read) {
                if (read.hasStatus && read.status.isBad()) throw StatusCodeException(read.status, "");
                if (!read.hasValue) throw StatusCodeException(UA_STATUSCODE_BADNODATA, "");
                detail::requireNodeClassFor(*read.value.template scalarData<NodeClass>(), attribute);
                return detail::Ops<T>::writeAsync(impl->owner(), item);
            });
        }
    }
    if (detail::nodeClassRule(attribute) != nullptr) detail::requireNodeClassFor(nodeClass(), attribute);
    return detail::Ops<T>::writeAsync(impl_->owner(), item);
}

template <typename T>
AsyncResult<void, Error> Node<T>::valueAsync(Variant const& value) const {
    return writeAsync(AttributeId::Value, detail::valueOnly(value));
}

// --- Paths -------------------------------------------------------------------------------------

template <typename T>
array<ExpandedNodeId> Node<T>::browsePath(QualifiedName const& name) const {
    return browsePath(std::span<QualifiedName const>(&name, 1));
}
template <typename T>
array<ExpandedNodeId> Node<T>::browsePath(std::span<QualifiedName const> names) const {
    T& owner = detail::checkedOwner(*this);
    return detail::Ops<T>::browsePath(owner, id_.nodeId, names);
}
template <typename T>
array<ExpandedNodeId> Node<T>::browsePath(std::initializer_list<QualifiedName> names) const {
    return browsePath(std::span<QualifiedName const>(names.begin(), names.size()));
}
template <typename T>
array<ExpandedNodeId> Node<T>::browsePath(RelativePath const& path) const {
    T& owner = detail::checkedOwner(*this);
    return detail::Ops<T>::browsePath(owner, detail::pathFrom(*this, path));
}

namespace detail {
namespace {

RelativePath parseRelativePath(String const& text) {
    RelativePath path;
    UA_StatusCode const status =
        UA_RelativePath_parse(reinterpret_cast<UA_RelativePath*>(&path), *reinterpret_cast<UA_String const*>(&text));
    if (status != UA_STATUSCODE_GOOD) {
        UA_clear(&path, &UA_TYPES[UA_TYPES_RELATIVEPATH]);
        std::memset(static_cast<void*>(&path), 0, sizeof path);
        throw StatusCodeException(status, "RelativePath parsing failed");
    }
    return path;
}

}  // namespace
}  // namespace detail

template <typename T>
array<ExpandedNodeId> Node<T>::browsePath(String const& text) const {
    detail::requireLocalId(id_);
    return browsePath(detail::parseRelativePath(text));
}

template <typename T>
AsyncResult<array<ExpandedNodeId>, Error> Node<T>::browsePathAsync(QualifiedName const& name) const {
    return browsePathAsync(std::span<QualifiedName const>(&name, 1));
}
template <typename T>
AsyncResult<array<ExpandedNodeId>, Error> Node<T>::browsePathAsync(std::span<QualifiedName const> names) const {
    T& owner = detail::checkedOwner(*this);
    return detail::Ops<T>::browsePathAsync(owner, id_.nodeId, names);
}
template <typename T>
AsyncResult<array<ExpandedNodeId>, Error> Node<T>::browsePathAsync(std::initializer_list<QualifiedName> names) const {
    return browsePathAsync(std::span<QualifiedName const>(names.begin(), names.size()));
}
template <typename T>
AsyncResult<array<ExpandedNodeId>, Error> Node<T>::browsePathAsync(RelativePath const& path) const {
    T& owner = detail::checkedOwner(*this);
    return detail::Ops<T>::browsePathAsync(owner, detail::pathFrom(*this, path));
}
template <typename T>
AsyncResult<array<ExpandedNodeId>, Error> Node<T>::browsePathAsync(String const& text) const {
    detail::requireLocalId(id_);
    return browsePathAsync(detail::parseRelativePath(text));
}

template <typename T>
std::vector<Node<T>> Node<T>::resolveAll(QualifiedName const& name) const {
    T& owner = detail::checkedOwner(*this);
    std::vector<Node> nodes;
    detail::Ops<T>::forEachChild(owner, id_.nodeId, [&](ReferenceDescription const& reference) {
        if (reference.browseName.namespaceIndex != name.namespaceIndex ||
            !UA_String_equal(reinterpret_cast<UA_String const*>(&reference.browseName.name),
                             reinterpret_cast<UA_String const*>(&name.name))) {
            return;
        }
        nodes.emplace_back(impl_, reference.nodeId, metadataFromReference(reference), optional<ExpandedNodeId>(id_));
    });
    return nodes;
}

template <typename T>
std::vector<Node<T>> Node<T>::resolveAll(RelativePath const& path) const {
    T& owner = detail::checkedOwner(*this);
    BrowsePathResult const result = detail::Ops<T>::translate(owner, detail::pathFrom(*this, path));
    return detail::nodesOf<T>(impl_, id_, path, result.targets.span(), true);
}

template <typename T>
Node<T> Node<T>::operator[](QualifiedName const& name) const {
    return requireOne(resolveAll(name));
}
template <typename T>
Node<T> Node<T>::operator[](RelativePath const& path) const {
    return requireOne(resolveAll(path));
}

template <typename T>
AsyncResult<Node<T>, Error> Node<T>::atAsync(QualifiedName const& name) const {
    Node self(*this);
    T& owner = detail::checkedOwner(*this);
    return mapAsync(detail::Ops<T>::browsePathAsync(owner, id_.nodeId, std::span<QualifiedName const>(&name, 1)),
                    [self = std::move(self), name](array<ExpandedNodeId> ids) {
                        std::vector<Node> nodes;
                        nodes.reserve(ids.size);
                        NodeBrowseMetadata metadata;
                        metadata.browseName = optional<QualifiedName>(name);
                        for (ExpandedNodeId const& id : ids) {
                            nodes.emplace_back(self.impl(), id, metadata,
                                               optional<ExpandedNodeId>(self.expandedNodeId()));
                        }
                        return requireOne(std::move(nodes));
                    });
}

template <typename T>
AsyncResult<Node<T>, Error> Node<T>::atAsync(RelativePath const& path) const {
    Node self(*this);
    return mapAsync(browsePathAsync(path), [self = std::move(self), path](array<ExpandedNodeId> ids) {
        std::vector<BrowsePathTarget> const targets = detail::targetsOf(ids);
        return requireOne(detail::nodesOf<T>(self.impl(), self.expandedNodeId(), path,
                                             std::span<BrowsePathTarget const>(targets), false));
    });
}

// --- Method calls ------------------------------------------------------------------------------

namespace detail {
namespace {

// Both handles local and of one living owner; returns that owner.
template <typename T>
T& callOwner(Node<T> const& method, Node<T> const& object) {
    requireLocalId(method.expandedNodeId());
    requireLocalId(object.expandedNodeId());
    T& owner = method.impl()->owner();
    T& objectOwner = object.impl()->owner();
    if (&owner != &objectOwner) {
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "Method and object belong to different owners");
    }
    return owner;
}

template <typename T>
Node<T> plainNode(Node<T> const& from, ExpandedNodeId const& id) {
    return Node<T>(from.impl(), id, NodeBrowseMetadata{}, optional<ExpandedNodeId>());
}

// The path from the lookup's start to the method's object (the last step dropped).
template <typename T>
RelativePath objectPath(Lookup<T> const& lookup) {
    if (!lookup.start.isLocal()) {
        throw StatusCodeException(UA_STATUSCODE_BADSERVERINDEXINVALID, "Method object context is remote");
    }
    RelativePath path = lookup.path;
    if (path.elements.size == 0)
        throw StatusCodeException(UA_STATUSCODE_BADMETHODINVALID, "Method node has no object context");
    path.elements.pop_back();
    return path;
}

template <typename T>
void requireMethodContext(Node<T> const& method) {
    if (!method.objectContext() && !method.methodContextLookup()) {
        throw StatusCodeException(UA_STATUSCODE_BADMETHODINVALID, "Method node has no object context");
    }
}

// The object of a call without one, found synchronously.
template <typename T>
Node<T> findObject(Node<T> const& method) {
    (void)method.impl()->owner();
    requireLocalId(method.expandedNodeId());
    if (method.objectContext()) return plainNode(method, *method.objectContext());
    requireMethodContext(method);
    auto const& lookup = *method.methodContextLookup();
    RelativePath const path = objectPath<T>(lookup);
    Node<T> start = plainNode(method, lookup.start);
    if (path.elements.size == 0) return start;
    return start[path];
}

}  // namespace
}  // namespace detail

template <typename T>
CallResult Node<T>::invoke(Node const& object, std::span<Variant const> inputs) const {
    T& owner = detail::callOwner(*this, object);
    return detail::Ops<T>::call(owner, object.nodeId(), id_.nodeId, inputs);
}
template <typename T>
CallResult Node<T>::invoke(std::span<Variant const> inputs) const {
    return invoke(detail::findObject(*this), inputs);
}
template <typename T>
CallResult Node<T>::operator()() const {
    return invoke(std::span<Variant const>());
}
template <typename T>
CallResult Node<T>::operator()(std::span<Variant const> inputs) const {
    return invoke(inputs);
}
template <typename T>
CallResult Node<T>::operator()(std::initializer_list<Variant> inputs) const {
    return invoke(std::span<Variant const>(inputs.begin(), inputs.size()));
}
template <typename T>
CallResult Node<T>::operator()(Node const& object) const {
    return invoke(object, std::span<Variant const>());
}
template <typename T>
CallResult Node<T>::operator()(Node const& object, std::span<Variant const> inputs) const {
    return invoke(object, inputs);
}
template <typename T>
CallResult Node<T>::operator()(Node const& object, std::initializer_list<Variant> inputs) const {
    return invoke(object, std::span<Variant const>(inputs.begin(), inputs.size()));
}

template <typename T>
AsyncResult<CallResult, Error> Node<T>::dispatchCallAsync(Node const& object, std::span<Variant const> inputs) const {
    T& owner = detail::callOwner(*this, object);
    return detail::Ops<T>::callAsync(owner, object.nodeId(), id_.nodeId, inputs);
}

template <typename T>
AsyncResult<CallResult, Error> Node<T>::dispatchCallAsync(std::span<Variant const> inputs) const {
    if constexpr (detail::Ops<T>::asyncChecks) {
        if (!objectContext_ && methodContextLookup_) {
            // The object lies on the path: translate it without blocking, then call.
            (void)impl_->owner();
            detail::requireLocalId(id_);
            RelativePath const path = detail::objectPath<T>(*methodContextLookup_);
            Node start = detail::plainNode(*this, methodContextLookup_->start);
            if (path.elements.size != 0) {
                Node method(*this);
                std::vector<Variant> arguments(inputs.begin(), inputs.end());
                return detail::chainAsync(
                    start.atAsync(path), [method = std::move(method), arguments = std::move(arguments)](Node object) {
                        return method.dispatchCallAsync(object, std::span<Variant const>(arguments));
                    });
            }
            return dispatchCallAsync(start, inputs);
        }
    }
    return dispatchCallAsync(detail::findObject(*this), inputs);
}

template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync() const {
    return dispatchCallAsync(std::span<Variant const>());
}
template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync(std::span<Variant const> inputs) const {
    return dispatchCallAsync(inputs);
}
template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync(std::initializer_list<Variant> inputs) const {
    return dispatchCallAsync(std::span<Variant const>(inputs.begin(), inputs.size()));
}
template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync(Node const& object) const {
    return dispatchCallAsync(object, std::span<Variant const>());
}
template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync(Node const& object, std::span<Variant const> inputs) const {
    return dispatchCallAsync(object, inputs);
}
template <typename T>
AsyncResult<CallResult, Error> Node<T>::callAsync(Node const& object, std::initializer_list<Variant> inputs) const {
    return dispatchCallAsync(object, std::span<Variant const>(inputs.begin(), inputs.size()));
}

// --- NodeRef -----------------------------------------------------------------------------------

template <typename T>
NodeRef<T>::NodeRef(T& owner, NodeId const& nodeId) : owner_(&owner), nodeId_(nodeId) {}
template <typename T>
NodeRef<T>::NodeRef(T& owner, NodeId&& nodeId) : owner_(&owner), nodeId_(std::move(nodeId)) {}

template <typename T>
Node<T> NodeRef<T>::safe() const {
    return node(*owner_, nodeId_, NodeBrowseMetadata{});
}

template <typename T>
Result<DataValue, Error> NodeRef<T>::tryRead(AttributeId attribute, TimestampsToReturn timestamps) const {
    return detail::Ops<T>::tryRead(*owner_, detail::readValueId(nodeId_, attribute), timestamps);
}
template <typename T>
DataValue NodeRef<T>::read(AttributeId attribute, TimestampsToReturn timestamps) const {
    return tryRead(attribute, timestamps).value();
}
template <typename T>
AsyncResult<DataValue, Error> NodeRef<T>::readAsync(AttributeId attribute, TimestampsToReturn timestamps) const {
    return detail::Ops<T>::readAsync(*owner_, detail::readValueId(nodeId_, attribute), timestamps);
}

template <typename T>
Result<Variant, Error> NodeRef<T>::tryReadValue() const {
    Result<DataValue, Error> read = tryRead(AttributeId::Value, TimestampsToReturn::Neither);
    if (read.hasError()) return read.error();
    DataValue& value = read.value();
    std::string const target = detail::targetText(nodeId_);
    if (value.hasStatus && value.status.isBad())
        return Error(value.status, "NodeRef value read failed", "ReadValue", target);
    if (value.hasValue) return std::move(value.value);
    return Error(UA_STATUSCODE_BADNODATA, "Value attribute has no value", "ReadValue", target);
}
template <typename T>
Variant NodeRef<T>::readValue() const {
    return tryReadValue().value();
}

template <typename T>
Result<void, Error> NodeRef<T>::tryWrite(AttributeId attribute, DataValue const& value) const {
    return detail::Ops<T>::tryWrite(*owner_, detail::writeValueOf(nodeId_, attribute, value));
}
template <typename T>
void NodeRef<T>::write(AttributeId attribute, DataValue const& value) const {
    detail::unwrap(tryWrite(attribute, value));
}
template <typename T>
AsyncResult<void, Error> NodeRef<T>::writeAsync(AttributeId attribute, DataValue const& value) const {
    return detail::Ops<T>::writeAsync(*owner_, detail::writeValueOf(nodeId_, attribute, value));
}
template <typename T>
Result<void, Error> NodeRef<T>::tryWriteValue(Variant const& value) const {
    return tryWrite(AttributeId::Value, detail::valueOnly(value));
}
template <typename T>
void NodeRef<T>::writeValue(Variant const& value) const {
    detail::unwrap(tryWriteValue(value));
}

}  // namespace xq
