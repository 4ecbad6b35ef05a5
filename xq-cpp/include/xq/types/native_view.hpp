// xq::native and xq::wrapped: the stack's view of an SDK value and the SDK's view of a stack
// value, for the value classes that have the stack's layout (each pair is checked here).
//
//   UA_NodeId const& raw = xq::native(nodeId);                   // xq::NodeId -> UA_NodeId
//   xq::Variant const& value = xq::wrapped(rawDataValue.value);  // UA_Variant -> xq::Variant
//   xq::ByteString& bytes = xq::wrapped<xq::ByteString>(rawBytes);  // UA_ByteString is a UA_String
//
// A view is the same object under the other type, not a copy: it lives as long as the
// original, and what is written through it is written to the original, which frees what it
// owns as its own type does. Use it where code hands SDK values to the stack's C functions or
// reads stack records (the value codec walks UA_DataType members) instead of a cast.
//
// The stack names one type three ways (UA_String, UA_ByteString and UA_XmlElement are one C
// type): the deduced wrapped() gives xq::String, the explicit form names the other two.
#pragma once

#include <type_traits>

#include <open62541/types.h>

#include <xq/types/byte_string.hpp>
#include <xq/types/data_value.hpp>
#include <xq/types/diagnostic_info.hpp>
#include <xq/types/expanded_node_id.hpp>
#include <xq/types/extension_object.hpp>
#include <xq/types/guid.hpp>
#include <xq/types/localized_text.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/numeric_range.hpp>
#include <xq/types/qualified_name.hpp>
#include <xq/types/string.hpp>
#include <xq/types/variant.hpp>
#include <xq/types/xml_element.hpp>

namespace xq {

namespace detail {

template <typename T>
struct NativeOf {};
template <typename N>
struct WrapperOf {};

// `To` with the constness of `From`.
template <typename From, typename To>
using SameConst = std::conditional_t<std::is_const_v<From>, To const, To>;

#define XQ_NATIVE_VIEW(Sdk, Native)                                                                                    \
    template <>                                                                                                        \
    struct NativeOf<Sdk> {                                                                                             \
        using type = Native;                                                                                           \
    };                                                                                                                 \
    static_assert(sizeof(Sdk) == sizeof(Native) && alignof(Sdk) == alignof(Native));
#define XQ_NATIVE_VIEW_BOTH_WAYS(Sdk, Native)                                                                          \
    XQ_NATIVE_VIEW(Sdk, Native)                                                                                        \
    template <>                                                                                                        \
    struct WrapperOf<Native> {                                                                                         \
        using type = Sdk;                                                                                              \
    };

XQ_NATIVE_VIEW_BOTH_WAYS(String, UA_String)
XQ_NATIVE_VIEW(ByteString, UA_ByteString)
XQ_NATIVE_VIEW(XmlElement, UA_XmlElement)
XQ_NATIVE_VIEW_BOTH_WAYS(Guid, UA_Guid)
XQ_NATIVE_VIEW_BOTH_WAYS(NodeId, UA_NodeId)
XQ_NATIVE_VIEW_BOTH_WAYS(ExpandedNodeId, UA_ExpandedNodeId)
XQ_NATIVE_VIEW_BOTH_WAYS(QualifiedName, UA_QualifiedName)
XQ_NATIVE_VIEW_BOTH_WAYS(LocalizedText, UA_LocalizedText)
XQ_NATIVE_VIEW_BOTH_WAYS(Variant, UA_Variant)
XQ_NATIVE_VIEW_BOTH_WAYS(DataValue, UA_DataValue)
XQ_NATIVE_VIEW_BOTH_WAYS(ExtensionObject, UA_ExtensionObject)
XQ_NATIVE_VIEW_BOTH_WAYS(DiagnosticInfo, UA_DiagnosticInfo)
XQ_NATIVE_VIEW_BOTH_WAYS(NumericRange, UA_NumericRange)

#undef XQ_NATIVE_VIEW_BOTH_WAYS
#undef XQ_NATIVE_VIEW

}  // namespace detail

// The stack's record of `value` (const when `value` is).
template <typename T>
requires requires { typename detail::NativeOf<std::remove_const_t<T>>::type; }
[[nodiscard]] auto& native(T& value) noexcept {
    using Native = detail::SameConst<T, typename detail::NativeOf<std::remove_const_t<T>>::type>;
    return *reinterpret_cast<Native*>(&value);
}

// The SDK's class over the stack record `raw` (const when `raw` is).
template <typename N>
requires requires { typename detail::WrapperOf<std::remove_const_t<N>>::type; }
[[nodiscard]] auto& wrapped(N& raw) noexcept {
    using Sdk = detail::SameConst<N, typename detail::WrapperOf<std::remove_const_t<N>>::type>;
    return *reinterpret_cast<Sdk*>(&raw);
}

// The SDK class `T` over the stack record `raw` of its type, for the stack's shared C types.
template <typename T, typename N>
requires std::is_same_v < std::remove_const_t<N>,
typename detail::NativeOf<T>::type > [[nodiscard]] detail::SameConst<N, T>& wrapped(N& raw) noexcept {
    return *reinterpret_cast<detail::SameConst<N, T>*>(&raw);
}

}  // namespace xq
