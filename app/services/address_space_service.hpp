// xq::torvan::AddressSpaceService: the operations about a server's address space, "Browse"
// and "ResolveBrowsePath", answered with the result JSON the tree, the pickers and the MCP
// tools read.
//
//     AddressSpaceService service(connection.services, runtime, &metadata, post, logSink);
//     auto id = runtime.add(answer);
//     service.execute(id, OperationRequest::decode(json));   // answered later through runtime
//
// Browse pages through the node's references with the SDK's browse operation and never lets
// a continuation point reach the page: a caller asks for the next window with the answer's
// "nextOffset". A continuation point still open on the server when the answer is known is
// released at once; one left behind by an operation that is dropped (service destroyed,
// connection replaced, operation finished elsewhere) is released when the browse operation is
// let go.
//
// Threads: GTK main thread only. SDK continuations only check the token and post; results
// are written in the posted step, which checks the token again. Every continuation holds
// weak anchors only: the service's lifetime token, the connection's generation token and the
// operation's cancellation anchor.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/connection_services.hpp"
#include "connection/log_sink.hpp"
#include "requests/address_space_requests.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "services/connected_service.hpp"
#include "services/service_support.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

namespace datatype {
struct SchemaMetadata;
}
namespace json {
class Writer;
}

class AddressSpaceService : public services::ConnectedService {
public:
    struct BrowseRequest {
        std::string nodeId;
        std::int32_t browseDirection = 0;
        std::string referenceTypeId;  // empty: every reference type
        bool includeSubtypes = true;
        bool collectAll = false;
        std::uint32_t pageSize = 0;  // 0: not paged, else 1 to 1000
        std::uint32_t offset = 0;
        std::uint32_t nodeClassMask = 0;
    };

    struct BrowsePathEntry {
        std::string nodeId;
        bool isRemote = false;
    };

    struct AddNodeRequest {
        std::string parentNodeId;
        std::string referenceTypeId;
        std::string requestedNewNodeId;
        std::string browseName;
        std::uint32_t nodeClass = 0;
        std::string nodeAttributesJson;
        std::string typeDefinition;
    };

    // The outcome of one node-management item; only AddNode names a new node.
    struct AddNodeEntry {
        std::uint32_t statusCode = 0;
        std::optional<std::string> addedNodeId;
    };

    // The connection view, the runtime and the metadata (may be null) must outlive the
    // service; `post` must not be empty; a null log sink drops the entries.
    AddressSpaceService(ConnectionServices const& connection, OperationRuntime& runtime,
                        datatype::SchemaMetadata* schemaMetadata, PostFunction post, std::shared_ptr<LogSink> logSink);
    ~AddressSpaceService();

    // Dispatches by request kind; a kind this service does not carry answers
    // BadServiceUnsupported with {}.
    void execute(std::uint64_t operationId, OperationRequest const& request);

    // Begins a Browse result: its members before the references, and their array opened.
    static void startBrowseResult(json::Writer& out);
    // Writes the JSON object of one reference (an xq::ReferenceDescription), as the page
    // receives it.
    static void writeReference(json::Writer& out, void const* referenceDescription);

private:
    // nextOffset sentinels of sendOperationResult.
    static constexpr std::int64_t kLeaveOutNextOffset = -2;
    static constexpr std::int64_t kNullNextOffset = -1;

    void onBrowse(std::uint64_t operationId, requests::Browse const& request);
    void browse(std::uint64_t operationId, BrowseRequest const& request);
    void onResolveBrowsePath(std::uint64_t operationId, requests::ResolveBrowsePath const& request);
    void resolveBrowsePath(std::uint64_t operationId, std::string const& path);

    void onPrepareAddNodeAttributes(std::uint64_t operationId, requests::PrepareAddNodeAttributes const& request);
    void onAddNode(std::uint64_t operationId, requests::AddNode const& request);
    void onAddReference(std::uint64_t operationId, requests::AddReference const& request);
    void onDeleteNode(std::uint64_t operationId, requests::DeleteNode const& request);
    void onDeleteReference(std::uint64_t operationId, requests::DeleteReference const& request);
    // Needs no connection: the default attribute structure of the class, named, as a typed
    // value for the editor.
    void prepareAddNodeAttributes(std::uint64_t operationId, std::uint32_t nodeClass, std::string const& browseName);
    void addNode(std::uint64_t operationId, AddNodeRequest const& request);
    void addReference(std::uint64_t operationId, std::string const& sourceNodeId, std::string const& referenceTypeId,
                      bool isForward, std::string const& targetServerUri, std::string const& targetNodeId,
                      std::uint32_t targetNodeClass);
    void deleteNode(std::uint64_t operationId, std::string const& nodeId, bool deleteTargetReferences);
    void deleteReference(std::uint64_t operationId, std::string const& sourceNodeId, std::string const& referenceTypeId,
                         bool isForward, std::string const& targetNodeId, bool deleteBidirectional);
    // The answer of every node-management operation: the item's outcome is written only with a
    // Good status and an entry; else {}.
    void sendItemResult(std::uint64_t operationId, std::uint32_t status, AddNodeEntry const* entry);

    // Writes the Browse result: {} unless the status is Good and `references` is given: the
    // result begun by startBrowseResult with the references written into it (its text is
    // taken over), with where its parts begin in that text (OperationResult).
    void sendOperationResult(std::uint64_t operationId, std::uint32_t status, json::Writer* references,
                             std::int64_t nextOffset, std::vector<std::size_t> partStarts = {});
    void sendBrowsePathResult(std::uint64_t operationId, std::uint32_t status,
                              std::vector<BrowsePathEntry> const* targets);
    void sendLog(xq::LogLevel level, xq::LogCategory category, std::string text);

    struct BrowseRun;

    // Sends one node-management request and answers the operation with its single item.
    template <typename Response, typename Pending>
    void sendItem(std::uint64_t operationId, CallbackToken const& token, Pending&& pending);
    // The steps every single-item request shares: the connection check, the operation's token,
    // the request `send` builds and sends through the client's service calls, and any failure
    // while building it answered as a decoding error.
    template <typename Response, typename Send>
    void sendOneItem(std::uint64_t operationId, Send&& send);

    datatype::SchemaMetadata* schemaMetadata_;
};

}  // namespace xq::torvan
