// Request records of the value and method operations: reads, typed reads and writes, data-type
// resolution, value normalisation and encoding conversion, raw history, method signatures and
// typed calls; plus ReadValueId, the node-and-attribute selector nested in Read and
// CreateMonitoredItems.
//
// A record has no defaults of its own: an absent optional member stays empty and the
// consuming service decides what absence means (the value service reads the Value attribute
// when a typed read names no attributeId).
//
//   auto const& read = request.record<OperationKind::ReadTypedValue>();
//   auto attribute = read.attributeId.value.value_or(13);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "requests/field.hpp"

namespace xq::torvan::requests {

struct ReadValueId {
    Field<std::string> nodeId;
    Field<std::uint64_t> attributeId;
    Field<std::string> indexRange;
    // Any JSON value, null included, stored unchanged.
    Field<Json> dataEncoding;

    bool operator==(ReadValueId const&) const = default;
};

struct Read {
    Field<double> maxAge;
    Field<std::uint64_t> timestampsToReturn;
    Field<ReadValueId> nodeToRead;

    bool operator==(Read const&) const = default;
};

struct ReadTypedValue {
    Field<std::string> nodeId;
    Field<std::uint64_t> attributeId;
    Field<bool> preview;
    Field<bool> valueText;
    Field<bool> withPreview;

    bool operator==(ReadTypedValue const&) const = default;
};

struct WriteTypedValue {
    Field<std::string> nodeId;
    Field<std::uint64_t> attributeId;
    Field<std::string> dataTypeId;
    Field<std::string> valueJson;

    bool operator==(WriteTypedValue const&) const = default;
};

struct ResolveDataType {
    Field<std::string> dataTypeId;

    bool operator==(ResolveDataType const&) const = default;
};

struct NormalizeValueJson {
    Field<std::string> valueJson;
    Field<std::string> format;
    Field<std::string> dataTypeId;
    Field<std::string> currentValueJson;

    bool operator==(NormalizeValueJson const&) const = default;
};

struct HistoryReadRaw {
    Field<std::string> nodeId;
    Field<std::string> startTime;
    Field<std::string> endTime;
    Field<std::uint64_t> maxValues;
    Field<bool> returnBounds;
    Field<std::uint64_t> timestampsToReturn;
    Field<std::string> indexRange;
    Field<std::string> continuationPoint;
    Field<bool> releaseContinuationPoint;

    bool operator==(HistoryReadRaw const&) const = default;
};

struct ReadMethodSignature {
    Field<std::string> methodId;

    bool operator==(ReadMethodSignature const&) const = default;
};

struct CallTyped {
    Field<std::string> objectId;
    Field<std::string> methodId;
    // Each argument in the JSON value form, as text, in call order.
    Field<std::vector<Field<std::string>>> inputArguments;

    bool operator==(CallTyped const&) const = default;
};

struct ConvertValueEncoding {
    Field<std::string> direction;
    Field<std::string> encoding;
    Field<std::string> format;
    Field<std::string> value;
    Field<std::string> dataTypeId;
    Field<std::string> currentValueJson;
    Field<bool> standalone;
    // A decode of content a paste's read kept on the native side (HeldClipboard) instead of
    // "value", which is then empty.
    Field<std::string> clipboardToken;

    bool operator==(ConvertValueEncoding const&) const = default;
};

void from_json(Json const& json, ReadValueId& record);

}  // namespace xq::torvan::requests
