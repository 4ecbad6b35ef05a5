// Namespace table, NamespaceArray and operation-limit reads, data types, child walks and
// connection attributes.
//
// The installed stack has no namespace mapping of its own: the SDK keeps the table in the
// client implementation and refreshes it from the server's NamespaceArray, read
// asynchronously after every session activation (never a blocking read, which the GLib loop
// could not serve).

#include "client/service_dispatch.hpp"

#include "xq/client/detail/read_converters.hpp"
#include "xq/types/caught_exception.hpp"

#include <open62541/client_highlevel.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace xq {
namespace {

// An object with an address, because namespaceArrayRequest passes it as a span of one and so
// shares its request builder with the twelve limit nodes.
constexpr UA_UInt32 kNamespaceArrayNode = UA_NS0ID_SERVER_NAMESPACEARRAY;

// An entry of the stack's own type table, by the numeric id of namespace 0 it has.
struct OwnTypeEntry {
    UA_UInt32 id;
    // Points into the static UA_TYPES array, so it is never freed and stays valid for the life of
    // the program.
    UA_DataType const* type;
};

// The entries ordered by id; of two with one id the one the stack's scan meets first.
std::vector<OwnTypeEntry> const& ownTypesById() {
    // The first caller builds the table and the language makes concurrent first callers wait for
    // it. findDataType depends on that, since it comes here without the client lock.
    static std::vector<OwnTypeEntry> const table = [] {
        std::vector<OwnTypeEntry> entries;
        entries.reserve(UA_TYPES_COUNT);
        for (std::size_t i = 0; i < UA_TYPES_COUNT; ++i) {
            UA_NodeId const& id = UA_TYPES[i].typeId;
            // The numeric member of the identifier union may be read only for a numeric id, so the
            // type test comes first. Types left out here are still found by the stack's own
            // lookup.
            if (id.namespaceIndex == 0 && id.identifierType == UA_NODEIDTYPE_NUMERIC)
                entries.push_back({id.identifier.numeric, &UA_TYPES[i]});
        }
        // The sort must be stable: equal ids stay in UA_TYPES order, and std::unique then keeps
        // the first of each run. Ids 12 (a), 7, 12 (b) become 7, 12 (a), 12 (b) and end as 7, 12
        // (a).
        std::stable_sort(entries.begin(), entries.end(),
                         [](OwnTypeEntry const& a, OwnTypeEntry const& b) { return a.id < b.id; });
        entries.erase(std::unique(entries.begin(), entries.end(),
                                  [](OwnTypeEntry const& a, OwnTypeEntry const& b) { return a.id == b.id; }),
                      entries.end());
        return entries;
    }();
    return table;
}

// The stack's own type of `id`, or null when its table has none (the id may still name a
// custom type).
UA_DataType const* ownDataType(UA_NodeId const& id) {
    // Same condition as the filter in ownTypesById; the two must agree, or ids that the table does
    // hold would be missed.
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return nullptr;
    std::vector<OwnTypeEntry> const& entries = ownTypesById();
    auto const it = std::lower_bound(entries.begin(), entries.end(), id.identifier.numeric,
                                     [](OwnTypeEntry const& entry, UA_UInt32 wanted) { return entry.id < wanted; });
    // lower_bound yields the first entry not below the wanted id, so equality still has to be
    // tested: with ids 7, 12 and 20, asking for 13 lands on 20, and asking for 21 lands on the
    // end.
    return it != entries.end() && it->id == id.identifier.numeric ? it->type : nullptr;
}

// Position is the only link between a node and its field: result i of the read goes to
// kOperationLimitFields[i]. Both arrays must be reordered or extended together, along with the 12
// in operationLimitsFromResponse.
constexpr UA_UInt32 kOperationLimitNodes[12] = {
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREAD,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYREADDATA,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYREADEVENTS,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERWRITE,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYUPDATEDATA,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERHISTORYUPDATEEVENTS,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERMETHODCALL,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERBROWSE,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERREGISTERNODES,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERTRANSLATEBROWSEPATHSTONODEIDS,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXNODESPERNODEMANAGEMENT,
    UA_NS0ID_SERVER_SERVERCAPABILITIES_OPERATIONLIMITS_MAXMONITOREDITEMSPERCALL,
};

// Field i of OperationLimits, in reading order.
constexpr std::uint32_t OperationLimits::*kOperationLimitFields[12] = {
    &OperationLimits::maxNodesPerRead,
    &OperationLimits::maxNodesPerHistoryReadData,
    &OperationLimits::maxNodesPerHistoryReadEvents,
    &OperationLimits::maxNodesPerWrite,
    &OperationLimits::maxNodesPerHistoryUpdateData,
    &OperationLimits::maxNodesPerHistoryUpdateEvents,
    &OperationLimits::maxNodesPerMethodCall,
    &OperationLimits::maxNodesPerBrowse,
    &OperationLimits::maxNodesPerRegisterNodes,
    &OperationLimits::maxNodesPerTranslateBrowsePathsToNodeIds,
    &OperationLimits::maxNodesPerNodeManagement,
    &OperationLimits::maxMonitoredItemsPerCall,
};

UA_StatusCode childNodeTrampoline(UA_NodeId childId, UA_Boolean isInverse, UA_NodeId referenceTypeId, void* handle);

// Carries the visitor into the C callback and an exception back out, through the stack's void
// pointer. It lives on the stack frame of forEachChildNode, which outlasts the walk.
struct ChildWalk {
    Client::ChildVisitor* visit;
    // Null until the visitor or an id copy throws; then it holds the first exception.
    std::exception_ptr failure;
};

// Adapts the C callback to the C++ visitor. No exception may pass through the C frames of the
// stack, so each one is caught and stored here, and forEachChildNode rethrows it after the walk.
UA_StatusCode childNodeTrampoline(UA_NodeId childId, UA_Boolean isInverse, UA_NodeId referenceTypeId, void* handle) {
    auto* walk = static_cast<ChildWalk*>(handle);
    // Should the stack go on to further children after a failure, the visitor is not called again
    // and the first exception is not overwritten.
    if (walk->failure) return UA_STATUSCODE_BADUNEXPECTEDERROR;
    try {
        NodeId child;
        NodeId referenceType;
        // The ids arrive as shallow structs whose string or opaque identifiers still point to the
        // caller's memory. The copies give the visitor ids with memory of their own.
        throwOnBad(UA_NodeId_copy(&childId, reinterpret_cast<UA_NodeId*>(&child)), "forEachChildNodeCall failed");
        throwOnBad(UA_NodeId_copy(&referenceTypeId, reinterpret_cast<UA_NodeId*>(&referenceType)),
                   "forEachChildNodeCall failed");
        // A Bad status returned by the visitor is no exception: failure stays null, and the status
        // goes back to the stack as the callback's result.
        return static_cast<UA_StatusCode>((*walk->visit)(child, isInverse, referenceType));
    } catch (...) {
        walk->failure = std::current_exception();
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
}

}  // namespace

// --- read requests and their checks ----------------------------------------------------------

static ReadRequest valueReadRequest(std::span<UA_UInt32 const> nodes) {
    ReadRequest request;
    // The response converters look only at value and status, so no timestamps are requested.
    request.timestampsToReturn = TimestampsToReturn::Neither;
    request.nodesToRead = array<ReadValueId>(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto& item = *reinterpret_cast<UA_ReadValueId*>(&request.nodesToRead[i]);
        // A numeric id holds no heap memory, so plain assignment is enough and nothing needs
        // copying.
        item.nodeId = UA_NODEID_NUMERIC(0, nodes[i]);
        item.attributeId = UA_ATTRIBUTEID_VALUE;
    }
    return request;
}

ReadRequest detail::namespaceArrayRequest() { return valueReadRequest({&kNamespaceArrayNode, 1}); }
ReadRequest detail::operationLimitsRequest() { return valueReadRequest(kOperationLimitNodes); }

static UA_StatusCode serviceResultOf(ReadResponse const& response) {
    return reinterpret_cast<UA_ResponseHeader const*>(&response.responseHeader)->serviceResult;
}

// Serves the blocking and the asynchronous read alike, so both report the same errors. The checks
// go from the outside in, service result, result count, value status, then type, because each one
// makes the next access meaningful.
Result<array<String>, Error> detail::namespaceArrayFromResponse(ReadResponse&& response) {
    char const* const operation = "ReadNamespaceArray";
    if (StatusCode(serviceResultOf(response)).isBad()) {
        return Error(serviceResultOf(response), "Read service failed", operation, "");
    }
    // Exactly one node was requested; this also guards the access to results[0] below.
    if (response.results.size != 1) {
        return Error(UA_STATUSCODE_BADUNEXPECTEDERROR, "Read result count does not match the request", operation, "");
    }
    auto const& value = *reinterpret_cast<UA_DataValue const*>(&response.results[0]);
    if (StatusCode(value.status).isBad()) return Error(value.status, "NamespaceArray is not readable", operation, "");
    UA_Variant const& variant = value.value;
    // An empty variant has a null type and therefore ends in the type mismatch below, as a single
    // scalar String does.
    if (variant.type == &UA_TYPES[UA_TYPES_STRING] && !UA_Variant_isScalar(&variant)) {
        std::size_t const count = variant.arrayLength;
        // A zero-length array in a variant carries the stack's sentinel pointer, not the address
        // of any String, so the span is given null instead.
        return array<String>(
            std::span<String const>(count == 0 ? nullptr : static_cast<String const*>(variant.data), count));
    }
    return Error(UA_STATUSCODE_BADTYPEMISMATCH, "NamespaceArray is not a String array", operation, "");
}

// More lenient than the NamespaceArray conversion: only a Bad service result is an error. A limit
// that is missing, not Good or of another type leaves its field as OperationLimits initialises it.
Result<OperationLimits, Error> detail::operationLimitsFromResponse(ReadResponse&& response) {
    if (StatusCode(serviceResultOf(response)).isBad()) {
        return Error(serviceResultOf(response), "Read service failed", "ReadOperationLimits", "");
    }
    OperationLimits limits;
    // A short answer leaves the remaining fields untouched; a long one is cut at 12 so that i
    // stays within kOperationLimitFields.
    std::size_t const count = std::min<std::size_t>(response.results.size, 12);
    for (std::size_t i = 0; i < count; ++i) {
        auto const& value = *reinterpret_cast<UA_DataValue const*>(&response.results[i]);
        // The top two bits of a status are its severity: 0 is Good, 1 Uncertain, 2 Bad. 0x80340000
        // >> 30 gives 2 and is skipped; Uncertain values are skipped too.
        if ((value.status >> 30) != 0) continue;
        if (!UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_UINT32])) continue;
        // For example, i = 3 stores the MaxNodesPerWrite value in maxNodesPerWrite.
        limits.*kOperationLimitFields[i] = *static_cast<UA_UInt32 const*>(value.value.data);
    }
    return limits;
}

