/*
 * Checks a value given as JSON by decoding it against a data type, then encodes the result again
 * as the normalized text. The scalar kind returns early with compact JSON, while the other kinds
 * are brought into one DataValue that encodeDataValueForType turns into the result. For raw and
 * variant input the current DataValue is decoded first, because its status and time stamps are
 * kept and its old value is still needed for the array shape until the new one replaces it.
 */
#include "datatype/value_normalizer.hpp"

#include <vector>

#include "datatype/json_document.hpp"
#include "datatype/typed_value.hpp"
#include "datatype/ua_json_decoder.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

// Whether a raw value written for an ExtensionObject-typed node names its structure types
// itself: the object does, or, for an array, at least one element.
bool carriesTypeIds(std::string const& valueJson) {
    json::Document document(valueJson);
    json::Value root = document.root();
    if (root.isArray()) {
        // One element with a type id is enough; an empty array has none and gives false.
        for (json::Value const& element : root.elements()) {
            if (element.field("UaTypeId").valid()) {
                return true;
            }
        }
        return false;
    }
    return root.field("UaTypeId").valid();
}

std::pair<std::string, std::string> normalizeScalar(std::string const& valueJson, UA_DataType const* type,
                                                    UA_DataTypeArray const* customTypes) {
    // The Variant owns the storage the decoder writes into, so it is freed on a throw as well.
    xq::Variant holder(type);
    UaJsonDecoder(customTypes).decode(valueJson, holder.data(), type);
    std::string text = encodeJsonText(holder.data(), type);
    // encodeJsonText has no limit of its own, and a text can grow when it is written again.
    if (text.size() > kMaxValueTextBytes) {
        throw OperationError(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, std::string());
    }
    return {std::move(text), nodeIdText(type->typeId)};
}

// A raw array takes the current value's shape when it has one of two or more dimensions
// (so an array of another length is refused), else the one dimension of its own length.
void shapeRawArray(xq::Variant& value, xq::DataValue const& current) {
    if (!value.isArray()) {
        return;
    }
    // With a current value of 2×3, the input [1,2,3,4,5,6] gets the dimensions {2,3}; without a
    // matrix to follow it gets {6}.
    if (current.hasValue && current.value.dimensions() > 1) {
        std::vector<std::uint32_t> dimensions;
        for (std::size_t i = 0; i < current.value.dimensions(); ++i) {
            dimensions.push_back(static_cast<std::uint32_t>(current.value.dimension(i)));
        }
        value.setDimensions(dimensions.data(), dimensions.size());
    } else {
        value.setDimensions({static_cast<std::uint32_t>(value.arrayLength())});
    }
}

}  // namespace

std::pair<std::string, std::string> normalizeJson(std::string const& valueJson, std::string const& valueKind,
                                                  std::string const& dataTypeId, std::string const& currentValueJson,
                                                  UA_DataTypeArray const* customTypes) {
    if (valueJson.empty() || valueJson.size() > kMaxValueTextBytes) {
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    }
    // Looked up before the kind is examined, so an unknown type is reported even when the kind is
    // invalid too.
    UA_DataType const* type = dataTypeFromText(dataTypeId, customTypes);

    if (valueKind == "scalar") {
        return normalizeScalar(valueJson, type, customTypes);
    }
    xq::DataValue result;
    if (valueKind == "dataValue") {
        result = decodeDataValue(valueJson, customTypes);
    } else if (valueKind == "raw" || valueKind == "variant") {
        // A current value that does not decode fails the whole call, even if the new value is
        // fine.
        result = decodeDataValue(currentValueJson, customTypes);
        xq::Variant value;
        if (valueKind == "variant") {
            // A Variant text brings its own type and dimensions, so it is not reshaped.
            value = decodeValue(valueJson, customTypes);
        } else if (variantTypeOf(type) == 22 && carriesTypeIds(valueJson)) {
            // 22 is ExtensionObject: the raw text becomes the Value of a Variant, and each
            // object's own UaTypeId selects its structure.
            value = decodeValue("{\"UaType\":22,\"Value\":" + valueJson + "}", customTypes);
            shapeRawArray(value, result);
        } else {
            // The last argument says whether the current value is an array, so this must run
            // before result.value is replaced.
            value = decodeTypedJson(valueJson, type, customTypes, result.hasValue && result.value.isArray());
            shapeRawArray(value, result);
        }
        // Set before the move, while value can still be asked whether it is empty. An empty
        // Variant leaves a DataValue without a value.
        result.hasValue = !value.isEmpty();
        result.value = std::move(value);
    } else {
        throw OperationError(UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    }
    return encodeDataValueForType(std::move(result), type);
}

}  // namespace xq::torvan::datatype
