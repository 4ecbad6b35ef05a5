/*
 * Pins the two-way mapping between operation names and kind numbers, and the field list of each
 * kind. operationName turns a kind into text and operationKind turns it back, and both throw
 * std::invalid_argument for input they do not know. operationFields instead gives an empty range
 * for a kind past the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "requests/operation_fields.hpp"
#include "requests/operation_kind.hpp"

namespace xq::torvan {
namespace {

TEST(OperationKind, EveryNameRoundTripsThroughItsKind) {
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        auto const kind = static_cast<OperationKind>(value);
        EXPECT_EQ(operationKind(operationName(kind)), kind) << operationName(kind);
    }
    EXPECT_STREQ(operationName(OperationKind::GetApplicationSettings), "GetApplicationSettings");
    EXPECT_STREQ(operationName(OperationKind::GetConnectionInfo), "GetConnectionInfo");
    EXPECT_EQ(operationKind("RegisterServer"), OperationKind::RegisterServer);
    EXPECT_EQ(operationKind("RegisterServer2"), OperationKind::RegisterServer2);
    // The numbers themselves are fixed, not just the names, so inserting a kind before Browse
    // would break this even though the round trip still holds.
    EXPECT_EQ(static_cast<int>(operationKind("Browse")), 14);
    // Shares its record with kind 30, but keeps its own kind and name.
    EXPECT_EQ(static_cast<int>(operationKind("ModifyEventMonitoredItem")), 31);
    EXPECT_STREQ(operationName(static_cast<OperationKind>(31)), "ModifyEventMonitoredItem");
}

TEST(OperationKind, NamesMatchExactlyOrNotAtAll) {
    // Covers changed case, spaces at either end, a name cut short or extended, the empty name, and
    // a valid name written twice.
    for (std::string const name : {"browse", "Browse ", " Browse", "Brows", "BrowseX", "", "RegisterServer3",
                                   "ValidatePkiConfigurationValidatePkiConfiguration"}) {
        try {
            operationKind(name);
            ADD_FAILURE() << "accepted '" << name << "'";
        } catch (std::invalid_argument const& e) {
            // The message repeats the input unchanged, so for the empty name it ends in a space.
            EXPECT_EQ(std::string(e.what()), "Unsupported operation " + name);
        }
    }
}

TEST(OperationKind, KindsAbove46HaveNoName) {
    // 47 is the first value past the end and 0xFFFFFFFF the largest of 32 bits.
    for (std::uint32_t value : {47u, 48u, 0xFFFFFFFFu}) {
        try {
            operationName(static_cast<OperationKind>(value));
            ADD_FAILURE() << value;
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "Invalid operation kind");
        }
    }
}

// Each kind's fields are its own lines of the table, every one admitting some JSON kind.
TEST(OperationFieldTable, ListsTheFieldsOfEachKind) {
    std::size_t fields = 0;
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        auto const kind = static_cast<OperationKind>(value);
        for (OperationField const& field : operationFields(kind)) {
            ++fields;
            EXPECT_EQ(field.kind, kind) << field.name;
            EXPECT_NE(field.types, 0u) << operationName(kind) << "." << field.name;
        }
    }
    // The total over all kinds moves with each field added or removed, so it changes together with
    // the table.
    EXPECT_EQ(fields, 160u);
    EXPECT_TRUE(operationFields(static_cast<OperationKind>(operationKindCount)).empty());
}

}  // namespace
}  // namespace xq::torvan