// --- namespace table ---------------------------------------------------------------------------

String Client::namespaceUri(std::uint16_t index) {
    ClientLockGuard guard(*this);
    Impl& core = requireImpl();
    if (index >= core.namespaceTable.size())
        throw StatusCodeException(UA_STATUSCODE_BADNOTFOUND, "namespaceUri failed");
    return core.namespaceTable[index];
}

std::uint16_t Client::namespaceIndex(String const& uri) {
    ClientLockGuard guard(*this);
    auto const& table = requireImpl().namespaceTable;
    auto const found = std::find(table.begin(), table.end(), uri);
    if (found == table.end()) throw StatusCodeException(UA_STATUSCODE_BADNOTFOUND, "namespaceIndex failed");
    return static_cast<std::uint16_t>(found - table.begin());
}

// Changes only this client's table; nothing is sent to the server. Adding a URI twice returns the
// index it already has.
std::uint16_t Client::addNamespace(String const& uri) {
    ClientLockGuard guard(*this);
    auto& table = requireImpl().namespaceTable;
    auto const found = std::find(table.begin(), table.end(), uri);
    if (found != table.end()) return static_cast<std::uint16_t>(found - table.begin());
    // The last index must fit in 16 bits: with 65535 entries the new one gets index 65535, with
    // 65536 the call is refused.
    if (table.size() > UINT16_MAX) throw StatusCodeException(UA_STATUSCODE_BADOUTOFRANGE, "addNamespace failed");
    table.push_back(uri);
    return static_cast<std::uint16_t>(table.size() - 1);
}

