#include "services/typed_value_result.hpp"

#include <cstddef>
#include <unordered_map>

#include "datatype/json_writer.hpp"

namespace xq::torvan {

using namespace json::literals;

namespace {

constexpr std::size_t kMaxCachedSchemaTexts = 32;
constexpr std::size_t kMaxCachedSchemaTextBytes = 64u * 1024u;

// The codec's text as nlohmann writes it (strict JSON: the codec never writes comments, so
// one here means a broken text, which throws).
std::string compactText(std::string const& text) {
    return json::dump(nlohmann::ordered_json::parse(text, nullptr, true, false));
}

// Rewriting the schema array is most of the cost of a typed result, and a session reads
// values of the same few types over and over (every array carries the 25 built-in types):
// the compact texts of recent schema texts are kept, per thread so that no lock is needed.
// The text is the key, so a hit is exactly what rewriting would give. The reference holds
// until the next call on the thread.
std::string const& compactSchemas(std::string const& text) {
    thread_local std::unordered_map<std::string, std::string> cache;
    thread_local std::string uncached;
    if (auto const it = cache.find(text); it != cache.end()) return it->second;
    std::string compact = compactText(text);
    if (text.size() > kMaxCachedSchemaTextBytes) return uncached = std::move(compact);
    if (cache.size() >= kMaxCachedSchemaTexts) cache.clear();
    return cache.emplace(text, std::move(compact)).first->second;
}

}  // namespace

OperationResult typedValueResult(unsigned int status, TypedValueResult const* record) {
    if (status != 0 || record == nullptr) return {status, nlohmann::ordered_json::object()};

    std::string_view const schemas = record->schemasJson.empty() && !record->sharedSchemasJson.empty()
                                         ? record->sharedSchemasJson
                                     : record->schemasCompact ? std::string_view(record->schemasJson)
                                                              : std::string_view(compactSchemas(record->schemasJson));
    json::Writer out;
    out.reserve(record->valueJson.size() + record->valueJson.size() / 4 + schemas.size() + 320);
    out.beginObject();
    out.key("valueJson"_key);
    out.string(record->valueJson);
    out.key("dataTypeId"_key);
    out.string(record->dataTypeId);
    out.key("runtimeDataTypeId"_key);
    out.string(record->runtimeDataTypeId);
    out.key("schemas"_key);
    out.raw(schemas);
    out.key("schemaComplete"_key);
    out.boolean(record->schemaComplete);
    out.key("writable"_key);
    out.boolean(record->writable);
    out.key("constraint"_key);
    out.beginObject();
    out.key("dataTypeId"_key);
    out.string(record->dataTypeId);
    out.key("valueRank"_key);
    out.number(record->valueRank);
    out.key("arrayDimensions"_key);
    out.beginArray();
    for (std::uint32_t dimension : record->arrayDimensions) out.number(dimension);
    out.endArray();
    out.key("noSubDataTypes"_key);
    out.boolean(record->noSubDataTypes);
    out.endObject();
    out.key("valueKind"_key);
    // One of two fixed names, written as the quoted text it is.
    out.raw(record->dataValueKind ? R"("dataValue")" : R"("variant")");
    if (!record->integerSemanticJson.empty()) {
        out.key("integerSemantic"_key);
        out.raw(compactText(record->integerSemanticJson));
    }
    if (!record->previewSummary.empty()) {
        out.key("preview"_key);
        out.beginObject();
        out.key("summary"_key);
        out.string(record->previewSummary);
        out.key("length"_key);
        out.number(record->previewLength);
        out.key("shown"_key);
        out.number(record->previewShown);
        out.endObject();
    }
    if (!record->previewResultText.empty()) {
        out.key("previewResult"_key);
        out.raw(record->previewResultText);
    }
    if (record->plainValueText) {
        out.key("valueText"_key);
        out.string(*record->plainValueText);
    }
    out.endObject();
    return {status, nullptr, out.take()};
}

}  // namespace xq::torvan
