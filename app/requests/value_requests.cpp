#include "requests/value_requests.hpp"

#include "requests/record_reading.hpp"

namespace xq::torvan::requests {

using detail::expectObject;
using detail::readOptional;
using detail::readRequired;

void from_json(Json const& json, ReadValueId& record) {
    // Nested: the operation-field table never looked inside, so required keys are ours to
    // enforce and unknown keys are ignored.
    expectObject(json, "ReadValueId");
    readRequired(json, "nodeId", record.nodeId);
    readRequired(json, "attributeId", record.attributeId);
    readOptional(json, "indexRange", record.indexRange);
    readOptional(json, "dataEncoding", record.dataEncoding);
}

void from_json(Json const& json, Read& record) {
    expectObject(json, "Read");
    readRequired(json, "maxAge", record.maxAge);
    readRequired(json, "timestampsToReturn", record.timestampsToReturn);
    readRequired(json, "nodeToRead", record.nodeToRead);
}

void from_json(Json const& json, WriteTypedValue& record) {
    expectObject(json, "WriteTypedValue");
    readRequired(json, "nodeId", record.nodeId);
    readOptional(json, "attributeId", record.attributeId);
    readRequired(json, "dataTypeId", record.dataTypeId);
    readRequired(json, "valueJson", record.valueJson);
}

void from_json(Json const& json, NormalizeValueJson& record) {
    expectObject(json, "NormalizeValueJson");
    readRequired(json, "valueJson", record.valueJson);
    readRequired(json, "format", record.format);
    readRequired(json, "dataTypeId", record.dataTypeId);
    readOptional(json, "currentValueJson", record.currentValueJson);
}

void from_json(Json const& json, HistoryReadRaw& record) {
    expectObject(json, "HistoryReadRaw");
    readRequired(json, "nodeId", record.nodeId);
    readRequired(json, "startTime", record.startTime);
    readRequired(json, "endTime", record.endTime);
    readRequired(json, "maxValues", record.maxValues);
    readRequired(json, "returnBounds", record.returnBounds);
    readRequired(json, "timestampsToReturn", record.timestampsToReturn);
    readRequired(json, "indexRange", record.indexRange);
    readOptional(json, "continuationPoint", record.continuationPoint);
    readOptional(json, "releaseContinuationPoint", record.releaseContinuationPoint);
}

void from_json(Json const& json, CallTyped& record) {
    expectObject(json, "CallTyped");
    readRequired(json, "objectId", record.objectId);
    readRequired(json, "methodId", record.methodId);
    readRequired(json, "inputArguments", record.inputArguments);
}

void from_json(Json const& json, ConvertValueEncoding& record) {
    expectObject(json, "ConvertValueEncoding");
    readRequired(json, "direction", record.direction);
    readRequired(json, "encoding", record.encoding);
    readRequired(json, "format", record.format);
    readRequired(json, "value", record.value);
    readRequired(json, "dataTypeId", record.dataTypeId);
    readOptional(json, "currentValueJson", record.currentValueJson);
    readOptional(json, "standalone", record.standalone);
}

}  // namespace xq::torvan::requests
