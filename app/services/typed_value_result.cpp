#include "services/typed_value_result.hpp"

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "datatype/data_type_schema.hpp"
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

// The members from "dataTypeId" to "valueKind", after the members written before them.
void writeTypeMembers(json::Writer& out, TypedValueResult const& record, std::string_view schemas) {
    out.key("dataTypeId"_key);
    out.string(record.dataTypeId);
    out.key("runtimeDataTypeId"_key);
    out.string(record.runtimeDataTypeId);
    out.key("schemas"_key);
    out.raw(schemas);
    out.key("schemaComplete"_key);
    out.boolean(record.schemaComplete);
    out.key("writable"_key);
    out.boolean(record.writable);
    out.key("constraint"_key);
    out.beginObject();
    out.key("dataTypeId"_key);
    out.string(record.dataTypeId);
    out.key("valueRank"_key);
    out.number(record.valueRank);
    out.key("arrayDimensions"_key);
    out.beginArray();
    for (std::uint32_t dimension : record.arrayDimensions) out.number(dimension);
    out.endArray();
    out.key("noSubDataTypes"_key);
    out.boolean(record.noSubDataTypes);
    out.endObject();
    out.key("valueKind"_key);
    // One of two fixed names, written as the quoted text it is.
    out.raw(record.dataValueKind ? R"("dataValue")" : R"("variant")");
}

// Those members are one text for every value of one type read under one declaration, and
// nearly all of it is the schema array of the built-in types: a session reading values of a
// few types over and over has each text written once and copies it whole. Kept per thread (no
// lock), for records that view the codec's shared schema text, whose address tells its bytes;
// every other member the text holds is compared, so a hit is exactly what writing would give.
struct TypeMembers {
    std::string dataTypeId;
    std::string runtimeDataTypeId;
    std::vector<std::uint32_t> arrayDimensions;
    std::int32_t valueRank = -1;
    bool schemaComplete = false;
    bool writable = false;
    bool noSubDataTypes = false;
    bool dataValueKind = false;
    // Without the comma before it.
    std::string text;

    bool describes(TypedValueResult const& record) const {
        return valueRank == record.valueRank && schemaComplete == record.schemaComplete &&
               writable == record.writable && noSubDataTypes == record.noSubDataTypes &&
               dataValueKind == record.dataValueKind && dataTypeId == record.dataTypeId &&
               runtimeDataTypeId == record.runtimeDataTypeId && arrayDimensions == record.arrayDimensions;
    }
};

constexpr std::size_t kMaxCachedTypeMembers = 16;
constexpr std::size_t kMaxCachedDimensions = 8;

// The ready text of a record whose schemas are the codec's shared text; null when such a
// record is not kept (a long list of dimensions). The pointer holds until the next call on
// the thread.
std::string const* typeMembers(TypedValueResult const& record, std::string_view schemas) {
    if (record.arrayDimensions.size() > kMaxCachedDimensions) return nullptr;
    thread_local std::vector<TypeMembers> cache;
    thread_local std::size_t last = 0;
    if (last < cache.size() && cache[last].describes(record)) return &cache[last].text;
    for (std::size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].describes(record)) {
            last = i;
            return &cache[i].text;
        }
    }
    json::Writer out;
    out.reserve(schemas.size() + 2 * record.dataTypeId.size() + record.runtimeDataTypeId.size() +
                12 * record.arrayDimensions.size() + 224);
    writeTypeMembers(out, record, schemas);
    // Full: the oldest goes, so the types in use stay.
    if (cache.size() >= kMaxCachedTypeMembers) cache.erase(cache.begin());
    cache.push_back({record.dataTypeId, record.runtimeDataTypeId, record.arrayDimensions, record.valueRank,
                     record.schemaComplete, record.writable, record.noSubDataTypes, record.dataValueKind,
                     out.take()});
    last = cache.size() - 1;
    return &cache[last].text;
}

}  // namespace

OperationResult typedValueResult(unsigned int status, TypedValueResult const* record) {
    if (status != 0 || record == nullptr) return {status, nlohmann::ordered_json::object()};

    bool const shared = record->schemasJson.empty() && !record->sharedSchemasJson.empty();
    std::string_view const schemas = shared                   ? record->sharedSchemasJson
                                     : record->schemasCompact ? std::string_view(record->schemasJson)
                                                              : std::string_view(compactSchemas(record->schemasJson));
    std::string_view const codecText = datatype::sharedSchemaArray();
    std::string const* const ready =
        shared && schemas.data() == codecText.data() && schemas.size() == codecText.size()
            ? typeMembers(*record, schemas)
            : nullptr;
    bool const valueWritten = !record->valueJsonString.empty();
    std::size_t const value = valueWritten ? record->valueJsonString.size() : record->valueJson.size();
    json::Writer out;
    // A short value text is escaped with room for its worst case, a long one in pieces.
    out.reserve((valueWritten ? value : value <= 256 ? 6 * value : value + value / 4) +
                (ready != nullptr ? ready->size() : schemas.size() + 320) + record->previewResultText.size() +
                (record->plainValueText ? record->plainValueText->size() + record->plainValueText->size() / 4 : 0) +
                160);
    out.beginObject();
    out.key("valueJson"_key);
    if (valueWritten)
        out.raw(record->valueJsonString);
    else
        out.string(record->valueJson);
    if (ready != nullptr)
        out.raw(*ready);
    else
        writeTypeMembers(out, *record, schemas);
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
