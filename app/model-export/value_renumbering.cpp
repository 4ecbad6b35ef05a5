/*
 * Renumbers a value by walking its memory along its type description. variant() and
 * extensionObject() swap in a renumbered description and then descend through elements() and
 * apply(), which dispatches on the type kind and may come back to either of them. Ids and names
 * end the recursion in renumber(), which goes from source index to URI to target index. A value
 * must pass through once only, since a second pass would read target indexes as source indexes.
 */
#include "model-export/value_renumbering.hpp"

#include <new>

#include <xq/types/native_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "datatype/data_type_extras.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::model_export::detail {

// The side record was registered with this copy's address, so it is dropped while that address
// still belongs to the copy. Only the type id is freed; name and members belong to the source
// description.
ValueRenumbering::OwnedType::~OwnedType() {
    datatype::forgetRuntimeTypeExtras(&type);
    UA_NodeId_clear(&type.typeId);
}

namespace {
// The sentinel marks an array of length zero. It is not null, yet it must not be dereferenced.
bool isEmptyArray(void const* p) { return p == nullptr || p == UA_EMPTY_ARRAY_SENTINEL; }
}  // namespace

ValueRenumbering::ValueRenumbering(std::vector<std::string> nodeIds, std::vector<std::string> names,
                                   std::function<bool(std::string const&, unsigned short&)> target, bool xml)
    : nodeIdNamespaces(std::move(nodeIds)),
      nameNamespaces(std::move(names)),
      targetIndex(std::move(target)),
      forXml(xml),
      renumberedTypes(std::make_shared<TypeCache>()) {}

// Index 0 stays 0 without a lookup, so it works even with an empty table. With a table of three
// URIs, index 2 is translated through the third URI, while index 3 throws.
unsigned short ValueRenumbering::renumber(std::vector<std::string> const& table, unsigned short index) const {
    if (index == 0) return 0;
    if (index >= table.size())
        throw OperationError(UA_STATUSCODE_BADNOTFOUND,
                             "namespace index " + std::to_string(index) + " in a value is unknown");
    unsigned short result = 0;
    if (targetIndex(table[index], result)) return result;
    throw OperationError(UA_STATUSCODE_BADNOTFOUND, "namespace " + table[index] + " in a value is unknown");
}

void ValueRenumbering::nodeId(UA_NodeId& id) const {
    id.namespaceIndex = renumber(nodeIdNamespaces, id.namespaceIndex);
}

// An id on another server is left alone, as its index does not refer to these tables. A namespace
// URI takes precedence over the index: if the target knows it, the index is set and the URI is
// freed; if not, the URI stays and still identifies the namespace, so nothing is thrown.
void ValueRenumbering::expandedNodeId(UA_ExpandedNodeId& id) const {
    if (id.serverIndex != 0) return;
    if (id.namespaceUri.length > 0) {
        std::string const uri(reinterpret_cast<char const*>(id.namespaceUri.data), id.namespaceUri.length);
        if (targetIndex(uri, id.nodeId.namespaceIndex)) UA_String_clear(&id.namespaceUri);
        return;
    }
    nodeId(id.nodeId);
}

void ValueRenumbering::qualifiedName(UA_QualifiedName& name) const {
    name.namespaceIndex = renumber(nameNamespaces, name.namespaceIndex);
}

