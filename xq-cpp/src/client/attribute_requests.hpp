#pragma once
// Request builders and answer readers shared by the attribute facades (whole-request calls and
// typed accessors). Private to the SDK.

#include "xq/client/client.hpp"
#include "xq/types/data_value.hpp"
#include "xq/types/timestamps_to_return.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace xq::detail {

inline constexpr std::uint32_t kValueAttribute = UA_ATTRIBUTEID_VALUE;

inline ReadValueId attributeReadId(NodeId const& node, std::uint32_t attributeId) {
    ReadValueId item;
    item.nodeId = node;
    item.attributeId = attributeId;
    return item;
}

inline ReadRequest readRequestFor(ReadValueId const& item, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.maxAge = 0;
    request.timestampsToReturn = timestamps;
    request.nodesToRead.push_back(ReadValueId(item));
    return request;
}

inline ReadRequest readRequestFor(std::span<ReadValueId const> items, TimestampsToReturn timestamps) {
    ReadRequest request;
    request.maxAge = 0;
    request.timestampsToReturn = timestamps;
    request.nodesToRead = array<ReadValueId>(items);
    return request;
}

// A Read request that borrows the caller's items instead of copying them, for the asynchronous
// sends: the stack encodes the request before the send returns, so the items need to live only
// as long as this view, which frees nothing.
class BorrowedReadRequest {
public:
    BorrowedReadRequest(std::span<ReadValueId const> items, TimestampsToReturn timestamps) noexcept {
        UA_ReadRequest_init(&raw_);
        raw_.timestampsToReturn = static_cast<UA_TimestampsToReturn>(timestamps);
        raw_.nodesToReadSize = items.size();
        // Read only: the stack's encoder takes the request as a const value.
        raw_.nodesToRead = const_cast<UA_ReadValueId*>(reinterpret_cast<UA_ReadValueId const*>(items.data()));
    }
    BorrowedReadRequest(BorrowedReadRequest const&) = delete;
    BorrowedReadRequest& operator=(BorrowedReadRequest const&) = delete;
    // The stack writes the request handle it used into the header; the header owns nothing.
    ReadRequest& request() noexcept { return *reinterpret_cast<ReadRequest*>(&raw_); }

private:
    UA_ReadRequest raw_;
};

inline WriteValue attributeWriteValue(NodeId const& node, std::uint32_t attributeId, DataValue value) {
    WriteValue item;
    item.nodeId = node;
    item.attributeId = attributeId;
    item.value = std::move(value);
    return item;
}

inline DataValue valueOnly(Variant value) {
    DataValue data;
    data.value = std::move(value);
    data.hasValue = true;
    return data;
}

inline WriteRequest writeRequestFor(WriteValue item) {
    WriteRequest request;
    request.nodesToWrite.push_back(std::move(item));
    return request;
}

// The status of a one-operation write: the service result unless Good, else the one result's
// status, else BadUnexpectedError for a result count other than one.
inline StatusCode singleWriteStatus(WriteResponse const& response) {
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    if (serviceResult != UA_STATUSCODE_GOOD) return serviceResult;
    if (response.results.size != 1) return StatusCode(StatusCode::Code::BadUnexpectedError);
    return response.results.data[0];
}

// The DataValue of a one-operation read: the one result, or a DataValue whose status is the
// service result (unless Good) or BadUnexpectedError for a result count other than one.
inline DataValue singleReadDataValue(ReadResponse& response) {
    StatusCode status = response.responseHeader.serviceResult;
    if (status == UA_STATUSCODE_GOOD && response.results.size == 1) return std::move(response.results.data[0]);
    if (status == UA_STATUSCODE_GOOD) status = StatusCode(StatusCode::Code::BadUnexpectedError);
    DataValue failed;
    failed.status = status;
    failed.hasStatus = true;
    return failed;
}

inline std::string nodeText(NodeId const& node) { return node.toString().toStdString(); }

}  // namespace xq::detail
