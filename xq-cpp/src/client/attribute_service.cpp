// Read and Write facades of xq::Client: blocking `try` forms over the client's own service
// calls, plain forms over those, and asynchronous forms over the shared facade dispatch.

#include "xq/client/attribute_service.hpp"

#include "client/attribute_requests.hpp"
#include "client/facade_dispatch.hpp"

namespace xq::facade {

namespace {

// Builds the error of the blocking forms. target is the node's text for one-item calls and empty
// for lists, where no single node is to blame.
Error facadeError(StatusCode code, char const* message, char const* operation, std::string target) {
    return Error(code, message, operation, std::move(target));
}

// Common path of the blocking one-item writes; message and operation let each caller label its own
// failures. The item is copied because writeRequestFor takes ownership of what it sends.
Result<void, Error> writeOne(Client& client, WriteValue const& item, char const* message, char const* operation) {
    WriteResponse const response = client.serviceCalls.write(detail::writeRequestFor(WriteValue(item)));
    StatusCode const status = detail::singleWriteStatus(response);
    // Uncertain and Good sub-codes fall through to success.
    if (status.isBad()) return facadeError(status, message, operation, detail::nodeText(item.nodeId));
    return {};
}

// The conversion of a one-operation write answer: its one result decides.
Result<void, Error> firstWriteResult(WriteResponse& response) {
    // No result at all is BadNotFound here, whereas writeOne reports BadUnexpectedError through
    // singleWriteStatus.
    if (response.results.size == 0) return Result<void, Error>(StatusCode(StatusCode::Code::BadNotFound));
    StatusCode const status = response.results.data[0];
    if (status.isBad()) return Result<void, Error>(status);
    return {};
}

// Hands the DataValue over without looking at its status, so a node that could not be read still
// completes successfully with a Bad status inside. readValueAsync is the form that turns such a
// status into an error.
Result<DataValue, Error> firstDataValue(ReadResponse& response) {
    if (response.results.size == 0) return Result<DataValue, Error>(StatusCode(StatusCode::Code::BadNotFound));
    return Result<DataValue, Error>(std::move(response.results.data[0]));
}

// Sends a Read of several items; the results come back as the server gave them.
AsyncResult<array<DataValue>, Error> dispatchRead(Client& client, ReadRequest const& request) {
    return detail::dispatchFacade<array<DataValue>, ReadRequest, ReadResponse>(
        client, request, detail::serviceCompletion<array<DataValue>, ReadResponse>([](ReadResponse& response) {
            // The whole array is moved out, and each item's status stays in its own DataValue.
            return Result<array<DataValue>, Error>(std::move(response.results));
        }));
}

}  // namespace

// Fails only if the service failed or returned nothing. An error of the item itself, such as an
// unknown node, comes back as a successful result whose DataValue has a Bad status; callers must
// check it.
Result<DataValue, Error> tryRead(Client& client, ReadValueId const& item, TimestampsToReturn timestamps) {
    ReadResponse response = client.serviceCalls.read(detail::readRequestFor(item, timestamps));
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    if (serviceResult.isBad()) {
        return facadeError(serviceResult, "Read service failed", "Read", detail::nodeText(item.nodeId));
    }
    if (response.results.size == 0) {
        return facadeError(StatusCode::Code::BadNotFound, "No DataValue returned", "Read",
                           detail::nodeText(item.nodeId));
    }
    return Result<DataValue, Error>(std::move(response.results.data[0]));
}

// Leaves a failure to Result::value(), as do the other plain forms that return something; those
// returning void use requireValue().
DataValue read(Client& client, ReadValueId const& item, TimestampsToReturn timestamps) {
    return tryRead(client, item, timestamps).value();
}

// Only a Bad service result fails the call as a whole. The error names no node, and item failures
// are found in the individual DataValues.
Result<array<DataValue>, Error> tryRead(Client& client, std::span<ReadValueId const> items,
                                        TimestampsToReturn timestamps) {
    ReadResponse response = client.serviceCalls.read(detail::readRequestFor(items, timestamps));
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    if (serviceResult.isBad()) return facadeError(serviceResult, "Read service failed", "Read", std::string());
    return Result<array<DataValue>, Error>(std::move(response.results));
}

array<DataValue> read(Client& client, std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    return tryRead(client, items, timestamps).value();
}

Result<DataValue, Error> tryReadDataValue(Client& client, NodeId const& node, TimestampsToReturn timestamps) {
    return tryRead(client, detail::attributeReadId(node, detail::kValueAttribute), timestamps);
}

DataValue readDataValue(Client& client, NodeId const& node, TimestampsToReturn timestamps) {
    return tryReadDataValue(client, node, timestamps).value();
}

// Goes one step further than tryRead: a Bad status on the value itself becomes an error too,
// because a bare Variant has no place to carry it.
Result<Variant, Error> tryReadValue(Client& client, NodeId const& node) {
    Result<DataValue, Error> read =
        tryRead(client, detail::attributeReadId(node, detail::kValueAttribute), TimestampsToReturn::Both);
    // The error is copied out because the local result it belongs to ends with this function.
    if (read.hasError()) return Result<Variant, Error>(Error(read.error()));
    // A reference into the local result, from which the Variant is moved at the end.
    DataValue& data = read.value();
    // Only a Bad status fails: servers send Good sub-codes (GoodLocalOverride, ...) and
    // Uncertain qualities with perfectly usable values.
    if (data.hasStatus && data.status.isBad()) {
        return facadeError(data.status, "No value in DataValue", "ReadValue", detail::nodeText(node));
    }
    return Result<Variant, Error>(std::move(data.value));
}

Variant readValue(Client& client, NodeId const& node) { return tryReadValue(client, node).value(); }

Result<void, Error> tryWrite(Client& client, WriteValue const& item) {
    return writeOne(client, item, "Write failed", "Write");
}

void write(Client& client, WriteValue const& item) { tryWrite(client, item).requireValue(); }

// Success means that the service ran, not that each item was written. If the second of three items
// is refused, the result still has a value: three status codes with a Bad one in the middle.
Result<array<StatusCode>, Error> tryWrite(Client& client, std::span<WriteValue const> items) {
    WriteRequest request;
    request.nodesToWrite = array<WriteValue>(items);
    WriteResponse response = client.serviceCalls.write(request);
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    if (serviceResult.isBad()) return facadeError(serviceResult, "Write service failed", "Write", std::string());
    return Result<array<StatusCode>, Error>(std::move(response.results));
}

array<StatusCode> write(Client& client, std::span<WriteValue const> items) { return tryWrite(client, items).value(); }

// Sends the bare value with no status or timestamps. Use tryWriteDataValue to send those along.
Result<void, Error> tryWriteValue(Client& client, NodeId const& node, Variant const& value) {
    return writeOne(client, detail::attributeWriteValue(node, detail::kValueAttribute, detail::valueOnly(value)),
                    "Write failed", "Write");
}

void writeValue(Client& client, NodeId const& node, Variant const& value) {
    tryWriteValue(client, node, value).requireValue();
}

// Sends the DataValue as given, including any status and timestamps set in it, and labels failures
// as WriteDataValue.
Result<void, Error> tryWriteDataValue(Client& client, NodeId const& node, DataValue const& value) {
    return writeOne(client, detail::attributeWriteValue(node, detail::kValueAttribute, value), "DataValue write failed",
                    "WriteDataValue");
}

void writeDataValue(Client& client, NodeId const& node, DataValue const& value) {
    tryWriteDataValue(client, node, value).requireValue();
}

// --- Asynchronous forms ----------------------------------------------------------------------

AsyncResult<DataValue, Error> readAsync(Client& client, ReadValueId const& item, TimestampsToReturn timestamps) {
    // Views the caller's item as a span of one and copies nothing. The item has to stay alive only
    // until the send returns, since the request is encoded by then.
    detail::BorrowedReadRequest request(std::span<ReadValueId const>(&item, 1), timestamps);
    return detail::dispatchFacade<DataValue, ReadRequest, ReadResponse>(
        client, request.request(), detail::serviceCompletion<DataValue, ReadResponse>(&firstDataValue));
}

AsyncResult<array<DataValue>, Error> readAsync(Client& client, std::span<ReadValueId const> items,
                                               TimestampsToReturn timestamps) {
    // Empty input takes the owning request because a borrowed one would only pass on the span's
    // data pointer, which may be null. A null array and an empty one are different things in OPC
    // UA.
    if (items.empty()) {
        // An empty array is sent as the copying form sends it.
        ReadRequest const request = detail::readRequestFor(items, timestamps);
        return dispatchRead(client, request);
    }
    // From here on the items are borrowed, so the caller must keep them unchanged until this
    // function returns, but not until the answer arrives.
    detail::BorrowedReadRequest request(items, timestamps);
    return dispatchRead(client, request.request());
}

AsyncResult<DataValue, Error> readDataValueAsync(Client& client, NodeId const& node, TimestampsToReturn timestamps) {
    // The temporary item lives until readAsync returns, which is as long as the borrowed request
    // needs it.
    return readAsync(client, detail::attributeReadId(node, detail::kValueAttribute), timestamps);
}

// Requests no timestamps, as only the Variant is handed out. Checks run from the outside in: no
// result gives BadNotFound, a Bad status gives that status, and an absent value gives BadNoData.
AsyncResult<Variant, Error> readValueAsync(Client& client, NodeId const& node) {
    ReadRequest const request =
        detail::readRequestFor(detail::attributeReadId(node, detail::kValueAttribute), TimestampsToReturn::Neither);
    return detail::dispatchFacade<Variant, ReadRequest, ReadResponse>(
        client, request, detail::serviceCompletion<Variant, ReadResponse>([](ReadResponse& response) {
            if (response.results.size == 0) return Result<Variant, Error>(StatusCode(StatusCode::Code::BadNotFound));
            DataValue& data = response.results.data[0];
            if (data.hasStatus && data.status.isBad()) return Result<Variant, Error>(data.status);
            if (!data.hasValue) return Result<Variant, Error>(StatusCode(StatusCode::Code::BadNoData));
            // Moves the value out of the response, which is not needed afterwards.
            return Result<Variant, Error>(std::move(data.value));
        }));
}

AsyncResult<void, Error> writeAsync(Client& client, WriteValue const& item) {
    // The request owns a copy of the item, so the caller's WriteValue is not referenced after this
    // line.
    WriteRequest const request = detail::writeRequestFor(WriteValue(item));
    return detail::dispatchFacade<void, WriteRequest, WriteResponse>(
        client, request, detail::serviceCompletion<void, WriteResponse>(&firstWriteResult),
        detail::CancelledReply::AnswerWins);
}

// Completes with one status code per result, as the list form of tryWrite does. A Bad code for an
// item does not make the asynchronous result an error.
AsyncResult<array<StatusCode>, Error> writeAsync(Client& client, std::span<WriteValue const> items) {
    WriteRequest request;
    // Copies the items into the request, in contrast to the list read, which borrows them.
    request.nodesToWrite = array<WriteValue>(items);
    return detail::dispatchFacade<array<StatusCode>, WriteRequest, WriteResponse>(
        client, request, detail::serviceCompletion<array<StatusCode>, WriteResponse>([](WriteResponse& response) {
            return Result<array<StatusCode>, Error>(std::move(response.results));
        }),
        detail::CancelledReply::AnswerWins);
}

AsyncResult<void, Error> writeValueAsync(Client& client, NodeId const& node, Variant const& value) {
    // The temporary WriteValue may end with this statement because writeAsync makes its own copy.
    // The answer is then judged by firstWriteResult.
    return writeAsync(client, detail::attributeWriteValue(node, detail::kValueAttribute, detail::valueOnly(value)));
}

AsyncResult<void, Error> writeDataValueAsync(Client& client, NodeId const& node, DataValue const& value) {
    // Keeps the status and timestamps set in value, where writeValueAsync sends the value alone.
    return writeAsync(client, detail::attributeWriteValue(node, detail::kValueAttribute, value));
}

}  // namespace xq::facade
