/*
 * Builds, generates and prints GUIDs through the stack's functions by treating a Guid as a UA_Guid
 * in place.
 */
#include <xq/types/guid.hpp>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include <open62541/util.h>

#include "value_bits.hpp"

namespace xq {

// The pointer casts below are valid only while both structs place their fields alike; a change in
// either one stops the build here.
static_assert(std::is_standard_layout_v<Guid>);
static_assert(offsetof(Guid, data1) == offsetof(UA_Guid, data1));
static_assert(offsetof(Guid, data2) == offsetof(UA_Guid, data2));
static_assert(offsetof(Guid, data3) == offsetof(UA_Guid, data3));
static_assert(offsetof(Guid, data4) == offsetof(UA_Guid, data4));

Guid::Guid(StringView text) {
    if (UA_Guid_parse(reinterpret_cast<UA_Guid*>(this), detail::uaText(text)) != UA_STATUSCODE_GOOD) {
        throw std::runtime_error("Failed to parse Guid");
    }
}

Guid Guid::random() {
    Guid result;
    UA_Guid const made = UA_Guid_random();
    std::memcpy(static_cast<void*>(&result), &made, sizeof made);
    return result;
}

String Guid::toString() const {
    // An empty target makes the print function allocate the text itself, and adoptString() then
    // receives that buffer.
    UA_String text = UA_STRING_NULL;
    (void)UA_Guid_print(reinterpret_cast<UA_Guid const*>(this), &text);
    return detail::adoptString(text);
}

}  // namespace xq
