/*
 * Ties the session's metadata to one client and turns a server type's option-set values into an
 * integer semantic. A loader calls bindToClient before it fills the metadata, asks optionSetLayout
 * whether a type can hold option bits, and passes that layout with the values it has read to
 * optionSetSemantic. Bit values are kept as decimal text, because an OptionSet structure may hold
 * far more than 64 bits. Type arrays are put under a shared pointer before the client sees them,
 * so they have an owner at each step.
 */
#include "datatype/server_data_types.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/runtime_data_type_builder.hpp"
#include "datatype/value_json.hpp"

namespace xq::torvan::datatype {
namespace {

// Both limits describe one size: 1024 bytes are 8192 bits. The byte limit checks a length the
// server states; the bit limit also covers a width derived from the number of values.
constexpr std::uint32_t maxOptionSetBits = 8192;
constexpr std::uint32_t maxOptionSetBytes = 1024;

}  // namespace

// Clears metadata that was filled through another client: the same id may name another type
// on another server. The marker is an empty type array the client keeps for its lifetime.
void bindToClient(xq::Client& client, SchemaMetadata& metadata) {
    // The lock fails once nobody holds the marker any more. A live marker alone does not show that
    // it belongs to the client given, hence the second check.
    std::shared_ptr<UA_DataTypeArray> marker = metadata.boundClient.lock();
    if (marker && client.hasDataTypes(marker.get())) return;
    metadata.clear();
    marker = adoptDataTypeArray(makeDataTypeArray(nullptr, 0));
    // Null here means that the empty array could not be allocated.
    if (!marker) {
        throw std::bad_alloc();
    }
    (void)client.registerDataTypes(marker);
    // Stored last: if the registration throws, the metadata stays empty and unbound, so the next
    // call starts afresh.
    metadata.boundClient = marker;
}

// Works from the last digit to the first, as on paper; the carry is at most 1, since 9 * 2 + 1 is
// 19. "64" gives the digits "28" with a carry left over, hence "128". The input must hold decimal
// digits only.
std::string doubledDecimal(std::string const& decimal) {
    std::string out(decimal.size(), '0');
    int carry = 0;
    for (std::size_t i = decimal.size(); i-- > 0;) {
        int digit = (decimal[i] - '0') * 2 + carry;
        out[i] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    return carry != 0 ? "1" + out : out;
}

std::optional<OptionSetLayout> optionSetLayout(UA_DataType const& type) {
    OptionSetLayout layout;
    if (integerBitWidth(&type, layout.bitWidth, layout.isSigned)) {
        return layout;
    }
    if (type.typeKind != UA_DATATYPEKIND_STRUCTURE || type.membersSize != 2) {
        return std::nullopt;
    }
    // The order matters as well as the names: member 0 must be Value and member 1 ValidBits.
    char const* names[] = {"Value", "ValidBits"};
    for (std::size_t i = 0; i < 2; ++i) {
        UA_DataTypeMember const& member = type.members[i];
        // The null tests come before the comparisons, which read through both pointers.
        if (member.isArray || member.memberType == nullptr || member.memberName == nullptr ||
            !UA_NodeId_equal(&member.memberType->typeId, &UA_TYPES[UA_TYPES_BYTESTRING].typeId) ||
            std::string_view(member.memberName) != names[i]) {
            return std::nullopt;
        }
    }
    layout.byteStringStorage = true;
    return layout;
}

void checkOptionSetValues(xq::Variant const& values) {
    if (!values.isArray() || values.type() != &UA_TYPES[UA_TYPES_LOCALIZEDTEXT]) {
        throw std::runtime_error("Invalid OptionSetValues");
    }
}

IntegerSemanticMetadata optionSetSemantic(OptionSetLayout const& layout, std::string name, xq::Variant const& values,
                                          xq::Variant const& length) {
    checkOptionSetValues(values);
    std::size_t const count = values.arrayLength();
    std::uint64_t bitWidth = 0;
    if (layout.byteStringStorage) {
        // Without a stated length the values decide, rounded up to whole bytes: 9 values give (9 +
        // 7) / 8 * 8 = 16 bits.
        bitWidth = (count + 7) / 8 * 8;
        if (!length.isEmpty()) {
            if (!length.isScalar() || length.type() != &UA_TYPES[UA_TYPES_UINT32]) {
                throw std::runtime_error("Invalid OptionSetLength");
            }
            std::uint32_t bytes = *length.scalarData<std::uint32_t>();
            if (bytes > maxOptionSetBytes) {
                throw std::runtime_error("OptionSet exceeds editor limit");
            }
            bitWidth = 8ull * bytes;
        }
    } else {
        bitWidth = static_cast<std::uint64_t>(layout.bitWidth);
    }
    // Each value takes one bit, so 9 values do not fit an 8-bit integer or a stated length of 1
    // byte.
    if (bitWidth > maxOptionSetBits || bitWidth < count) {
        throw std::runtime_error("Invalid OptionSet width");
    }

    std::vector<IntegerOptionMetadata> options;
    auto const* texts = static_cast<UA_LocalizedText const*>(values.data());
    std::string bit = "1";
    for (std::size_t i = 0; i < count; ++i) {
        std::string label(reinterpret_cast<char const*>(texts[i].text.data), texts[i].text.length);
        // A value without text names no bit, but its position still counts, so the doubling below
        // runs for it too: "A", "", "C" give the options A = 1 and C = 4.
        if (!label.empty()) {
            options.push_back({std::move(label), bit, {}});
        }
        bit = doubledDecimal(bit);
    }
    IntegerSemanticMetadata semantic;
    semantic.kind = IntegerSemanticKind::OptionSet;
    semantic.name = std::move(name);
    semantic.bitWidth = static_cast<std::uint32_t>(bitWidth);
    // The sign applies to integers alone; byte string storage is always reported as unsigned.
    semantic.isSigned = !layout.byteStringStorage && layout.isSigned;
    semantic.options = std::move(options);
    semantic.byteStringStorage = layout.byteStringStorage;
    return semantic;
}

bool integerBitWidth(UA_DataType const* type, std::int32_t& bitWidth, bool& isSigned) {
    if (type == nullptr) {
        return false;
    }
    // The outputs are written only in the matching cases, so a caller's values survive a false
    // result.
    switch (type->typeKind) {
        case UA_DATATYPEKIND_SBYTE:
            bitWidth = 8;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_BYTE:
            bitWidth = 8;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT16:
            bitWidth = 16;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT16:
            bitWidth = 16;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT32:
            bitWidth = 32;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT32:
            bitWidth = 32;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_INT64:
            bitWidth = 64;
            isSigned = true;
            return true;
        case UA_DATATYPEKIND_UINT64:
            bitWidth = 64;
            isSigned = false;
            return true;
        case UA_DATATYPEKIND_ENUM:
            bitWidth = 32;
            isSigned = true;
            return true;
        default: return false;
    }
}

void registerRuntimeTypes(xq::Client& client, UA_DataTypeArray* array) {
    // Taking ownership first means that the types are released even if the registration throws.
    std::shared_ptr<UA_DataTypeArray> owned = adoptDataTypeArray(array);
    if (owned) {
        (void)client.registerDataTypes(std::move(owned));
    }
}

}  // namespace xq::torvan::datatype
