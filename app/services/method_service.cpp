/*
 * Answers the method operations by chaining asynchronous client requests: the callback of a
 * request reduces the response to plain data and the main loop runs the next step. State is handed
 * forward by value or in shared pointers, since the function that started a request has returned
 * by the time the answer comes. The request callbacks test their token once on arrival and again
 * in the posted step. Results leave through the two send functions, and a failure goes there with
 * a status and no entry, which yields an empty JSON object.
 */
#include "services/method_service.hpp"

#include <stdexcept>
#include <utility>
#include <variant>

#include <xq/client/browse_page.hpp>
#include <xq/client/browse_path.hpp>
#include <xq/client/client_browse_operation.hpp>

#include "datatype/data_type_schema.hpp"
#include "datatype/display_text.hpp"
#include "datatype/schema_metadata.hpp"
#include "datatype/value_json.hpp"
#include "services/service_support.hpp"

namespace xq::torvan {

using namespace services;

namespace {

constexpr std::uint32_t kHasOptionalInputArgumentDescription = 131;

// The local node a one-element path leads to, if any.
std::optional<xq::NodeId> propertyNode(xq::array<xq::BrowsePathResult> const& results, std::size_t index) {
    // A missing result, a bad path status, no target or a target on another server all mean that
    // the property is absent, not that the operation failed. When there are several targets the
    // first one counts.
    if (index >= results.size) return std::nullopt;
    xq::BrowsePathResult const& result = results[index];
    if (isBad(result.statusCode) || result.targets.empty() || !result.targets[0].targetId.isLocal())
        return std::nullopt;
    return result.targets[0].targetId.nodeId;
}

// The Arguments of one property value; OperationError BadTypeMismatch for anything else. An
// empty array is "no arguments" whatever element type it carries: a server cannot decode an
// empty array of structures into Argument, so it arrives typed as it was sent (node-opcua
// declares methods without inputs with an empty ExtensionObject array).
std::vector<MethodService::MethodSignatureEntry::Argument> decodeArguments(xq::DataValue const& value,
                                                                           std::vector<xq::NodeId>& types) {
    // The status counts only when the server sent one. A single Argument that is not in an array
    // is refused here too, because data() is read as an array below.
    if ((value.hasStatus && isBad(value.status)) || !value.hasValue || !value.value.isArray())
        throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, "The method's argument property holds no array");
    if (value.value.arrayLength() == 0) return {};
    if (value.value.type() != &UA_TYPES[UA_TYPES_ARGUMENT])
        throw OperationError(UA_STATUSCODE_BADTYPEMISMATCH, "The method's argument property does not hold Arguments");
    std::vector<MethodService::MethodSignatureEntry::Argument> arguments;
    auto const* items = static_cast<xq::Argument const*>(value.value.data());
    for (std::size_t i = 0; i < value.value.arrayLength(); ++i) {
        xq::Argument const& item = items[i];
        MethodService::MethodSignatureEntry::Argument argument;
        argument.name = item.name.toStdString();
        argument.description = item.description.text.toStdString();
        argument.dataTypeId = support::nodeIdText(item.dataType);
        argument.valueRank = item.valueRank;
        argument.arrayDimensions.assign(item.arrayDimensions.begin(), item.arrayDimensions.end());
        // Appended in argument order with duplicates kept. The caller passes the same list for
        // inputs and outputs, so it ends up holding the types of both.
        types.push_back(item.dataType);
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

nlohmann::ordered_json argumentsJson(std::vector<MethodService::MethodSignatureEntry::Argument> const& arguments,
                                     char const* prefix) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        auto const& argument = arguments[i];
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        // The key is built from the zero-based position and the fallback name from the one-based
        // one: an unnamed first input gets the key input-0 and the name Argument 1.
        item["key"] = prefix + std::to_string(i);
        item["name"] = argument.name.empty() ? "Argument " + std::to_string(i + 1) : argument.name;
        item["description"] = argument.description;
        item["optional"] = argument.optional;
        nlohmann::ordered_json constraint = nlohmann::ordered_json::object();
        constraint["dataTypeId"] = argument.dataTypeId;
        constraint["valueRank"] = argument.valueRank;
        constraint["arrayDimensions"] = argument.arrayDimensions;
        item["constraint"] = std::move(constraint);
        list.push_back(std::move(item));
    }
    return list;
}

}  // namespace

