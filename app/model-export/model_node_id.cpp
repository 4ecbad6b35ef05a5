#include "model-export/model_node_id.hpp"

#include <cstring>

namespace xq::torvan::model_export {
namespace {

UA_NodeId const& raw(xq::NodeId const& id) { return *reinterpret_cast<UA_NodeId const*>(&id); }

int kindRank(UA_NodeIdType type) {
    switch (type) {
        case UA_NODEIDTYPE_NUMERIC: return 0;
        case UA_NODEIDTYPE_GUID: return 1;
        case UA_NODEIDTYPE_BYTESTRING: return 2;
        case UA_NODEIDTYPE_STRING: return 3;
    }
    return 4;
}

// -1, 0, 1 by unsigned bytes over the common prefix, then length.
int compareBytes(unsigned char const* a, std::size_t la, unsigned char const* b, std::size_t lb) {
    std::size_t const n = la < lb ? la : lb;
    if (n > 0) {
        int const c = std::memcmp(a, b, n);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
}

}  // namespace

ModelNodeId::ModelNodeId(std::string uri, xq::NodeId id) : namespaceUri(std::move(uri)), nodeId(std::move(id)) {
    reinterpret_cast<UA_NodeId*>(&nodeId)->namespaceIndex = 0;
}

ModelNodeId ModelNodeId::ns0(std::uint32_t numeric) { return ModelNodeId(kOpcUaNamespaceUri, xq::NodeId(0, numeric)); }

bool ModelNodeId::isNs0() const noexcept { return namespaceUri == kOpcUaNamespaceUri; }

std::string ModelNodeId::identifierText() const { return nodeId.toString().toStdString(); }

std::string ModelNodeId::toString() const { return "nsu=" + namespaceUri + ";" + identifierText(); }

std::size_t ModelNodeId::hash() const noexcept {
    std::uint64_t const h = 31u * static_cast<std::uint64_t>(std::hash<std::string>{}(namespaceUri)) +
                            static_cast<std::uint64_t>(nodeId.hash());
    return static_cast<std::size_t>(h);
}

bool operator==(ModelNodeId const& a, ModelNodeId const& b) noexcept {
    // The identifiers differ far more often than the URIs: compare them first.
    return UA_NodeId_equal(&raw(a.nodeId), &raw(b.nodeId)) && a.namespaceUri == b.namespaceUri;
}

bool operator<(ModelNodeId const& a, ModelNodeId const& b) noexcept {
    int const uri = compareBytes(reinterpret_cast<unsigned char const*>(a.namespaceUri.data()), a.namespaceUri.size(),
                                 reinterpret_cast<unsigned char const*>(b.namespaceUri.data()), b.namespaceUri.size());
    if (uri != 0) return uri < 0;
    UA_NodeId const& x = raw(a.nodeId);
    UA_NodeId const& y = raw(b.nodeId);
    int const rx = kindRank(x.identifierType);
    int const ry = kindRank(y.identifierType);
    if (rx != ry) return rx < ry;
    switch (x.identifierType) {
        case UA_NODEIDTYPE_NUMERIC: return x.identifier.numeric < y.identifier.numeric;
        case UA_NODEIDTYPE_STRING:
        case UA_NODEIDTYPE_BYTESTRING:
            return compareBytes(x.identifier.string.data, x.identifier.string.length, y.identifier.string.data,
                                y.identifier.string.length) < 0;
        case UA_NODEIDTYPE_GUID: {
            UA_Guid const& g = x.identifier.guid;
            UA_Guid const& h = y.identifier.guid;
            if (g.data1 != h.data1) return g.data1 < h.data1;
            if (g.data2 != h.data2) return g.data2 < h.data2;
            if (g.data3 != h.data3) return g.data3 < h.data3;
            return std::memcmp(g.data4, h.data4, 8) < 0;
        }
    }
    return false;
}

}  // namespace xq::torvan::model_export