void Client::Impl::refreshNamespaces() {
    Client* const client = owner->load();
    if (client == nullptr) return;
    try {
        Impl* const self = this;
        client->readNamespaceArrayAsync().then([self](Result<array<String>, Error> read) {
            // A failed read leaves the table as it was.
            if (!read.hasValue()) return;
            array<String> const& server = read.value();
            auto& table = self->namespaceTable;
            // Entry 1 is overwritten in place, so the table must already hold two entries. Later
            // URIs are appended only if absent, so existing entries keep their index: {0, X, A}
            // merged with {0, S, B, A} becomes {0, S, A, B}.
            if (server.size > 1) table[1] = server[1];
            for (std::size_t i = 2; i < server.size; ++i) {
                if (std::find(table.begin(), table.end(), server[i]) == table.end()) table.push_back(server[i]);
            }
        });
    } catch (...) {
        reportCaughtException("client_namespaces: Client::Impl::refreshNamespaces");
        // The table keeps its entries; the next activation tries again.
    }
}

// --- data types ---------------------------------------------------------------------------------

UA_DataType const* Client::findDataType(NodeId const& typeId) {
    Impl& core = requireImpl();
    // The stack looks a type up in its own table before the custom ones, entry by entry (a
    // few hundred for a structure of its own): an id of its table is found here by halving,
    // without the client lock.
    if (UA_DataType const* own = ownDataType(*reinterpret_cast<UA_NodeId const*>(&typeId))) return own;
    return UA_Client_findDataType(core.nativeClient, reinterpret_cast<UA_NodeId const*>(&typeId));
}