// Returns the description a renumbered value should point to, made once per source type. The cache
// holds the copies through unique_ptr, so their addresses stay valid when the map grows. For XML,
// structured types are handled before the namespace 0 shortcut, because even a standard structure
// needs its type id replaced by the XML encoding id.
UA_DataType const* ValueRenumbering::renumberedType(UA_DataType const* type) const {
    bool const structured = type->typeKind == UA_DATATYPEKIND_STRUCTURE ||
                            type->typeKind == UA_DATATYPEKIND_OPTSTRUCT || type->typeKind == UA_DATATYPEKIND_UNION;
    auto& cache = *renumberedTypes;
    if (forXml && structured) {
        if (auto const it = cache.find(type); it != cache.end()) return &it->second->type;
        xq::NodeId const xml = datatype::xmlEncodingIdOf(type);
        UA_NodeId const& xmlId = xq::native(xml);
        if (UA_NodeId_isNull(&xmlId))
            throw OperationError(UA_STATUSCODE_BADENCODINGERROR, "a DataType without XML encoding cannot be written");
        auto copy = std::make_unique<OwnedType>();
        copy->type = *type;  // shares name and member table with the source
        // The assignment above left the type id sharing the source's identifier. It is reset and
        // deeply copied, because the destructor frees it.
        UA_NodeId_init(&copy->type.typeId);
        if (UA_NodeId_copy(&xmlId, &copy->type.typeId) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        nodeId(copy->type.typeId);
        // The side record takes over an id by move, so it gets a second copy instead of the one
        // the description owns.
        xq::NodeId renumbered;
        if (UA_NodeId_copy(&copy->type.typeId, &xq::native(renumbered)) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
        datatype::recordRuntimeTypeExtras(&copy->type, datatype::enumValuesOf(type), std::move(renumbered));
        UA_DataType const* result = &copy->type;
        // Caching comes last, so an exception in any earlier step leaves no half-built entry; the
        // unique_ptr then frees the copy.
        cache.emplace(type, std::move(copy));
        return result;
    }
    if (type->typeId.namespaceIndex == 0) return type;
    if (auto const it = cache.find(type); it != cache.end()) return &it->second->type;
    auto copy = std::make_unique<OwnedType>();
    copy->type = *type;
    UA_NodeId_init(&copy->type.typeId);
    if (UA_NodeId_copy(&type->typeId, &copy->type.typeId) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    nodeId(copy->type.typeId);
    // This stack version keeps the XML encoding id (and an enumeration's values) beside the
    // description; the copy gets its own record with the id renumbered. The binary encoding
    // id stays a shallow copy in the source numbering.
    xq::NodeId xml = datatype::xmlEncodingIdOf(type);
    if (!UA_NodeId_isNull(&xq::native(xml))) nodeId(xq::native(xml));
    datatype::recordRuntimeTypeExtras(&copy->type, datatype::enumValuesOf(type), std::move(xml));
    UA_DataType const* result = &copy->type;
    cache.emplace(type, std::move(copy));
    return result;
}

void ValueRenumbering::variant(UA_Variant& value) const {
    if (value.type == nullptr || isEmptyArray(value.data)) return;
    value.type = renumberedType(value.type);
    // A scalar has an arrayLength of 0, so it has to be counted as one element explicitly.
    std::size_t const count = UA_Variant_isScalar(&value) ? 1 : value.arrayLength;
    // NodeIds, names and nested values all contain pointers, so a pointer-free type cannot hold
    // anything to renumber. The description was still replaced above, since its own type id
    // carries an index.
    if (count == 0 || value.type->pointerFree) return;
    elements(value.data, count, value.type);
}

void ValueRenumbering::extensionObject(UA_ExtensionObject& value) const {
    switch (value.encoding) {
        case UA_EXTENSIONOBJECT_DECODED:
        case UA_EXTENSIONOBJECT_DECODED_NODELETE: {
            if (value.content.decoded.type == nullptr) return;
            value.content.decoded.type = renumberedType(value.content.decoded.type);
            if (!value.content.decoded.type->pointerFree && value.content.decoded.data != nullptr)
                apply(value.content.decoded.data, value.content.decoded.type);
            return;
        }
        case UA_EXTENSIONOBJECT_ENCODED_BYTESTRING:
        case UA_EXTENSIONOBJECT_ENCODED_XML:
            // The body is still encoded, so indexes inside it cannot be reached. Outside XML only
            // the type id is renumbered and the body stays as it is.
            if (forXml)
                throw OperationError(UA_STATUSCODE_BADENCODINGERROR,
                                     "a structure of an unknown DataType cannot be written");
            nodeId(value.content.encoded.typeId);
            return;
        default: return;
    }
}

// Follows the in-memory layout, where padding is the gap before a member. A one-byte member
// followed by one with padding 7 puts the second at offset 8. The cursor has to advance past
// members that need no renumbering too, or all later ones would be read from the wrong place.
void ValueRenumbering::structure(void* data, UA_DataType const* type) const {
    auto* cursor = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < type->membersSize; ++i) {
        UA_DataTypeMember const& member = type->members[i];
        UA_DataType const* memberType = member.memberType;
        cursor += member.padding;
        if (member.isArray) {
            std::size_t const count = *reinterpret_cast<std::size_t*>(cursor);
            cursor += sizeof(std::size_t);
            void* array = *reinterpret_cast<void**>(cursor);
            cursor += sizeof(void*);
            if (!isEmptyArray(array) && count > 0 && !memberType->pointerFree) elements(array, count, memberType);
        } else if (member.isOptional) {
            // An optional member that is not an array is stored as a pointer, null when absent, so
            // it takes up a pointer's size and not memSize.
            void* p = *reinterpret_cast<void**>(cursor);
            if (p != nullptr && !memberType->pointerFree) apply(p, memberType);
            cursor += sizeof(void*);
        } else {
            if (!memberType->pointerFree) apply(cursor, memberType);
            cursor += memberType->memSize;
        }
    }
}

// The union starts with a selector counted from 1: 0 means no member is set, and 2 picks
// members[1]. Padding here counts from the start of the union, so the selector's size is not
// added.
void ValueRenumbering::unionMember(void* data, UA_DataType const* type) const {
    std::uint32_t const selected = *static_cast<std::uint32_t*>(data);
    if (selected == 0 || selected > type->membersSize) return;
    UA_DataTypeMember const& member = type->members[selected - 1];
    auto* cursor = static_cast<unsigned char*>(data) + member.padding;
    if (member.isArray) {
        std::size_t const count = *reinterpret_cast<std::size_t*>(cursor);
        void* array = *reinterpret_cast<void**>(cursor + sizeof(std::size_t));
        if (!isEmptyArray(array) && !member.memberType->pointerFree) elements(array, count, member.memberType);
    } else if (!member.memberType->pointerFree) {
        apply(cursor, member.memberType);
    }
}

void ValueRenumbering::apply(void* data, UA_DataType const* type) const {
    switch (type->typeKind) {
        case UA_DATATYPEKIND_NODEID: nodeId(*static_cast<UA_NodeId*>(data)); return;
        case UA_DATATYPEKIND_EXPANDEDNODEID: expandedNodeId(*static_cast<UA_ExpandedNodeId*>(data)); return;
        case UA_DATATYPEKIND_QUALIFIEDNAME: qualifiedName(*static_cast<UA_QualifiedName*>(data)); return;
        case UA_DATATYPEKIND_EXTENSIONOBJECT: extensionObject(*static_cast<UA_ExtensionObject*>(data)); return;
        case UA_DATATYPEKIND_DATAVALUE: {
            auto& dv = *static_cast<UA_DataValue*>(data);
            // The value is meaningful only when its flag is set.
            if (dv.hasValue) variant(dv.value);
            return;
        }
        case UA_DATATYPEKIND_VARIANT: variant(*static_cast<UA_Variant*>(data)); return;
        case UA_DATATYPEKIND_STRUCTURE:
        case UA_DATATYPEKIND_OPTSTRUCT: structure(data, type); return;
        case UA_DATATYPEKIND_UNION: unionMember(data, type); return;
        default: return;
    }
}

// The stride is the type's memSize. A renumbered copy keeps the source's size and members, so it
// describes the same memory.
void ValueRenumbering::elements(void* first, std::size_t count, UA_DataType const* type) const {
    auto* p = static_cast<unsigned char*>(first);
    for (std::size_t i = 0; i < count; ++i, p += type->memSize) apply(p, type);
}

void ValueRenumbering::apply(xq::Variant& value) const { variant(xq::native(value)); }

}  // namespace xq::torvan::model_export::detail
