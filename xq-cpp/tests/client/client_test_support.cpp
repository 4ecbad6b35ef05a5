/*
 * Builds the read and write requests that the client tests send, and unpacks the parts of the
 * responses they check. The wrapper types are viewed as the stack's C structs through
 * reinterpret_cast, which relies on both having the same layout.
 */
#include "client_test_support.hpp"

namespace xq::test {

ReadRequest valueRead(std::initializer_list<NodeId> nodes) {
    ReadRequest request;
    for (NodeId const& node : nodes) {
        ReadValueId item;
        item.nodeId = node;
        item.attributeId = UA_ATTRIBUTEID_VALUE;
        request.nodesToRead.push_back(std::move(item));
    }
    return request;
}

WriteRequest int32Write(std::int32_t value) {
    WriteRequest request;
    WriteValue item;
    item.nodeId = NodeId(1, kValueNode);
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    UA_DataValue& dataValue = *reinterpret_cast<UA_DataValue*>(&item.value);
    // The variant gets its own copy of the parameter, so the request outlives this call. Without
    // hasValue the value would not be encoded.
    UA_Variant_setScalarCopy(&dataValue.value, &value, &UA_TYPES[UA_TYPES_INT32]);
    dataValue.hasValue = true;
    request.nodesToWrite.push_back(std::move(item));
    return request;
}

std::optional<std::int32_t> firstInt32(ReadResponse const& response) {
    if (response.results.size == 0) return std::nullopt;
    auto const& value = *reinterpret_cast<UA_DataValue const*>(&response.results[0]);
    // Only Bad severities are refused, so an Uncertain value is still returned; an Int32 array or
    // another numeric type gives nullopt.
    if (UA_StatusCode_isBad(value.status) || !UA_Variant_hasScalarType(&value.value, &UA_TYPES[UA_TYPES_INT32])) {
        return std::nullopt;
    }
    return *static_cast<UA_Int32 const*>(value.value.data);
}

UA_StatusCode serviceResult(ResponseHeader const& header) {
    return reinterpret_cast<UA_ResponseHeader const*>(&header)->serviceResult;
}

}  // namespace xq::test
