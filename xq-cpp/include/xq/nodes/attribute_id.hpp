#pragma once
// xq::AttributeId: the OPC UA attribute ids that node handles (xq::Node, xq::NodeRef) read and
// write. The values are the standard's, so they go into requests unchanged:
//
//   xq::DataValue level = handle.read(xq::AttributeId::AccessLevel, xq::TimestampsToReturn::Neither);

#include <cstdint>

namespace xq {

enum class AttributeId : std::uint32_t {
    NodeId = 1,
    NodeClass = 2,
    BrowseName = 3,
    DisplayName = 4,
    Description = 5,
    WriteMask = 6,
    UserWriteMask = 7,
    IsAbstract = 8,
    Symmetric = 9,
    InverseName = 10,
    ContainsNoLoops = 11,
    EventNotifier = 12,
    Value = 13,
    DataType = 14,
    ValueRank = 15,
    ArrayDimensions = 16,
    AccessLevel = 17,
    UserAccessLevel = 18,
    MinimumSamplingInterval = 19,
    Historizing = 20,
    Executable = 21,
    UserExecutable = 22,
    DataTypeDefinition = 23,
    RolePermissions = 24,
    UserRolePermissions = 25,
    AccessRestrictions = 26,
    AccessLevelEx = 27,
};

}  // namespace xq
