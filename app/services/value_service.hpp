// xq::torvan::ValueService: the value operations of a workbench session: Read,
// ReadTypedValue, WriteTypedValue and HistoryReadRaw against the server, and the
// operations that only convert values (see value_conversions.hpp).
//
//     ValueService service(connection.services, runtime, metadata, post);
//     service.execute(id, request);     // answered later through the runtime
//
// Every server operation follows one pattern: check that the connection is ready
// (BadNotConnected otherwise), bind the operation to a token of the service's lifetime and
// the connection's generation, start the SDK's asynchronous call; its continuation checks
// the token and posts the next step, which checks the token again before it sends the next
// request or completes the operation. A step that sends nothing more completes at once in
// the continuation (completing posts the answer): a typed read of a value of a standard type
// that came whole in its first reply is written there. An operation whose token died (service
// destroyed, connection replaced, operation finished elsewhere) is never answered here.
//
// Values of server-defined types are typed from the server's DataTypeDefinition: a typed read
// of the Value attribute reads the node's DataType, ValueRank, ArrayDimensions, AccessLevelEx
// and the value in one request, makes the declared type known to the client
// (RemoteDataTypeLoader), and reads the value once more only when it arrived undecodable (a
// structure of a type the client did not know yet), so that it is written as typed JSON.
//
// Threads: GTK main thread only; no locks. The exceptions run on the service's encode thread
// (one encode at a time, in the order asked; the destructor waits for the running one): the
// encode of a Copy, the conversion of a text of a mebibyte or more (a paste of a large value, or
// its encode), and the typed answer of a whole large value of a standard type
// (a 16 MiB value's text is tens of milliseconds of writing, in which no window would present
// a frame), written from a copy of the schema metadata. Each hands its answer back through
// `post`, which must therefore be callable from any thread. The service writes no log entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <open62541/types.h>

#include <nlohmann/json.hpp>
#include <xq/types/history_read_response.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/connection_services.hpp"
#include "connection/log_sink.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "requests/value_requests.hpp"
#include "services/connected_service.hpp"
#include "services/held_clipboard.hpp"
#include "services/remote_data_type_loader.hpp"
#include "services/service_support.hpp"
#include "services/typed_value_result.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

namespace datatype {
struct SchemaMetadata;
}

class ValueService : public services::ConnectedService {
public:
    struct ReadTypedValueRequest {
        std::string nodeId;
        std::uint32_t attributeId = 13;
        // A large value comes as its summary and first part (TypedValueResult's preview).
        bool preview = false;
        // The Value attribute's answer also carries, as "valueText", the text a plain Read of
        // it answers, made from the same server read (the read of the details pane needs no
        // second one). Absent when the first request brought no value.
        bool valueText = false;
        // A whole Value read's answer also carries, as "previewResult", what a preview read of
        // the same value answers when it is large, made from the same server read (a write's
        // read-back fills the editor and the pane at once).
        bool withPreview = false;
    };

    struct WriteTypedValueRequest {
        std::string nodeId;
        std::uint32_t attributeId = 13;
        std::string dataTypeId;
        std::string valueJson;
    };

    // The connection view, the runtime and the metadata must outlive the service; `post`
    // must not be empty. The sentence of a failed operation goes to `logSink` (none: dropped).
    ValueService(ConnectionServices const& connection, OperationRuntime& runtime, datatype::SchemaMetadata& metadata,
                 PostFunction post, std::shared_ptr<LogSink> logSink = nullptr);
    ~ValueService();

    void execute(std::uint64_t operationId, OperationRequest const& request);

    // A Copy of the whole value of a node's attribute, read anew and encoded on the encode
    // thread (with the connection's types as they are when it arrives), so that the value never
    // crosses to the page and its text never holds the windows: the clipboard form of
    // encodeReadValueBytes ("binary": the bytes; "json": the text) of at most
    // kMaximumValueCopyBytes. `done` is called exactly once, from a posted task, with the status
    // and the bytes (BadNotConnected at once when there is no connection); never after the
    // service or the connection is gone. With `valueJson` (the standalone Value Editor's value,
    // of no node) that value is encoded instead, with the connection's types when there is one,
    // to the same bound, on the encode thread.
    struct CopyValueRequest {
        std::string nodeId;
        std::uint32_t attributeId = 13;
        std::string dataTypeId;
        std::string format;
        std::string encoding;
        // What a monitored item reads of the value; empty for the whole value.
        std::string indexRange;
        std::string valueJson;
        // Instead of valueJson: the value a paste of held clipboard content decoded to
        // (HeldClipboard); BadNotFound once it is no longer kept.
        std::string valueToken;
    };
    static constexpr std::size_t kMaximumValueCopyBytes = 64u * 1024u * 1024u;
    void copyValue(CopyValueRequest const& request, std::function<void(std::uint32_t status, std::string bytes)> done);

private:
    void onRead(std::uint64_t operationId, requests::Read const& request);
    void read(std::uint64_t operationId, std::string const& nodeId, std::uint32_t attributeId);
    void sendReadResult(std::uint64_t operationId, std::uint32_t status, std::string const* text);
    void copyStandaloneValue(CopyValueRequest const& request, std::shared_ptr<std::string const> valueJson,
                             std::shared_ptr<std::function<void(std::uint32_t, std::string)>> answer);

