#include "services/typed_value_result.hpp"

namespace xq::torvan {

OperationResult typedValueResult(unsigned int status, TypedValueResult const* record) {
    OperationResult result{status, nlohmann::ordered_json::object()};
    if (status != 0 || record == nullptr) return result;

    auto& json = result.result;
    json["valueJson"] = record->valueJson;
    json["dataTypeId"] = record->dataTypeId;
    json["runtimeDataTypeId"] = record->runtimeDataTypeId;
    // Strict JSON: the codec never writes comments, so one here means a broken text.
    json["schemas"] = nlohmann::ordered_json::parse(record->schemasJson, nullptr, true, false);
    json["schemaComplete"] = record->schemaComplete;
    json["writable"] = record->writable;
    nlohmann::ordered_json constraint = nlohmann::ordered_json::object();
    constraint["dataTypeId"] = record->dataTypeId;
    constraint["valueRank"] = record->valueRank;
    constraint["arrayDimensions"] = nlohmann::ordered_json::array();
    for (std::uint32_t dimension : record->arrayDimensions) constraint["arrayDimensions"].push_back(dimension);
    constraint["noSubDataTypes"] = record->noSubDataTypes;
    json["constraint"] = std::move(constraint);
    json["valueKind"] = record->dataValueKind ? "dataValue" : "variant";
    if (!record->integerSemanticJson.empty())
        json["integerSemantic"] = nlohmann::ordered_json::parse(record->integerSemanticJson, nullptr, true, false);
    return result;
}

}  // namespace xq::torvan