// The post parameter is moved into the base, so loader_ is built from the base's post_, which is
// already set because bases are initialised before members.
MethodService::MethodService(ConnectionServices const& connection, OperationRuntime& runtime,
                             datatype::SchemaMetadata& metadata, PostFunction post, std::shared_ptr<LogSink> logSink)
    : ConnectedService(connection, runtime, std::move(post), "Method", std::move(logSink)),
      metadata_(metadata),
      loader_(connection, metadata, post_) {}

// Called from the derived destructor so that it runs while loader_ and the base are still whole.
MethodService::~MethodService() { retire(); }

void MethodService::execute(std::uint64_t operationId, OperationRequest const& request) {
    XQ_CHECK_SEQUENCE(sequence_);
    // The cases come from the operation list included below, where a method operation's entry
    // names its handler. A kind without a case here is still answered, with BadServiceUnsupported.
    switch (request.kind()) {
#define XQ_METHOD_OPERATION(kind, Name, Record, decoding, handler)                                                     \
    XQ_OPERATION_CASE(Name, handler, operationId, request)
#include "requests/operations.def"
        default:
            return completeOperation(operationId, UA_STATUSCODE_BADSERVICEUNSUPPORTED,
                                     nlohmann::ordered_json::object());
    }
}

// --- ReadMethodSignature ---------------------------------------------------------------------

void MethodService::onReadMethodSignature(std::uint64_t operationId, requests::ReadMethodSignature const& request) {
    if (!request.methodId.value) return sendMethodSignatureResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    readMethodSignature(operationId, *request.methodId.value);
}

void MethodService::readMethodSignature(std::uint64_t operationId, std::string const& methodText) {
    if (!connectionReady(connection_))
        return sendMethodSignatureResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        xq::NodeId const method(methodText);
        // Shared because the page callback and the continuation run after this function has
        // returned. Page sizes are added up, so pages of 2 and 1 references give 3.
        auto count = std::make_shared<std::uint64_t>(0);
        xq::BrowseQuery query;
        query.nodeId = method;
        query.referenceTypeId = xq::NodeId(0, kHasOptionalInputArgumentDescription);
        query.includeSubtypes = false;
        query.resultMask = UA_BROWSERESULTMASK_ALL;
        connectedClient(connection_)
            .browseAsync(query, {})
            .forEachAsync([count](std::span<xq::ReferenceDescription const> page) {
                *count += page.size();
                return true;
            })
            .then([this, token, operationId, method, count](xq::Result<void, xq::Error>) {
                // A server that does not know the reference type has no optional arguments.
                if (!token.alive()) return;
                // Tested again inside the post: the service may be destroyed or the connection
                // replaced between this callback and the main-loop step. The first test guards the
                // use of post_ itself.
                post_([this, token, operationId, method, count] {
                    if (token.alive()) resolveMethodArgumentNodes(operationId, method, *count);
                });
            });
    } catch (...) {
        // Reached by what is thrown while the id is parsed or the request is started. The outcome
        // of a started request arrives in the continuation instead.
        sendMethodSignatureResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr);
    }
}