    // What a typed read of the Value attribute learnt of the node in its first request.
    struct DeclaredValue {
        bool valid = false;
        std::uint32_t status = UA_STATUSCODE_BADNODATA;
        xq::NodeId dataType;
        std::int32_t valueRank = -1;
        std::vector<std::uint32_t> arrayDimensions;
        bool noSubDataTypes = false;
        // The value came in the same request and decoded completely.
        bool valueRead = false;
        xq::DataValue value;
        // What a plain Read of the value answers, when it was asked for.
        std::optional<std::string> plainText;
        // The answer of a whole value carries its preview's as well.
        bool withPreview = false;
    };

    void onReadTypedValue(std::uint64_t operationId, requests::ReadTypedValue const& request);
    void readTypedValue(std::uint64_t operationId, ReadTypedValueRequest const& request);
    // The answer once the declared type is known to the client (`type`, null when it is not).
    void finishTypedValue(std::uint64_t operationId, std::string const& nodeId, bool preview,
                          DeclaredValue& found, UA_DataType const* type);
    // The answer of a whole Value read that writtenApart takes, written on the encode thread.
    void answerApart(std::uint64_t operationId, xq::DataValue value, UA_DataType const* type,
                     std::string const& declaredText, std::int32_t valueRank,
                     std::vector<std::uint32_t> const& arrayDimensions, bool noSubDataTypes,
                     std::optional<std::string> plainText, bool withPreview);
    void readTypedAttributeValue(std::uint64_t operationId, std::string const& nodeId, std::uint32_t attributeId,
                                 UA_DataType const* declaredType, std::string const& declaredText,
                                 std::int32_t valueRank, std::vector<std::uint32_t> const& arrayDimensions,
                                 bool noSubDataTypes, bool preview = false,
                                 std::optional<std::string> plainText = std::nullopt, bool withPreview = false);

    void onWriteTypedValue(std::uint64_t operationId, requests::WriteTypedValue const& request);
    void writeTypedValue(std::uint64_t operationId, WriteTypedValueRequest const& request);
    void writeTypedAttributeValue(std::uint64_t operationId, std::string const& nodeId, std::uint32_t attributeId,
                                  std::string const& valueJson, bool currentKnown, std::uint32_t unknownStatus,
                                  xq::NodeId const& currentType, xq::NodeId const& requestedType);
    void sendWriteResult(std::uint64_t operationId, std::uint32_t status);

    void onHistoryReadRaw(std::uint64_t operationId, requests::HistoryReadRaw const& request);
    void readHistoryRaw(std::uint64_t operationId, std::string const& nodeId, std::string const& startTime,
                        std::string const& endTime, std::uint32_t maxValues, bool returnBounds,
                        std::uint32_t timestampsToReturn, std::string const& indexRange,
                        std::string const& continuationPoint, bool release);
    // A failed read's answer: the status and an empty result.
    void sendHistoryReadResult(std::uint64_t operationId, std::uint32_t status);
    // The answer of a page, written on the encode thread from the server's response (checked,
    // one result) and posted back; `hasData` tells that the result holds a decoded HistoryData.
    void answerHistoryApart(std::uint64_t operationId, std::shared_ptr<xq::HistoryReadResponse> response,
                            bool hasData, std::uint32_t maxValues);

    void onResolveDataType(std::uint64_t operationId, requests::ResolveDataType const& request);
    void onNormalizeValueJson(std::uint64_t operationId, requests::NormalizeValueJson const& request);
    void onConvertValueEncoding(std::uint64_t operationId, requests::ConvertValueEncoding const& request);
    // A conversion of a large text, on the encode thread; a paste's of held clipboard content
    // (`held`, whose text the request's value stands for) keeps the value it decoded to under
    // `heldToken`.
    void convertApart(std::uint64_t operationId, requests::ConvertValueEncoding const& request,
                      std::shared_ptr<HeldClipboard::Content const> held = nullptr, std::string heldToken = {});

    // Completes with the status and {}.
    void sendOperationResult(std::uint64_t operationId, std::uint32_t status);

    // The typed value record of a read attribute; none, with the status, when it cannot be made.
    std::optional<TypedValueResult> typedRecord(xq::DataValue const& value, std::uint32_t attributeId,
                                                UA_DataType const* declaredType, std::string const& declaredText,
                                                std::int32_t valueRank,
                                                std::vector<std::uint32_t> const& arrayDimensions, bool noSubDataTypes,
                                                bool preview, std::uint32_t& status);

    // Runs `work` on a thread of its own once the encode before it has ended; throws when no
    // thread can be started (after waiting for the one before).
    void inTurn(std::function<void()> work);

    datatype::SchemaMetadata& metadata_;
    RemoteDataTypeLoader loader_;
    // The encodes that run off the main thread (a standalone Copy, a large value's typed
    // answer); each one joins the one before it, so they run in turn.
    std::thread encodeThread_;
};

}  // namespace xq::torvan
