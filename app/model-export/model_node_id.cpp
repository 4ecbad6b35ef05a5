/*
 * Gives crawled nodes an identity that is cheap to copy, compare and hash. Namespace URIs go
 * through one process-wide table that keeps a single copy of each text, so a handle is a pointer
 * into the table and equal URIs share it. A node identity pairs such a handle with an identifier
 * whose namespace index is cleared on construction; equality, hash and ordering are built on both
 * parts. The table is made on first use, so identities in static storage can be built in whatever
 * order files are initialised.
 */
#include "model-export/model_node_id.hpp"
#include <xq/types/native_view.hpp>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace xq::torvan::model_export {
namespace {

UA_NodeId const& raw(xq::NodeId const& id) { return xq::native(id); }

// Fixes the order of identifier kinds apart from the enum's own values, in which String comes
// before GUID and ByteString. A value outside the enum sorts last.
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
    // An empty string may come with a null pointer, which memcmp must not be given even for length
    // 0.
    if (n > 0) {
        int const c = std::memcmp(a, b, n);
        if (c != 0) return c < 0 ? -1 : 1;
    }
    if (la == lb) return 0;
    return la < lb ? -1 : 1;
}

struct InternTable {
    std::mutex mutex;
    // Node-based: the strings never move, so handles point straight at them.
    std::unordered_set<std::string> texts;
    // Declared after `texts`, because members are initialised in declaration order and this one
    // inserts into the set. The pointer is not changed afterwards, so the default constructor
    // reads it without the lock.
    std::string const* empty = &*texts.emplace().first;
};

InternTable& internTable() {
    // Never destroyed: identities in static storage of other files may outlive it otherwise.
    static auto* table = new InternTable;
    return *table;
}

}  // namespace

NamespaceUri::NamespaceUri() : text_(internTable().empty) {}

NamespaceUri::NamespaceUri(std::string_view text) {
    InternTable& table = internTable();
    std::lock_guard const lock(table.mutex);
    text_ = &*table.texts.emplace(text).first;
}

ModelNodeId::ModelNodeId(NamespaceUri uri, xq::NodeId id) : namespaceUri(uri), nodeId(std::move(id)) {
    // The URI now carries the namespace. An index left in place would make UA_NodeId_equal tell
    // apart equal string identifiers from servers that number the namespace differently.
    xq::native(nodeId).namespaceIndex = 0;
}

ModelNodeId ModelNodeId::ns0(std::uint32_t numeric) { return ModelNodeId(kOpcUaNamespaceUri, xq::NodeId(0, numeric)); }

bool ModelNodeId::isNs0() const noexcept {
    static NamespaceUri const ns0(kOpcUaNamespaceUri);
    return namespaceUri == ns0;
}

std::string ModelNodeId::identifierText() const { return nodeId.toString().toStdString(); }

std::string ModelNodeId::toString() const { return "nsu=" + namespaceUri.str() + ";" + identifierText(); }

std::size_t ModelNodeId::hash() const noexcept {
    // Numeric identifiers are nearly all of a model: mix them inline rather than hashing the
    // identifier's bytes. Equal identities share the URI handle, so its address is enough.
    UA_NodeId const& id = raw(nodeId);
    // Other kinds are shifted and get the low bit set: an identifier hash of 6 becomes 13.
    std::uint64_t const own = id.identifierType == UA_NODEIDTYPE_NUMERIC
                                  ? id.identifier.numeric
                                  : static_cast<std::uint64_t>(nodeId.hash()) << 1 | 1;
    // The shift below folds high bits into the low ones, which matter most to tables that pick a
    // bucket from the low bits.
    std::uint64_t h =
        (own ^ static_cast<std::uint64_t>(namespaceUri.hash()) * 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
    return static_cast<std::size_t>(h);
}

bool operator==(ModelNodeId const& a, ModelNodeId const& b) noexcept {
    if (!(a.namespaceUri == b.namespaceUri)) return false;
    UA_NodeId const& x = raw(a.nodeId);
    UA_NodeId const& y = raw(b.nodeId);
    if (x.identifierType == UA_NODEIDTYPE_NUMERIC && y.identifierType == UA_NODEIDTYPE_NUMERIC)
        return x.identifier.numeric == y.identifier.numeric;
    return UA_NodeId_equal(&x, &y);
}

bool operator<(ModelNodeId const& a, ModelNodeId const& b) noexcept {
    // Different handles stand for different texts, so the byte comparison runs only then and
    // cannot give 0.
    int const uri =
        a.namespaceUri == b.namespaceUri
            ? 0
            : compareBytes(reinterpret_cast<unsigned char const*>(a.namespaceUri.data()), a.namespaceUri.size(),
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
            // The first three fields are compared as numbers, since memcmp over the whole struct
            // would follow the host's byte order.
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
