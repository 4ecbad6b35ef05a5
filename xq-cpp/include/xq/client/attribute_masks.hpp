#pragma once
// The value types of three node attributes that travel as plain integers: WriteMask and
// UserWriteMask (xq::AttributeWriteMask, UInt32), AccessLevel and UserAccessLevel
// (xq::AccessLevelMask, Byte) and ValueRank (xq::ValueRank, Int32).
//
//   xq::AccessLevelMask level = xq::facade::readAccessLevel(client, node);
//   bool writable = (static_cast<unsigned>(level) & static_cast<unsigned>(xq::AccessLevelMask::CurrentWrite)) != 0;
//
// Any value of the underlying integer is valid: servers send bits this SDK does not name, and
// the accessors pass them through unchanged in both directions.

#include <cstdint>

namespace xq {

enum class AttributeWriteMask : std::uint32_t {
    None = 0,
    AccessLevel = 1u << 0,
    ArrayDimensions = 1u << 1,
    BrowseName = 1u << 2,
    ContainsNoLoops = 1u << 3,
    DataType = 1u << 4,
    Description = 1u << 5,
    DisplayName = 1u << 6,
    EventNotifier = 1u << 7,
    Executable = 1u << 8,
    Historizing = 1u << 9,
    InverseName = 1u << 10,
    IsAbstract = 1u << 11,
    MinimumSamplingInterval = 1u << 12,
    NodeClass = 1u << 13,
    NodeId = 1u << 14,
    Symmetric = 1u << 15,
    UserAccessLevel = 1u << 16,
    UserExecutable = 1u << 17,
    UserWriteMask = 1u << 18,
    ValueRank = 1u << 19,
    WriteMask = 1u << 20,
    ValueForVariableType = 1u << 21,
    DataTypeDefinition = 1u << 22,
    RolePermissions = 1u << 23,
    AccessRestrictions = 1u << 24,
    AccessLevelEx = 1u << 25,
};

enum class AccessLevelMask : std::uint8_t {
    None = 0,
    CurrentRead = 1u << 0,
    CurrentWrite = 1u << 1,
    HistoryRead = 1u << 2,
    HistoryWrite = 1u << 3,
    SemanticChange = 1u << 4,
    StatusWrite = 1u << 5,
    TimestampWrite = 1u << 6,
};

enum class ValueRank : std::int32_t {
    ScalarOrOneDimension = -3,
    Any = -2,
    Scalar = -1,
    OneOrMoreDimensions = 0,
    OneDimension = 1,
    TwoDimensions = 2,
};

}  // namespace xq