void MethodService::resolveMethodArgumentNodes(std::uint64_t operationId, xq::NodeId const& method,
                                               std::uint64_t optionalArguments) {
    // Binding anew keeps the connection generation the chain began with, because the caller has
    // just tested the previous token in this same main-loop step.
    CallbackToken const token = bindOperation(operationId);
    try {
        std::vector<xq::BrowsePath> paths(2);
        // The order matters: results are matched to paths by index, so 0 is the input property and
        // 1 the output property in the continuation.
        char const* const names[] = {"InputArguments", "OutputArguments"};
        for (std::size_t i = 0; i < paths.size(); ++i) {
            paths[i].startingNode = method;
            paths[i].relativePath.elements = xq::array<xq::RelativePathElement>(1);
            xq::RelativePathElement& element = paths[i].relativePath.elements[0];
            element.referenceTypeId = xq::NodeId(0, UA_NS0ID_HASPROPERTY);
            element.isInverse = false;
            element.includeSubtypes = true;
            element.targetName = xq::QualifiedName(0, names[i]);
        }
        connectedClient(connection_)
            .translateBrowsePathToNodeIdsAsync(std::span<xq::BrowsePath const>(paths))
            .then([this, token, operationId,
                   optionalArguments](xq::Result<xq::array<xq::BrowsePathResult>, xq::Error> result) {
                if (!token.alive()) return;
                // This is the outcome of the whole request. A path that did not resolve leaves it
                // Good and shows up as an empty input or output.
                std::uint32_t const status = result.hasValue() ? kGood : outcomeStatus(result);
                std::optional<xq::NodeId> input, output;
                if (result.hasValue()) {
                    input = propertyNode(result.value(), 0);
                    output = propertyNode(result.value(), 1);
                }
                post_([this, token, operationId, optionalArguments, status, input, output] {
                    if (!token.alive()) return;
                    if (status != kGood) return sendMethodSignatureResult(operationId, status, nullptr);
                    readMethodArguments(operationId, input, output, optionalArguments);
                });
            });
    } catch (...) {
        sendMethodSignatureResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr);
    }
}

void MethodService::readMethodArguments(std::uint64_t operationId, std::optional<xq::NodeId> const& inputProperty,
                                        std::optional<xq::NodeId> const& outputProperty,
                                        std::uint64_t optionalArguments) {
    CallbackToken const token = bindOperation(operationId);
    std::vector<xq::ReadValueId> items;
    // Pointers avoid copying the optionals, so *property is the optional and **property the node
    // id. An absent property adds no item, which leaves zero to two items with the input first.
    for (auto const* property : {&inputProperty, &outputProperty}) {
        if (!*property) continue;
        items.emplace_back();
        items.back().nodeId = **property;
        items.back().attributeId = UA_ATTRIBUTEID_VALUE;
    }
    // A method with neither property is a valid method without arguments. The default entry is
    // sent, whose schemas text "[]" parses as an empty array.
    if (items.empty()) {
        MethodSignatureEntry const empty;
        return sendMethodSignatureResult(operationId, kGood, &empty);
    }
    // The answer carries values without names, so the continuation needs this to know whether
    // values[0] is the input or the output.
    bool const hasInput = inputProperty.has_value();
    try {
        connectedClient(connection_)
            .readAsync(std::span<xq::ReadValueId const>(items), xq::TimestampsToReturn::Neither)
            .then([this, token, operationId, hasInput,
                   optionalArguments](xq::Result<xq::array<xq::DataValue>, xq::Error> result) {
                if (!token.alive()) return;
                std::uint32_t status = kGood;
                auto entry = std::make_shared<MethodSignatureEntry>();
                auto types = std::make_shared<std::vector<xq::NodeId>>();
                if (!result.hasValue()) {
                    status = outcomeStatus(result);
                    entry.reset();
                } else {
                    try {
                        xq::array<xq::DataValue> const& values = result.value();
                        // Index of the output value: 1 after an input was read, 0 when the method
                        // has an output property alone.
                        std::size_t next = 0;
                        if (hasInput && values.size > 0) {
                            entry->inputArguments = decodeArguments(values[0], *types);
                            next = 1;
                        }
                        std::size_t const count = entry->inputArguments.size();
                        // Optional inputs are the last ones. With 5 inputs and 2 optional
                        // references, indexes 3 and 4 are marked. The cap keeps count - optional
                        // from wrapping below zero when the browse counted more references than
                        // there are arguments.
                        std::size_t const optional = std::min<std::uint64_t>(optionalArguments, count);
                        for (std::size_t i = count - optional; i < count; ++i) entry->inputArguments[i].optional = true;
                        if (values.size > next) entry->outputArguments = decodeArguments(values[next], *types);
                    } catch (...) {
                        // Caught here so that malformed arguments become a status instead of an
                        // exception leaving the SDK callback. Dropping the entry discards inputs
                        // that were already decoded.
                        status = failureStatus(UA_STATUSCODE_BADDECODINGERROR);
                        entry.reset();
                    }
                }
                post_([this, token, operationId, status, entry, types] {
                    if (!token.alive()) return;
                    if (status != kGood) return sendMethodSignatureResult(operationId, status, nullptr);
                    finishSignature(operationId, token, entry, *types);
                });
            });
    } catch (...) {
        sendMethodSignatureResult(operationId, failureStatus(UA_STATUSCODE_BADUNEXPECTEDERROR), nullptr);
    }
}

