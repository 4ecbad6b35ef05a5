#include "services/typed_value_result.hpp"

#include <cstddef>
#include <unordered_map>

namespace xq::torvan {
namespace {

constexpr std::size_t kMaxCachedSchemaTexts = 32;
constexpr std::size_t kMaxCachedSchemaTextBytes = 64u * 1024u;

// Parsing the schema array is most of the cost of a typed result, and a session reads values
// of the same few types over and over (every array carries the 25 built-in types): the parsed
// arrays of recent texts are kept, per thread so that no lock is needed. The text is the key,
// so a hit is exactly what parsing would give.
nlohmann::ordered_json parsedSchemas(std::string const& text) {
    thread_local std::unordered_map<std::string, nlohmann::ordered_json> cache;
    if (auto const it = cache.find(text); it != cache.end()) return it->second;
    // Strict JSON: the codec never writes comments, so one here means a broken text.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(text, nullptr, true, false);
    if (text.size() <= kMaxCachedSchemaTextBytes) {
        if (cache.size() >= kMaxCachedSchemaTexts) cache.clear();
        cache.emplace(text, parsed);
    }
    return parsed;
}

}  // namespace

OperationResult typedValueResult(unsigned int status, TypedValueResult const* record) {
    OperationResult result{status, nlohmann::ordered_json::object()};
    if (status != 0 || record == nullptr) return result;

    auto& json = result.result;
    json.get_ref<nlohmann::ordered_json::object_t&>().reserve(9);
    json["valueJson"] = record->valueJson;
    json["dataTypeId"] = record->dataTypeId;
    json["runtimeDataTypeId"] = record->runtimeDataTypeId;
    json["schemas"] = parsedSchemas(record->schemasJson);
    json["schemaComplete"] = record->schemaComplete;
    json["writable"] = record->writable;
    nlohmann::ordered_json constraint = nlohmann::ordered_json::object();
    constraint.get_ref<nlohmann::ordered_json::object_t&>().reserve(4);
    constraint["dataTypeId"] = record->dataTypeId;
    constraint["valueRank"] = record->valueRank;
    nlohmann::ordered_json dimensions = nlohmann::ordered_json::array();
    dimensions.get_ref<nlohmann::ordered_json::array_t&>().reserve(record->arrayDimensions.size());
    for (std::uint32_t dimension : record->arrayDimensions) dimensions.push_back(dimension);
    constraint["arrayDimensions"] = std::move(dimensions);
    constraint["noSubDataTypes"] = record->noSubDataTypes;
    json["constraint"] = std::move(constraint);
    json["valueKind"] = record->dataValueKind ? "dataValue" : "variant";
    if (!record->integerSemanticJson.empty())
        json["integerSemantic"] = nlohmann::ordered_json::parse(record->integerSemanticJson, nullptr, true, false);
    return result;
}

}  // namespace xq::torvan
