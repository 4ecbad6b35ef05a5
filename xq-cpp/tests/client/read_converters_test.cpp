// The checks of the NamespaceArray and operation-limit reads, on hand-made responses.

#include <xq/client/detail/read_converters.hpp>

#include <gtest/gtest.h>

#include <open62541/types.h>

#include <string>
#include <vector>

namespace xq {
namespace {

// A result value: a status and, unless `type` is null, a scalar or an array of `count` items.
struct Item {
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    UA_DataType const* type = nullptr;
    void const* data = nullptr;
    // Used only when `scalar` is false. A count of 0 with non-null `data` makes an empty array,
    // which still has a type, unlike an item without a value.
    std::size_t count = 0;
    bool scalar = true;
};

// Builds a response with one DataValue per item by writing through the stack's C structs. The
// variant functions copy the data deeply, so `data` only has to live until this returns.
ReadResponse response(std::vector<Item> const& items, UA_StatusCode serviceResult = UA_STATUSCODE_GOOD) {
    ReadResponse made;
    reinterpret_cast<UA_ResponseHeader*>(&made.responseHeader)->serviceResult = serviceResult;
    for (Item const& item : items) {
        DataValue value;
        auto& raw = *reinterpret_cast<UA_DataValue*>(&value);
        raw.status = item.status;
        // An absent status means Good, so the flag is set only for other codes.
        raw.hasStatus = item.status != UA_STATUSCODE_GOOD;
        if (item.type != nullptr) {
            if (item.scalar)
                UA_Variant_setScalarCopy(&raw.value, item.data, item.type);
            else
                UA_Variant_setArrayCopy(&raw.value, item.data, item.count, item.type);
            raw.hasValue = true;
        }
        made.results.push_back(std::move(value));
    }
    return made;
}

UA_String const kUris[] = {UA_STRING_STATIC("http://opcfoundation.org/UA/"), UA_STRING_STATIC("urn:server")};

// Walks the checks in the order they apply. The "bad service result" case has no results yet
// reports the service failure, so that is judged before the count; "bad value status" has no value
// yet reports its status, so the status is judged before the type.
TEST(ReadConverters, NamespaceArrayRules) {
    struct Case {
        char const* name;
        ReadResponse input;
        UA_StatusCode code;  // Good: a value of `size` entries
        char const* message;
        std::size_t size;
    };
    UA_String const one = UA_STRING_STATIC("urn:single");
    // Not const, because the loop moves each `input` out. In the "no value" case the inner braces
    // are one default item: Good and without a value, so it passes the count check and fails on
    // the type.
    Case cases[] = {
        {"two strings", response({{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], kUris, 2, false}}),
         UA_STATUSCODE_GOOD, "", 2},
        {"empty string array", response({{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], kUris, 0, false}}),
         UA_STATUSCODE_GOOD, "", 0},
        {"uncertain but usable",
         response({{UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE, &UA_TYPES[UA_TYPES_STRING], kUris, 2, false}}),
         UA_STATUSCODE_GOOD, "", 2},
        {"bad service result", response({}, UA_STATUSCODE_BADTIMEOUT), UA_STATUSCODE_BADTIMEOUT, "Read service failed",
         0},
        {"two results",
         response({{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], kUris, 2, false},
                   {UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], kUris, 2, false}}),
         UA_STATUSCODE_BADUNEXPECTEDERROR, "Read result count does not match the request", 0},
        {"bad value status", response({{UA_STATUSCODE_BADUSERACCESSDENIED}}), UA_STATUSCODE_BADUSERACCESSDENIED,
         "NamespaceArray is not readable", 0},
        {"string scalar", response({{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], &one}}),
         UA_STATUSCODE_BADTYPEMISMATCH, "NamespaceArray is not a String array", 0},
        {"no value", response({{}}), UA_STATUSCODE_BADTYPEMISMATCH, "NamespaceArray is not a String array", 0},
    };
    for (Case& item : cases) {
        auto result = detail::namespaceArrayFromResponse(std::move(item.input));
        // Good as the expected code also covers the Uncertain input: a usable value must come
        // through as a success, not as an error.
        if (item.code == UA_STATUSCODE_GOOD) {
            ASSERT_TRUE(result.hasValue()) << item.name;
            EXPECT_EQ(result.value().size, item.size) << item.name;
        } else {
            ASSERT_TRUE(result.hasError()) << item.name;
            EXPECT_EQ(static_cast<UA_StatusCode>(result.error().code()), item.code) << item.name;
            EXPECT_EQ(result.error().message(), item.message) << item.name;
            EXPECT_EQ(result.error().operation(), "ReadNamespaceArray") << item.name;
            EXPECT_EQ(result.error().target(), "") << item.name;
        }
    }
    // The table compares sizes only, so this checks that the strings themselves arrive, in their
    // order.
    auto uris = detail::namespaceArrayFromResponse(
        response({{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_STRING], kUris, 2, false}}));
    EXPECT_EQ(uris.value()[1], "urn:server");
}

