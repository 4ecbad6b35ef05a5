// xq::UATypeInfo: maps a native type to the stack's description of it.
//
// Every type that the SDK can put into a Variant, an ExtensionObject or an xq::array has a
// specialisation whose static member `uaType` points at the stack's UA_DataType for it:
//
//   UA_DataType const* t = xq::UATypeInfo<std::uint32_t>::uaType;   // &UA_TYPES[UA_TYPES_UINT32]
//   xq::Variant v{xq::String{"pump"}};                               // finds String's entry
//
// The native integer and floating-point types, bool and the built-in wrappers are listed here;
// the SDK's enumerations and structure classes declare their own entry beside the class.
// The trait is a compile-time constant and thread-safe.
#pragma once

#include <cstdint>

#include <open62541/types.h>
#include <open62541/types_generated.h>

namespace xq {

template <typename T>
struct UATypeInfo;

// True for the types that have an entry.
template <typename T>
concept HasUAType = requires {
    UATypeInfo<T>::uaType;
};

class String;
class ByteString;
class XmlElement;
class Guid;
class NodeId;
class ExpandedNodeId;
class QualifiedName;
class LocalizedText;
class DateTime;
class StatusCode;
class Variant;
class ExtensionObject;
class DataValue;
class DiagnosticInfo;

// The member's type is spelled out in every entry (not inherited) so that
// decltype(UATypeInfo<T>::uaType) names it, as xq::array's second parameter expects.
#define XQ_UA_TYPE_INFO(Native, Index)                                                                                 \
    template <>                                                                                                        \
    struct UATypeInfo<Native> {                                                                                        \
        static constexpr UA_DataType const* const uaType = &UA_TYPES[Index];                                           \
    };

XQ_UA_TYPE_INFO(bool, UA_TYPES_BOOLEAN)
XQ_UA_TYPE_INFO(std::int8_t, UA_TYPES_SBYTE)
XQ_UA_TYPE_INFO(std::uint8_t, UA_TYPES_BYTE)
XQ_UA_TYPE_INFO(std::int16_t, UA_TYPES_INT16)
XQ_UA_TYPE_INFO(std::uint16_t, UA_TYPES_UINT16)
XQ_UA_TYPE_INFO(std::int32_t, UA_TYPES_INT32)
XQ_UA_TYPE_INFO(std::uint32_t, UA_TYPES_UINT32)
XQ_UA_TYPE_INFO(std::int64_t, UA_TYPES_INT64)
XQ_UA_TYPE_INFO(std::uint64_t, UA_TYPES_UINT64)
XQ_UA_TYPE_INFO(float, UA_TYPES_FLOAT)
XQ_UA_TYPE_INFO(double, UA_TYPES_DOUBLE)
XQ_UA_TYPE_INFO(String, UA_TYPES_STRING)
XQ_UA_TYPE_INFO(ByteString, UA_TYPES_BYTESTRING)
XQ_UA_TYPE_INFO(XmlElement, UA_TYPES_XMLELEMENT)
XQ_UA_TYPE_INFO(Guid, UA_TYPES_GUID)
XQ_UA_TYPE_INFO(NodeId, UA_TYPES_NODEID)
XQ_UA_TYPE_INFO(ExpandedNodeId, UA_TYPES_EXPANDEDNODEID)
XQ_UA_TYPE_INFO(QualifiedName, UA_TYPES_QUALIFIEDNAME)
XQ_UA_TYPE_INFO(LocalizedText, UA_TYPES_LOCALIZEDTEXT)
XQ_UA_TYPE_INFO(DateTime, UA_TYPES_DATETIME)
XQ_UA_TYPE_INFO(StatusCode, UA_TYPES_STATUSCODE)
XQ_UA_TYPE_INFO(Variant, UA_TYPES_VARIANT)
XQ_UA_TYPE_INFO(ExtensionObject, UA_TYPES_EXTENSIONOBJECT)
XQ_UA_TYPE_INFO(DataValue, UA_TYPES_DATAVALUE)
XQ_UA_TYPE_INFO(DiagnosticInfo, UA_TYPES_DIAGNOSTICINFO)

}  // namespace xq