void MethodService::finishSignature(std::uint64_t operationId, CallbackToken const& token,
                                    std::shared_ptr<MethodSignatureEntry> entry, std::vector<xq::NodeId> types) {
    if (!types.empty()) {
        // One type at a time; each load runs its own chain of requests.
        xq::NodeId const next = types.front();
        // The list shrinks by one before the callback copies it, which ends the recursion: types
        // A, B, A lead to three loads, with B, A left during the first. The callback ignores the
        // loaded type, as the types are looked up by id once the list is empty.
        types.erase(types.begin());
        return loader_.load(token, next, [this, operationId, token, entry, types](UA_DataType const*) {
            finishSignature(operationId, token, entry, types);
        });
    }
    try {
        xq::Client& client = connectedClient(connection_);
        // Built after the last load, because a server-defined type becomes known to the client
        // through it. One pointer per argument, inputs first.
        std::vector<UA_DataType const*> described;
        for (auto const* list : {&entry->inputArguments, &entry->outputArguments})
            for (auto const& argument : *list)
                described.push_back(client.findDataType(xq::NodeId(argument.dataTypeId)));
        datatype::EncodedSchemas encoded = datatype::encodeSchemas(described, &metadata_);
        entry->schemas = std::move(encoded.schemasJson);
        entry->schemaComplete = encoded.complete;
    } catch (...) {
        return sendMethodSignatureResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR), nullptr);
    }
    sendMethodSignatureResult(operationId, kGood, entry.get());
}

void MethodService::sendMethodSignatureResult(std::uint64_t operationId, std::uint32_t status,
                                              MethodSignatureEntry const* entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == kGood && entry != nullptr) {
        result["inputArguments"] = argumentsJson(entry->inputArguments, "input-");
        result["outputArguments"] = argumentsJson(entry->outputArguments, "output-");
        // Schemas are kept as JSON text and parsed here, so that they are nested in the answer as
        // JSON and not as a quoted string.
        result["schemas"] = nlohmann::ordered_json::parse(entry->schemas);
        result["schemaComplete"] = entry->schemaComplete;
    }
    completeOperation(operationId, status, std::move(result));
}

// --- CallTyped -------------------------------------------------------------------------------

void MethodService::onCallTyped(std::uint64_t operationId, requests::CallTyped const& request) {
    // These test that the fields are present. An empty argument list passes and is a call without
    // arguments.
    if (!request.objectId.value || !request.methodId.value || !request.inputArguments.value)
        return sendMethodCallResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
    CallTypedMethodRequest call{*request.objectId.value, *request.methodId.value, {}};
    for (auto const& argument : *request.inputArguments.value) {
        // One missing argument refuses the whole call before a request is built; skipping it would
        // shift the later arguments to wrong positions.
        if (!argument.value) return sendMethodCallResult(operationId, UA_STATUSCODE_BADDECODINGERROR, nullptr);
        call.inputArguments.push_back(*argument.value);
    }
    callTypedMethod(operationId, call);
}

