/*
 * Converts between JSON text and Variants when the data type comes from the caller rather than
 * from the text. Scalars go straight to the value codec. Arrays are first wrapped as the single
 * member of a synthetic structure, so the codec sees an ordinary structure, and are unwrapped
 * again afterwards. Decoding moves the element storage into the resulting Variant, while encoding
 * only borrows it. The last function also works out which data type id to report beside a
 * DataValue's JSON.
 */
#include "datatype/typed_value.hpp"
#include <xq/types/native_view.hpp>

#include <cstring>
#include <vector>

#include "datatype/json_document.hpp"
#include "datatype/value_json.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::datatype {
namespace {

// xq::Variant has the stack's layout; the raw view lets a decoded array be handed over
// without a copy and tells a missing array from an empty one.
UA_Variant& raw(xq::Variant& value) { return xq::native(value); }
UA_Variant const& raw(xq::Variant const& value) { return xq::native(value); }

// An empty array has no element whose body could name the concrete structure, so
// encodeDataValueForType must choose its type from the declared one.
bool isExtensionObjectArrayWithoutElements(xq::Variant const& value) {
    return value.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT] && value.isArray() && value.arrayLength() == 0;
}

}  // namespace

// Both records are zeroed first, so every field not assigned below is zero. The one member has no
// padding and is an array, which makes it a length followed by a pointer, exactly the layout of
// Value.
ArrayOfType::ArrayOfType(UA_DataType const* elementType) noexcept {
    std::memset(static_cast<void*>(&member_), 0, sizeof member_);
    std::memset(static_cast<void*>(&type_), 0, sizeof type_);
    member_.memberName = "Elements";
    member_.memberType = elementType;
    member_.padding = 0;
    member_.isArray = 1;
    type_.typeName = "Array";
    type_.memSize = sizeof(Value) & 0xFFFF;
    type_.typeKind = UA_DATATYPEKIND_STRUCTURE;
    type_.pointerFree = 0;
    type_.overlayable = 0;
    type_.membersSize = 1;
    type_.members = &member_;
}

xq::Variant decodeTypedJson(std::string const& json, UA_DataType const* type, UA_DataTypeArray const* customTypes,
                            bool forceArray, std::size_t limit) {
    bool isArray = false;
    {
        // The text is checked on its own before it is pasted into the Elements wrapper, where
        // [1],"X":2 would otherwise read as two members. The block ends early to free this
        // document before the real decoding.
        json::Document document(json);
        if (!document.valid()) {
            throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
        }
        isArray = document.root().isArray();
    }
    xq::Variant result;
    if (isArray || forceArray) {
        ArrayOfType arrayType(type);
        ArrayOfType::Value decoded;
        // For [1,2] the codec sees {"Elements":[1,2]} and leaves length 2 and a pointer to two
        // elements in decoded.
        decodeJsonText("{\"Elements\":" + json + "}", &decoded, arrayType.type(), customTypes, limit);
        // The Variant takes over the decoded elements.
        UA_Variant_setArray(&raw(result), decoded.elements, decoded.length, type);
        return result;
    }
    if (type == &UA_TYPES[UA_TYPES_DATAVALUE]) {
        xq::DataValue value = decodeDataValue(json, customTypes, limit);
        result.copyScalarData(&value, type);
        return result;
    }
    result = xq::Variant(type);
    decodeJsonText(json, result.data(), type, customTypes, limit);
    return result;
}

xq::Variant decodeTypedVariant(std::string const& json, UA_DataType const* type, UA_DataTypeArray const* customTypes,
                               std::size_t limit) {
    json::Document document(json);
    json::Value value = document.root().field("Value");
    if (!value.valid()) {
        throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
    }
    json::Value dimensionsJson = document.root().field("Dimensions");
    bool hasDimensions = dimensionsJson.isArray();
    xq::Variant result = decodeTypedJson(value.encoded(), type, customTypes, hasDimensions, limit);
    if (result.isArray() && hasDimensions) {
        std::vector<std::uint32_t> dimensions;
        for (json::Value const& element : dimensionsJson.elements()) {
            unsigned long length = 0;
            // unsigned long may have 64 bits, so the range is checked before the cast: 4294967296
            // would otherwise become 0.
            if (!element.unsignedInteger(length) || length > 0xFFFFFFFFul) {
                throw OperationError(UA_STATUSCODE_BADDECODINGERROR, std::string());
            }
            dimensions.push_back(static_cast<std::uint32_t>(length));
        }
        // An empty Dimensions list still forces the array reading above but sets no dimensions.
        if (!dimensions.empty()) {
            result.setDimensions(dimensions.data(), dimensions.size());
        }
    }
    return result;
}

std::string encodeVariantValueJson(xq::Variant const& value, std::size_t limit) {
    if (value.isScalar()) {
        return encodeValueJson(value.data(), value.type(), limit);
    }
    UA_Variant const& v = raw(value);
    // Only missing storage gives null; an empty array has a non-null marker pointer and goes on to
    // be encoded as an array.
    if (v.data == nullptr) {
        return "null";
    }
    ArrayOfType arrayType(value.type());
    ArrayOfType::Value array{v.arrayLength, v.data};
    std::string complete = encodeValueJson(&array, arrayType.type(), limit);
    json::Document document(complete);
    json::Value elements = document.root().field("Elements");
    return elements.valid() ? elements.encoded() : "null";
}

std::pair<std::string, std::string> encodeDataValueForType(xq::DataValue value, UA_DataType const* declaredType,
                                                           std::size_t limit) {
    if (value.hasValue) {
        xq::Variant unwrapped;
        if (unwrapExtensionObjects(value.value, unwrapped)) {
            value.value = std::move(unwrapped);
        }
    }
    // The type is read after the unwrapping above, so a structure taken out of its ExtensionObject
    // reports its own id.
    UA_DataType const* valueType = value.hasValue ? value.value.type() : nullptr;
    UA_DataType const* runtimeType = valueType != nullptr ? valueType : declaredType;
    if (declaredType != nullptr && value.hasValue && isExtensionObjectArrayWithoutElements(value.value)) {
        runtimeType = variantTypeOf(declaredType) == 22 ? declaredType : &UA_TYPES[UA_TYPES_EXTENSIONOBJECT];
    }
    std::string json = encodeValueJson(&value, &UA_TYPES[UA_TYPES_DATAVALUE], limit);
    if (declaredType == nullptr) {
        // Callers always know the node's type; without one the value speaks for itself.
        return {std::move(json), valueType != nullptr ? nodeIdText(valueType->typeId) : std::string{}};
    }
    // Structures are kept out because different ones can share a variant type, and a concrete
    // structure must keep its own id.
    if (valueType != nullptr && valueType->typeKind < UA_DATATYPEKIND_STRUCTURE &&
        variantTypeOf(valueType) == variantTypeOf(declaredType)) {
        runtimeType = declaredType;
    }
    return {std::move(json), nodeIdText(runtimeType->typeId)};
}

}  // namespace xq::torvan::datatype
