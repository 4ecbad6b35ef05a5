// xq::torvan::MethodService: the method operations of a workbench session:
// "ReadMethodSignature" (the arguments of a Method node, their optionality, constraints and
// the schemas of their data types) and "CallTyped" (a call with typed JSON arguments, answered
// with the method's own status and typed outputs).
//
//     MethodService service(connection.services, runtime, metadata, post);
//     service.execute(id, request);     // answered later through the runtime
//
// A signature is found in four main-loop steps: a browse counting the optional input
// arguments (HasOptionalInputArgumentDescription), one translation of both property paths,
// one Read of both properties, then the loading of the arguments' data types, which makes
// server-defined structures known to the client from their DataTypeDefinition, so that a
// following call encodes and decodes them.
//
// Continuations hold weak anchors only (service lifetime, connection generation, the
// operation's own) and post their next step; nothing is sent or written inside an SDK
// callback. GTK main thread only; the service writes no log entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/sequence_checker.hpp>

#include "connection/connection_services.hpp"
#include "connection/log_sink.hpp"
#include "requests/operation_request.hpp"
#include "requests/operation_runtime.hpp"
#include "requests/value_requests.hpp"
#include "services/connected_service.hpp"
#include "services/remote_data_type_loader.hpp"
#include "services/service_support.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

namespace datatype {
struct SchemaMetadata;
}

class MethodService : public services::ConnectedService {
public:
    struct MethodSignatureEntry {
        struct Argument {
            std::string name;
            std::string description;
            std::string dataTypeId;
            std::int32_t valueRank = -1;
            std::vector<std::uint32_t> arrayDimensions;
            bool optional = false;
        };
        std::vector<Argument> inputArguments;
        std::vector<Argument> outputArguments;
        std::string schemas = "[]";
        bool schemaComplete = false;
    };

    struct CallTypedMethodRequest {
        std::string objectId;
        std::string methodId;
        std::vector<std::string> inputArguments;
    };

    struct MethodCallEntry {
        struct Output {
            std::string valueJson;
            std::string runtimeDataTypeId;
        };
        std::uint32_t statusCode = 0;
        std::vector<std::uint32_t> inputArgumentResults;
        std::vector<Output> outputArguments;
        std::string schemas = "[]";
        bool schemaComplete = false;
    };

    // The connection view, the runtime and the metadata must outlive the service; `post`
    // must not be empty. The sentence of a failed operation goes to `logSink` (none: dropped).
    MethodService(ConnectionServices const& connection, OperationRuntime& runtime, datatype::SchemaMetadata& metadata,
                  PostFunction post, std::shared_ptr<LogSink> logSink = nullptr);
    ~MethodService();

    void execute(std::uint64_t operationId, OperationRequest const& request);

private:
    void onReadMethodSignature(std::uint64_t operationId, requests::ReadMethodSignature const& request);
    void readMethodSignature(std::uint64_t operationId, std::string const& methodId);
    void resolveMethodArgumentNodes(std::uint64_t operationId, xq::NodeId const& methodId,
                                    std::uint64_t optionalArguments);
    void readMethodArguments(std::uint64_t operationId, std::optional<xq::NodeId> const& inputProperty,
                             std::optional<xq::NodeId> const& outputProperty, std::uint64_t optionalArguments);
    void sendMethodSignatureResult(std::uint64_t operationId, std::uint32_t status, MethodSignatureEntry const* entry);

    void onCallTyped(std::uint64_t operationId, requests::CallTyped const& request);
    void callTypedMethod(std::uint64_t operationId, CallTypedMethodRequest const& request);
    void sendMethodCallResult(std::uint64_t operationId, std::uint32_t status, MethodCallEntry const* entry);

    // Loads the data types of the arguments one after the other, then encodes their schemas
    // into the entry and answers.
    void finishSignature(std::uint64_t operationId, CallbackToken const& token,
                         std::shared_ptr<MethodSignatureEntry> entry, std::vector<xq::NodeId> types);

    datatype::SchemaMetadata& metadata_;
    RemoteDataTypeLoader loader_;
};

}  // namespace xq::torvan
