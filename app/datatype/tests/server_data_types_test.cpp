// The pure helpers of data-type loading: option-set values past 64 bits and integer widths.
// Loading itself is tested with the services' asynchronous loader
// (services/tests/server_data_type_loading_test.cpp).
#include "datatype/server_data_types.hpp"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <open62541/types.h>

namespace xq::torvan::datatype {
namespace {

TEST(ServerDataTypesPure, OptionValuesDoubleExactlyPast64Bits) {
    std::string value = "1";
    for (int i = 0; i < 64; ++i) {
        value = doubledDecimal(value);
    }
    EXPECT_EQ(value, "18446744073709551616");

    std::int32_t width = -7;
    bool isSigned = true;
    EXPECT_FALSE(integerBitWidth(&UA_TYPES[UA_TYPES_DOUBLE], width, isSigned));
    EXPECT_EQ(width, -7);
    EXPECT_FALSE(integerBitWidth(nullptr, width, isSigned));
    EXPECT_TRUE(integerBitWidth(&UA_TYPES[UA_TYPES_NODECLASS], width, isSigned));
    EXPECT_EQ(width, 32);
    EXPECT_TRUE(isSigned);
    EXPECT_TRUE(integerBitWidth(&UA_TYPES[UA_TYPES_UINT64], width, isSigned));
    EXPECT_EQ(width, 64);
    EXPECT_FALSE(isSigned);
}

}  // namespace
}  // namespace xq::torvan::datatype
