// Views of the SDK's value classes as the stack's structures, and copies out of them, for the
// crawler's files that read answers field by field. The SDK's classes have exactly the stack's
// layouts, so a view is a cast; the copies throw std::bad_alloc when the stack cannot allocate.
//
//     UA_ReadResponse& r = detail::raw(response);
//     if (auto const* n = detail::scalarOf<UA_UInt16>(r.results[0].value, UA_TYPES_UINT16)) ...
#pragma once

#include <new>
#include <string>

#include <open62541/types.h>

#include <xq/types/browse_description.hpp>
#include <xq/types/browse_next_response.hpp>
#include <xq/types/browse_response.hpp>
#include <xq/types/data_value.hpp>
#include <xq/types/native_view.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/read_response.hpp>
#include <xq/types/reference_description.hpp>
#include <xq/types/string.hpp>
#include <xq/types/variant.hpp>

namespace xq::torvan::model_export::detail {

inline UA_ReadResponse& raw(xq::ReadResponse& x) { return *reinterpret_cast<UA_ReadResponse*>(&x); }
inline UA_BrowseResponse& raw(xq::BrowseResponse& x) { return *reinterpret_cast<UA_BrowseResponse*>(&x); }
inline UA_BrowseNextResponse& raw(xq::BrowseNextResponse& x) { return *reinterpret_cast<UA_BrowseNextResponse*>(&x); }
inline UA_ReferenceDescription const& raw(xq::ReferenceDescription const& x) {
    return *reinterpret_cast<UA_ReferenceDescription const*>(&x);
}
inline UA_DataValue& raw(xq::DataValue& x) { return xq::native(x); }
inline UA_DataValue const& raw(xq::DataValue const& x) { return xq::native(x); }
inline UA_BrowseDescription& raw(xq::BrowseDescription& x) { return *reinterpret_cast<UA_BrowseDescription*>(&x); }

inline UA_NodeId const& rawId(xq::NodeId const& id) { return xq::native(id); }
inline UA_Variant const& rawVariant(xq::Variant const& v) { return xq::native(v); }

inline xq::NodeId copyId(UA_NodeId const& id) {
    xq::NodeId out;
    if (UA_NodeId_copy(&id, &xq::native(out)) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return out;
}

inline xq::String copyString(UA_String const& s) {
    xq::String out;
    if (UA_String_copy(&s, &xq::native(out)) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    return out;
}

inline std::string text(UA_String const& s) { return std::string(reinterpret_cast<char const*>(s.data), s.length); }

template <typename T>
inline T const* scalarOf(UA_Variant const& v, int typeIndex) {
    if (v.type != &UA_TYPES[typeIndex] || !UA_Variant_isScalar(&v)) return nullptr;
    return static_cast<T const*>(v.data);
}

}  // namespace xq::torvan::model_export::detail
