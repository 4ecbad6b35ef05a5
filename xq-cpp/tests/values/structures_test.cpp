// The structure classes against the stack: layout, default value, deep copy and move, for
// every class at once; then the behaviours callers rely on for the service messages.
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>
#include <open62541/types.h>
#include <open62541/util.h>

#include <xq/types/structures.hpp>

#include "stack_values.hpp"

namespace {

// Carries no state; it exists so that the typed tests below run once per structure class.
template <typename T>
class StructureClass : public ::testing::Test {};

template <typename T>
UA_DataType const* typeOf() {
    return xq::UATypeInfo<T>::uaType;
}

// Each name expands to a type followed by a comma, so the list needs one more type to end it;
// DiagnosticInfo closes it and is tested along with the structures.
#define XQ_TYPE_NAME(Name) xq::Name,
using AllStructures = ::testing::Types<XQ_STRUCTURE_TYPES(XQ_TYPE_NAME) xq::DiagnosticInfo>;
#undef XQ_TYPE_NAME

class StructureNames {
public:
    // GoogleTest calls this for each type to name its suite. Using the stack's type name instead
    // of the index makes a failure show which structure it concerns.
    template <typename T>
    static std::string GetName(int) {
        return typeOf<T>()->typeName;
    }
};

TYPED_TEST_SUITE(StructureClass, AllStructures, StructureNames);

TYPED_TEST(StructureClass, DescribesTheStackTypeOfTheSameName) {
    using T = TypeParam;
    // Checked at run time because the size is read through the stack's type description.
    EXPECT_EQ(sizeof(T), typeOf<T>()->memSize);
    // Standard layout is what makes the class's member offsets comparable with those of a C
    // struct.
    static_assert(std::is_standard_layout_v<T>);
    static_assert(std::is_nothrow_move_constructible_v<T>);
}

TYPED_TEST(StructureClass, DefaultIsTheStacksInitialValue) {
    using T = TypeParam;
    // Aligned like T because the comparison reads the buffer as a value of that type.
    alignas(T) unsigned char zero[sizeof(T)];
    std::memset(zero, 0, sizeof zero);
    T const value{};
    // The stack treats all-zero bytes as the initial value. Comparing through the type description
    // goes member by member, so padding bytes do not matter.
    EXPECT_EQ(UA_order(&value, zero, typeOf<T>()), UA_ORDER_EQ);
}

TYPED_TEST(StructureClass, CopiesDeeplyAndMovesOwnedMembersOut) {
    using T = TypeParam;
    // The default value is all zero, which is what the fill needs to start from.
    T original;
    xq::testing::fillValue(&original, typeOf<T>());
    T const initial{};
    // Fatal, since with an unfilled value all comparisons below would hold without proving
    // anything.
    ASSERT_NE(UA_order(&original, &initial, typeOf<T>()), UA_ORDER_EQ) << "the fixture filled nothing";

    // Also serves as the record of the original's contents once that has been moved from.
    T copy(original);
    ASSERT_EQ(UA_order(&copy, &original, typeOf<T>()), UA_ORDER_EQ);

    T moved(std::move(original));
    EXPECT_EQ(UA_order(&moved, &copy, typeOf<T>()), UA_ORDER_EQ);
    // Comparing with the empty string makes a failure print the name of the offending member.
    EXPECT_STREQ(xq::testing::movedFromMismatch(&original, &copy, typeOf<T>()), "");

    // The stack may clear what the SDK copied and the reverse; a shared allocation would
    // show here as a double free under the sanitizers.
    T assigned;
    assigned = copy;
    // Clearing also resets the copy to zero, so its destructor later finds nothing to free. The
    // assigned value must still match afterwards, which it could not if it shared memory with the
    // copy.
    UA_clear(&copy, typeOf<T>());
    EXPECT_EQ(UA_order(&assigned, &moved, typeOf<T>()), UA_ORDER_EQ);
}

TEST(ServiceMessages, DefaultReadRequestIsAllZero) {
    xq::ReadRequest request;
    EXPECT_EQ(request.maxAge, 0.0);
    // Source is the enumerator with value zero, so an untouched request asks for source
    // timestamps.
    EXPECT_EQ(request.timestampsToReturn, xq::TimestampsToReturn::Source);
    EXPECT_TRUE(request.nodesToRead.empty());
    EXPECT_EQ(request.nodesToRead.data, nullptr);
    EXPECT_TRUE(request.requestHeader.authenticationToken.isNull());
    EXPECT_TRUE(request.requestHeader.additionalHeader.isEmpty());
}

TEST(ServiceMessages, CopyingAResponseCopiesEveryResult) {
    xq::ReadResponse none;
    // The sentinel marks an empty array as opposed to an absent one. It is not an allocation, so
    // neither copying nor destroying may dereference or free it; the copy ends up with a plain
    // null pointer.
    none.results.data = static_cast<xq::DataValue*>(UA_EMPTY_ARRAY_SENTINEL);
    xq::ReadResponse noneCopy(none);
    EXPECT_EQ(noneCopy.results.size, 0u);
    EXPECT_EQ(noneCopy.results.data, nullptr);

    xq::ReadResponse three;
    three.responseHeader.serviceResult = UA_STATUSCODE_BADTIMEOUT;
    three.results = xq::array<xq::DataValue>(3);
    for (std::size_t i = 0; i < 3; ++i) {
        three.results[i].value = xq::Variant{std::int32_t(i)};
        three.results[i].hasValue = true;
    }
    xq::ReadResponse copy(three);
    // Fatal, because the loop below indexes three elements.
    ASSERT_EQ(copy.results.size, 3u);
    EXPECT_NE(copy.results.data, three.results.data);
    EXPECT_EQ(copy.responseHeader.serviceResult, UA_STATUSCODE_BADTIMEOUT);
    for (std::size_t i = 0; i < 3; ++i) {
        // Separate arrays are not enough: each variant inside must own its own number as well.
        EXPECT_NE(copy.results[i].value.data(), three.results[i].value.data());
        EXPECT_EQ(*copy.results[i].value.scalarData<std::int32_t>(), std::int32_t(i));
    }
}

TEST(ServiceMessages, MovedFromResponseHeaderKeepsItsResultButNoOwnedParts) {
    xq::ResponseHeader header;
    header.requestHandle = 17;
    header.serviceResult = UA_STATUSCODE_BADNODEIDUNKNOWN;
    header.serviceDiagnostics.hasInnerStatusCode = true;
    header.serviceDiagnostics.innerStatusCode = UA_STATUSCODE_BADTIMEOUT;
    header.serviceDiagnostics.additionalInfo = xq::String{"why"};
    header.stringTable.push_back(xq::String{"text"});
    // Copied into the header, so the local needs no particular lifetime.
    std::uint32_t const extra = 5;
    header.additionalHeader.setCopy(&extra, &UA_TYPES[UA_TYPES_UINT32]);

    xq::ResponseHeader moved(std::move(header));
    // Plain numbers and flags survive the move, while the text, the string table and the
    // additional header are handed over and left empty.
    EXPECT_EQ(header.requestHandle, 17u);
    EXPECT_EQ(header.serviceResult, UA_STATUSCODE_BADNODEIDUNKNOWN);
    EXPECT_EQ(header.serviceDiagnostics.innerStatusCode, UA_STATUSCODE_BADTIMEOUT);
    // Flags survive like other numbers, also inside the nested diagnostic record.
    EXPECT_TRUE(header.serviceDiagnostics.hasInnerStatusCode);
    EXPECT_EQ(header.serviceDiagnostics.additionalInfo.data, nullptr);
    EXPECT_TRUE(header.stringTable.empty());
    EXPECT_TRUE(header.additionalHeader.isEmpty());
    EXPECT_EQ(moved.stringTable[0], "text");
    EXPECT_EQ(*static_cast<std::uint32_t const*>(moved.additionalHeader.data()), 5u);
}

TEST(ServiceMessages, RequestsAreReadByTheStackInPlace) {
    xq::ReadRequest request;
    request.maxAge = 250;
    request.timestampsToReturn = xq::TimestampsToReturn::Both;
    request.nodesToRead.push_back(xq::ReadValueId{.nodeId = xq::NodeId{2, 7}, .attributeId = UA_ATTRIBUTEID_VALUE});

    // Encoding through the stack's own type description sees exactly what the SDK wrote.
    UA_ByteString encoded = UA_BYTESTRING_NULL;
    // With an empty byte string as target, the stack allocates the buffer itself, which is why it
    // is cleared below.
    ASSERT_EQ(UA_encodeBinary(&request, &UA_TYPES[UA_TYPES_READREQUEST], &encoded), UA_STATUSCODE_GOOD);
    xq::ReadRequest decoded;
    // The stack's decoder allocates the node array directly into the SDK object, whose destructor
    // then releases it. No decoding options are passed.
    ASSERT_EQ(UA_decodeBinary(&encoded, &decoded, &UA_TYPES[UA_TYPES_READREQUEST], nullptr), UA_STATUSCODE_GOOD);
    // The decoded request has its own memory, so the buffer can go before the checks.
    UA_ByteString_clear(&encoded);
    EXPECT_EQ(decoded.maxAge, 250.0);
    EXPECT_EQ(decoded.timestampsToReturn, xq::TimestampsToReturn::Both);
    ASSERT_EQ(decoded.nodesToRead.size, 1u);
    EXPECT_EQ(decoded.nodesToRead[0].nodeId, (xq::NodeId{2, 7}));
    EXPECT_EQ(decoded.nodesToRead[0].attributeId, std::uint32_t(UA_ATTRIBUTEID_VALUE));
}

TEST(ServiceMessages, DefaultAttributesAreTheStacksDefaults) {
    // Compares addresses, not contents: the SDK constant must be the stack's global seen under the
    // SDK type. The casts are needed because the two pointer types are unrelated.
    EXPECT_EQ(static_cast<void const*>(xq::VariableAttributes::defaultAttributes),
              static_cast<void const*>(&UA_VariableAttributes_default));
    // Reads a member through the SDK type as well, to show that the view gives the stack's value.
    EXPECT_EQ(xq::VariableAttributes::defaultAttributes->accessLevel, UA_VariableAttributes_default.accessLevel);
    EXPECT_EQ(static_cast<void const*>(xq::ObjectAttributes::defaultAttributes),
              static_cast<void const*>(&UA_ObjectAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::MethodAttributes::defaultAttributes),
              static_cast<void const*>(&UA_MethodAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::ObjectTypeAttributes::defaultAttributes),
              static_cast<void const*>(&UA_ObjectTypeAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::VariableTypeAttributes::defaultAttributes),
              static_cast<void const*>(&UA_VariableTypeAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::ReferenceTypeAttributes::defaultAttributes),
              static_cast<void const*>(&UA_ReferenceTypeAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::DataTypeAttributes::defaultAttributes),
              static_cast<void const*>(&UA_DataTypeAttributes_default));
    EXPECT_EQ(static_cast<void const*>(xq::ViewAttributes::defaultAttributes),
              static_cast<void const*>(&UA_ViewAttributes_default));
}

}  // namespace