// Results are tied to limits by position. The five items give 100, then 0 for the Bad status, 300,
// 0 for the Int32, and 500; an unusable item leaves its own limit at 0 without failing the whole
// conversion.
TEST(ReadConverters, OperationLimitsTakeOnlyGoodUInt32Scalars) {
    UA_UInt32 const values[] = {100, 200, 300, 400, 500};
    UA_Int32 const wrongType = 400;
    std::vector<Item> items;
    // Iterating by reference matters: the stored pointer must refer to an element of `values`, not
    // to a loop copy that is gone before the response is built.
    for (UA_UInt32 const& value : values) items.push_back({UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_UINT32], &value});
    // 400 has the same bytes as Int32 and as UInt32, so only a check of the type can turn it down.
    items[3] = {UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_INT32], &wrongType};  // MaxNodesPerWrite as Int32
    items[1].status = UA_STATUSCODE_BADNOTREADABLE;
    auto limits = detail::operationLimitsFromResponse(response(items));
    ASSERT_TRUE(limits.hasValue());
    EXPECT_EQ(limits.value().maxNodesPerRead, 100u);
    EXPECT_EQ(limits.value().maxNodesPerHistoryReadData, 0u);
    EXPECT_EQ(limits.value().maxNodesPerHistoryReadEvents, 300u);
    EXPECT_EQ(limits.value().maxNodesPerWrite, 0u);
    EXPECT_EQ(limits.value().maxNodesPerHistoryUpdateData, 500u);
    // Five results came back, so a limit beyond them keeps its default of 0.
    EXPECT_EQ(limits.value().maxMonitoredItemsPerCall, 0u);

    // Surplus results are ignored.
    std::vector<Item> many(14, Item{UA_STATUSCODE_GOOD, &UA_TYPES[UA_TYPES_UINT32], &values[0]});
    // Fourteen results are two more than the request has nodes. All of them hold 100, so this
    // limit, 0 with five results, now shows a value.
    EXPECT_EQ(detail::operationLimitsFromResponse(response(many)).value().maxMonitoredItemsPerCall, 100u);

    // Unlike a single bad item, a failed service makes the whole conversion an error.
    auto failed = detail::operationLimitsFromResponse(response({}, UA_STATUSCODE_BADSESSIONCLOSED));
    ASSERT_TRUE(failed.hasError());
    EXPECT_EQ(static_cast<UA_StatusCode>(failed.error().code()), UA_STATUSCODE_BADSESSIONCLOSED);
    EXPECT_EQ(failed.error().message(), "Read service failed");
    EXPECT_EQ(failed.error().operation(), "ReadOperationLimits");
}

// A read response carries no node ids, so the order of the request decides which limit each result
// fills. Checking the count and both ends catches an added, dropped or moved node there.
TEST(ReadConverters, RequestsReadTheValueOfTheStandardNodes) {
    ReadRequest const limits = detail::operationLimitsRequest();
    ASSERT_EQ(limits.nodesToRead.size, 12u);
    auto const& first = *reinterpret_cast<UA_ReadValueId const*>(&limits.nodesToRead[0]);
    EXPECT_EQ(first.nodeId.identifier.numeric, 11705u);
    EXPECT_EQ(first.attributeId, UA_ATTRIBUTEID_VALUE);
    auto const& last = *reinterpret_cast<UA_ReadValueId const*>(&limits.nodesToRead[11]);
    EXPECT_EQ(last.nodeId.identifier.numeric, 11714u);
    EXPECT_EQ(static_cast<int>(limits.timestampsToReturn), UA_TIMESTAMPSTORETURN_NEITHER);
    ReadRequest const namespaces = detail::namespaceArrayRequest();
    ASSERT_EQ(namespaces.nodesToRead.size, 1u);
    EXPECT_EQ(reinterpret_cast<UA_ReadValueId const*>(&namespaces.nodesToRead[0])->nodeId.identifier.numeric, 2255u);
}

}  // namespace
}  // namespace xq