UA_DataTypeArray* Client::remoteDataTypes(std::span<NodeId const>) {
    // The installed stack cannot build data types from a server's definitions.
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED, "remoteDataTypes failed");
}

// Links the array into the stack's configuration and keeps a shared_ptr to it, since the
// configuration holds only a raw pointer. With null or an already registered array it just returns
// the current list.
Client::DataTypeArrays Client::registerDataTypes(std::shared_ptr<UA_DataTypeArray> types) {
    ClientLockGuard guard(*this);
    detail::ensureClientAcceptsAsync(*this);
    Impl& core = requireImpl();
    auto& registered = core.dataTypeArrays;
    // Compared by address, not content. Linking the same array twice would corrupt the list: with
    // A at its head, A.next would become A and a lookup could run forever.
    bool const known = types && std::any_of(registered.begin(), registered.end(),
                                            [&](auto const& entry) { return entry.get() == types.get(); });
    // A separate copy, so later registrations do not change the list a caller already holds.
    auto snapshot = std::make_shared<std::vector<std::shared_ptr<UA_DataTypeArray>>>(registered);
    if (types && !known) {
        snapshot->push_back(types);
        // Done before the configuration is touched: if push_back throws, the stack has no pointer
        // to an array nobody keeps alive.
        registered.push_back(types);
        UA_ClientConfig* const record = UA_Client_getConfig(core.nativeClient);
        // Ownership stays with the shared_ptr; the stack must not free the array when it clears
        // its configuration.
        types->cleanup = false;
        // Prepends: a list B, A becomes C, B, A after C is registered.
        types->next = record->customDataTypes;
        record->customDataTypes = types.get();
    }
    return snapshot;
}

// Tests identity, not equal content; null gives false, though the client check before it can still
// throw.
bool Client::hasDataTypes(UA_DataTypeArray const* types) {
    ClientLockGuard guard(*this);
    detail::ensureClientAcceptsAsync(*this);
    auto const& registered = requireImpl().dataTypeArrays;
    return types != nullptr &&
           std::any_of(registered.begin(), registered.end(), [&](auto const& entry) { return entry.get() == types; });
}

// --- child walk, connection attributes -----------------------------------------------------------

void Client::forEachChildNode(NodeId const& parent, ChildVisitor visit) {
    if (!visit) throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "forEachChildNodeCall failed");
    // Points at the by-value parameter, which stays alive because the walk finishes before this
    // method returns.
    ChildWalk walk{&visit, nullptr};
    UA_StatusCode const status = UA_Client_forEachChildNodeCall(
        requireImpl().nativeClient, *reinterpret_cast<UA_NodeId const*>(&parent), &childNodeTrampoline, &walk);
    // Must precede the status check, which would otherwise replace the visitor's own exception
    // with the generic status the trampoline returned.
    if (walk.failure) std::rethrow_exception(walk.failure);
    throwOnBad(status, "forEachChildNodeCall failed");
}

Variant Client::connectionAttribute(QualifiedName const& key) {
    Variant value;
    // The stack writes a copy into value, so the result does not depend on the client's own
    // attribute storage.
    throwOnBad(UA_Client_getConnectionAttributeCopy(requireImpl().nativeClient,
                                                    *reinterpret_cast<UA_QualifiedName const*>(&key),
                                                    reinterpret_cast<UA_Variant*>(&value)),
               "connectionAttribute failed");
    return value;
}

// --- NamespaceArray and operation limits ---------------------------------------------------------

Result<array<String>, Error> Client::tryReadNamespaceArray() {
    return detail::namespaceArrayFromResponse(serviceCalls.read(detail::namespaceArrayRequest()));
}

array<String> Client::readNamespaceArray() { return tryReadNamespaceArray().value(); }

AsyncResult<array<String>, Error> Client::readNamespaceArrayAsync() {
    ReadRequest request = detail::namespaceArrayRequest();
    // The template arguments name what is sent, what the caller receives and what the server
    // answers; the converter turns the last into the second.
    return detail::dispatchServiceAsync<ReadRequest, array<String>, ReadResponse>(*this, request,
                                                                                  &detail::namespaceArrayFromResponse);
}

Result<OperationLimits, Error> Client::tryReadOperationLimits() {
    return detail::operationLimitsFromResponse(serviceCalls.read(detail::operationLimitsRequest()));
}

OperationLimits Client::readOperationLimits() { return tryReadOperationLimits().value(); }

AsyncResult<OperationLimits, Error> Client::readOperationLimitsAsync() {
    ReadRequest request = detail::operationLimitsRequest();
    return detail::dispatchServiceAsync<ReadRequest, OperationLimits, ReadResponse>(
        *this, request, &detail::operationLimitsFromResponse);
}

}  // namespace xq