void MethodService::callTypedMethod(std::uint64_t operationId, CallTypedMethodRequest const& request) {
    if (!connectionReady(connection_)) return sendMethodCallResult(operationId, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    CallbackToken const token = bindOperation(operationId);
    try {
        // Includes the structures a signature read has loaded, without which arguments of those
        // types could not be decoded from JSON.
        UA_DataTypeArray const* customTypes = connectedClient(connection_).config().rawCustomDataTypes();
        xq::CallMethodRequest method;
        if (!request.inputArguments.empty()) {
            method.inputArguments = xq::array<xq::Variant>(request.inputArguments.size());
            for (std::size_t i = 0; i < request.inputArguments.size(); ++i)
                method.inputArguments[i] = datatype::decodeValue(request.inputArguments[i], customTypes);
        }
        method.objectId = xq::NodeId(request.objectId);
        method.methodId = xq::NodeId(request.methodId);
        xq::CallRequest call;
        call.methodsToCall = xq::array<xq::CallMethodRequest>(1);
        call.methodsToCall[0] = std::move(method);
        connectedClient(connection_)
            .serviceCalls.callAsync(call)
            .then([this, token, operationId](xq::Result<xq::CallResponse, xq::Error> result) {
                if (!token.alive()) return;
                std::uint32_t status = kGood;
                auto entry = std::make_shared<MethodCallEntry>();
                try {
                    // Failures at three levels meet in the one catch below: the request itself,
                    // the service result and a result count other than one.
                    if (!result.hasValue()) throw outcomeFailure(result);
                    xq::CallResponse const& response = result.value();
                    std::uint32_t const serviceResult = response.responseHeader.serviceResult;
                    if (isBad(serviceResult)) throw OperationError(serviceResult, "The server refused the call");
                    if (response.results.size != 1)
                        throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR,
                                             "The server answered the call with " +
                                                 std::to_string(response.results.size) + " results for one method");
                    xq::CallMethodResult const& called = response.results[0];
                    // The method's own status is data, not a failure: a method that returns a bad
                    // code still completes the operation with Good, and the code travels in the
                    // entry.
                    entry->statusCode = called.statusCode;
                    for (xq::StatusCode const& code : called.inputArgumentResults)
                        entry->inputArgumentResults.push_back(code);
                    std::vector<UA_DataType const*> types;
                    for (xq::Variant const& output : called.outputArguments) {
                        // An empty Variant has no data type to encode by. The placeholder output
                        // and the null type keep both lists in step with the method's output
                        // positions.
                        if (output.isEmpty()) {
                            entry->outputArguments.push_back({"{}", ""});
                            types.push_back(nullptr);
                            continue;
                        }
                        // Encoded to text here because output points into the response, which
                        // belongs to this callback; the posted step sees the entry alone.
                        datatype::EncodedValue encoded = datatype::encodeValue(output, output.type(), &metadata_);
                        entry->outputArguments.push_back({std::move(encoded.valueJson), std::move(encoded.dataTypeId)});
                        types.push_back(output.type());
                    }
                    datatype::EncodedSchemas schemas = datatype::encodeSchemas(types, &metadata_);
                    entry->schemas = std::move(schemas.schemasJson);
                    entry->schemaComplete = schemas.complete;
                } catch (...) {
                    // BadEncodingError is passed for a response that could not be turned into
                    // JSON; a partly filled entry is dropped.
                    status = failureStatus(UA_STATUSCODE_BADENCODINGERROR);
                    entry.reset();
                }
                post_([this, token, operationId, status, entry] {
                    if (token.alive()) sendMethodCallResult(operationId, status, entry.get());
                });
            });
    } catch (...) {
        sendMethodCallResult(operationId, failureStatus(UA_STATUSCODE_BADDECODINGERROR), nullptr);
    }
}

void MethodService::sendMethodCallResult(std::uint64_t operationId, std::uint32_t status,
                                         MethodCallEntry const* entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == kGood && entry != nullptr) {
        result["statusCode"] = entry->statusCode;
        result["statusCodeName"] = UA_StatusCode_name(entry->statusCode);
        result["inputArgumentResults"] = entry->inputArgumentResults;
        nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
        for (auto const& output : entry->outputArguments)
            outputs.push_back(nlohmann::ordered_json{{"valueJson", output.valueJson},
                                                     {"runtimeDataTypeId", output.runtimeDataTypeId}});
        result["outputArguments"] = std::move(outputs);
        result["schemas"] = nlohmann::ordered_json::parse(entry->schemas);
        result["schemaComplete"] = entry->schemaComplete;
    }
    completeOperation(operationId, status, std::move(result));
}

}  // namespace xq::torvan
