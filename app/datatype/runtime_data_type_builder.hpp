// Builds stack data-type descriptions (UA_DataType) at run time from the descriptions a
// server publishes, so that the stack's codecs can encode and decode values of types the
// stack does not ship.
//
//     UA_DataType* type = static_cast<UA_DataType*>(std::calloc(1, sizeof(UA_DataType)));
//     UA_ExtensionObject description;   // a decoded StructureDescription, EnumDescription
//                                       // or SimpleTypeDescription
//     if (buildDataType(*type, description, client.config().rawCustomDataTypes()) == UA_STATUSCODE_GOOD)
//         registry = adoptDataTypeArray(makeDataTypeArray(type, 1));   // owns and frees the type
//
// Layout: a structure is laid out as the C compiler lays out the stack's generated
// structures: every member at its natural alignment, an array member as a size_t count
// followed by a pointer, an optional scalar member as a pointer (null when absent), a union
// as a 32-bit switch followed by the overlaid members. Member padding and memory size are
// therefore those the stack's own generated types would have.
//
// Enumerations have no members in this stack version: their values are recorded beside the
// type (data_type_extras.hpp) and dropped by clearDataType. Simple types take the layout of
// their built-in type.
//
// Ownership: a built type owns its name, its member table and member names and its node ids;
// clearDataType releases them and the side record. Member types are referenced, not owned:
// they must outlive the built type (a member of the type's own id refers to the type itself).
// Not synchronised; build a type before sharing it.
#pragma once

#include <cstddef>
#include <memory>

#include <open62541/types.h>

namespace xq::torvan::datatype {

// Fills `out` (which must be zeroed or cleared) from a decoded description. Member types
// are looked up in the stack's types and in `customTypes`. Returns Good, or
// BadDecodingError for a description that is not decoded or of another type,
// BadDataTypeIdUnknown for a member type that cannot be found, BadInvalidArgument for a
// description that cannot be laid out (a non-optional member of the type itself, a built-in
// type number outside 1 to 25, more optional fields than the encoding mask holds),
// BadEncodingLimitsExceeded for a type too large for the stack's description fields, or
// BadOutOfMemory. On failure `out` is left zeroed.
UA_StatusCode buildDataType(UA_DataType& out, UA_ExtensionObject const& description,
                            UA_DataTypeArray const* customTypes) noexcept;

// Releases what buildDataType allocated and zeroes the type. Safe on a zeroed type.
void clearDataType(UA_DataType& type) noexcept;

// A type array over `count` calloc'ed types (taken over), not linked to another array and
// not cleaned up by the stack. Returns null when memory runs out (the types are not freed).
UA_DataTypeArray* makeDataTypeArray(UA_DataType* types, std::size_t count) noexcept;

// Takes ownership of a calloc'ed array: the deleter clears every type, then frees the types
// and the array. A null array gives a null pointer. If the shared pointer cannot be made the
// array is released and std::bad_alloc passes.
std::shared_ptr<UA_DataTypeArray> adoptDataTypeArray(UA_DataTypeArray* array);

// Releases a calloc'ed array the way adoptDataTypeArray's deleter does.
void freeDataTypeArray(UA_DataTypeArray* array) noexcept;

}  // namespace xq::torvan::datatype
