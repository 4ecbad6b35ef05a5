/*
 * Answers what UA_DataType itself does not hold, from two sources. A lookup first searches the
 * locked records of run-time types by the type's address, then falls back to the generated
 * namespace-0 tables by numeric id, and otherwise answers empty. A recorded type therefore takes
 * precedence over the tables.
 */
#include "datatype/data_type_extras.hpp"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "datatype/namespace0_tables.hpp"

namespace xq::torvan::datatype {
namespace {

struct Extras {
    std::vector<EnumValue> enumValues;
    xq::NodeId xmlEncodingId;
};

// Run-time types are keyed by address: a record lives exactly as long as the type it
// describes, so a freed address never answers with another type's record.
struct RuntimeRecords {
    std::mutex mutex;
    std::unordered_map<UA_DataType const*, Extras> byType;
};

// Created on first use, which C++ makes thread-safe, so it also works for callers that run during
// static initialisation.
RuntimeRecords& records() {
    static RuntimeRecords instance;
    return instance;
}

bool isNamespace0Numeric(UA_DataType const* type) {
    return type->typeId.namespaceIndex == 0 && type->typeId.identifierType == UA_NODEIDTYPE_NUMERIC;
}

}  // namespace

// Returns copies, so the result stays valid after the record is forgotten.
std::vector<EnumValue> enumValuesOf(UA_DataType const* type) {
    if (type == nullptr || type->typeKind != UA_DATATYPEKIND_ENUM) {
        return {};
    }
    {
        // The inner block releases the lock before the table lookup, which reads only generated
        // data.
        auto& r = records();
        std::lock_guard lock(r.mutex);
        auto it = r.byType.find(type);
        if (it != r.byType.end()) {
            return it->second.enumValues;
        }
    }
    if (!isNamespace0Numeric(type)) {
        return {};
    }
    std::vector<EnumValue> values;
    if (auto const* entry = namespace0::findEnum(type->typeId.identifier.numeric)) {
        values.reserve(entry->count);
        for (std::size_t i = 0; i < entry->count; ++i) {
            values.push_back({entry->values[i].name, entry->values[i].value});
        }
    }
    return values;
}

xq::NodeId xmlEncodingIdOf(UA_DataType const* type) {
    if (type == nullptr) {
        return {};
    }
    {
        auto& r = records();
        std::lock_guard lock(r.mutex);
        auto it = r.byType.find(type);
        if (it != r.byType.end()) {
            return it->second.xmlEncodingId;
        }
    }
    if (!isNamespace0Numeric(type)) {
        return {};
    }
    std::uint32_t id = namespace0::findXmlEncoding(type->typeId.identifier.numeric);
    // The table gives 0 for a type without a known XML encoding; it becomes the null node id.
    return id == 0 ? xq::NodeId{} : xq::NodeId{0, id};
}

void recordRuntimeTypeExtras(UA_DataType const* type, std::vector<EnumValue> enumValues, xq::NodeId xmlEncodingId) {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    // Replaces an existing record, so recording the same address twice keeps the newer data.
    r.byType.insert_or_assign(type, Extras{std::move(enumValues), std::move(xmlEncodingId)});
}

void forgetRuntimeTypeExtras(UA_DataType const* type) noexcept {
    auto& r = records();
    std::lock_guard lock(r.mutex);
    // Does nothing for a type that was never recorded.
    r.byType.erase(type);
}

}  // namespace xq::torvan::datatype
