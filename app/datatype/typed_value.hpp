// Typed values: values whose data type is known from outside their JSON text (the DataType
// attribute of the node being written, the declared type of a method argument).
//
//     xq::Variant v = decodeTypedVariant(R"({"Value":[1,2,3,4],"Dimensions":[2,2]})",
//                                        &UA_TYPES[UA_TYPES_INT32], customTypes);
//     std::string json = encodeVariantValueJson(v);            // [1,2,3,4]
//     auto [dataValueJson, runtimeId] = encodeDataValueForType(reading, declaredType);
//
// A bare array of some element type is encoded and decoded through a synthetic structure
// type named "Array" with one array member "Elements" (a length and a pointer): its JSON is
// {"Elements":[...]}, its binary form the Int32 length followed by the elements.
//
// Errors are thrown as the value codec throws them (value_json.hpp): an OperationError with
// the status; xq::Variant::setDimensions' std::logic_error passes through when the
// dimensions do not fit the array. Stateless and reentrant.
#pragma once

#include <string>
#include <utility>

#include <open62541/types.h>

#include <xq/types/data_value.hpp>
#include <xq/types/variant.hpp>

#include "datatype/value_json.hpp"

namespace xq::torvan::datatype {

// The synthetic array type over an element type; it refers to `elementType`, which must
// outlive it.
class ArrayOfType {
public:
    explicit ArrayOfType(UA_DataType const* elementType) noexcept;
    ArrayOfType(ArrayOfType const&) = delete;
    ArrayOfType& operator=(ArrayOfType const&) = delete;

    UA_DataType const* type() const noexcept { return &type_; }

    // The value layout the type describes.
    struct Value {
        std::size_t length = 0;
        void* elements = nullptr;
    };

private:
    UA_DataTypeMember member_;
    UA_DataType type_;
};

// A value from its own JSON text (no Variant wrapper) of the given type. A JSON array, or any
// text when forceArray is set, is read as an array of the type; a DataValue type reads a
// DataValue JSON. A text over `limit` bytes throws BadDecodingError.
xq::Variant decodeTypedJson(std::string const& json, UA_DataType const* type, UA_DataTypeArray const* customTypes,
                            bool forceArray, std::size_t limit = kMaxValueTextBytes);

// A value from a typed value JSON {"Value": ..., "Dimensions": [...]}: "Value" is required,
// "Dimensions" as an array makes the value an array with those dimensions. Other members
// (such as "UaType") are ignored: the type is given. A "Value" over `limit` bytes throws
// BadDecodingError.
xq::Variant decodeTypedVariant(std::string const& json, UA_DataType const* type, UA_DataTypeArray const* customTypes,
                               std::size_t limit = kMaxValueTextBytes);

// The complete JSON of a Variant's value alone, without "UaType": a scalar's own JSON, an
// array's JSON array ("null" for an array without storage). The Variant must have a type.
// Longer than `limit` throws BadEncodingLimitsExceeded.
std::string encodeVariantValueJson(xq::Variant const& value, std::size_t limit = kMaxValueTextBytes);

// The complete JSON of a DataValue and the id of the data type its value reports: the
// value's own type, except that a value whose built-in type matches the declared type's
// reports the declared type (an Int32 value of an enumeration-typed node reports the
// enumeration), and an empty ExtensionObject array reports a declared structure type.
// `declaredType` must not be null. JSON longer than `limit` throws BadEncodingLimitsExceeded.
std::pair<std::string, std::string> encodeDataValueForType(xq::DataValue value, UA_DataType const* declaredType,
                                                           std::size_t limit = kMaxValueTextBytes);

}  // namespace xq::torvan::datatype
