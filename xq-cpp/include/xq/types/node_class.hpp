// xq::NodeClass: the class of a node in the address space.
//
// The stack's numbering and 32-bit size, so it may stand wherever the stack keeps a UA_NodeClass
// (structure members, Variants); the stack's constants convert with a static_cast:
//
//   if (reference.nodeClass == xq::NodeClass::Variable) readValue(reference);
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

#include <xq/types/ua_type_info.hpp>

namespace xq {

enum class NodeClass : std::int32_t {
    Unspecified = 0,
    Object = 1,
    Variable = 2,
    Method = 4,
    ObjectType = 8,
    VariableType = 16,
    ReferenceType = 32,
    DataType = 64,
    View = 128,
};

XQ_UA_TYPE_INFO(NodeClass, UA_TYPES_NODECLASS)

static_assert(sizeof(NodeClass) == sizeof(UA_NodeClass));

}  // namespace xq
