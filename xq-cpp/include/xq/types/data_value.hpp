// xq::DataValue: a Variant with its status and timestamps, as a server reports an attribute;
// exactly the layout of the stack's UA_DataValue.
//
//   xq::DataValue reading;
//   reading.value = xq::Variant{21.5};
//   reading.hasValue = true;
//   if (reading.hasValue && !reading.status.isBad()) show(reading.value);
//
// The has-flags tell which members carry information; a default DataValue carries nothing
// and has status Good. Only `value` owns memory: copies deep-copy it, a move takes it and
// leaves the source's Variant empty while the source keeps its timestamps, status and flags.
// Not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include <open62541/types.h>

#include <xq/types/date_time.hpp>
#include <xq/types/status_code.hpp>
#include <xq/types/ua_type_info.hpp>
#include <xq/types/variant.hpp>

namespace xq {

class DataValue {
public:
    Variant value;
    DateTime sourceTimestamp;
    DateTime serverTimestamp;
    std::uint16_t sourcePicoseconds = 0;
    std::uint16_t serverPicoseconds = 0;
    StatusCode status;
    bool hasValue : 1 = false;
    bool hasStatus : 1 = false;
    bool hasSourceTimestamp : 1 = false;
    bool hasServerTimestamp : 1 = false;
    bool hasSourcePicoseconds : 1 = false;
    bool hasServerPicoseconds : 1 = false;

    DataValue() noexcept = default;
    // The plain members are copied in one block rather than flag by flag.
    DataValue(DataValue const& other) : value(other.value) { copyPlainMembers(other); }
    DataValue(DataValue&& other) noexcept : value(std::move(other.value)) { copyPlainMembers(other); }
    ~DataValue() = default;

    // The plain members go first: `other` may live inside the value about to be replaced.
    DataValue& operator=(DataValue const& other) {
        if (this != &other) {
            copyPlainMembers(other);
            value = other.value;
        }
        return *this;
    }

    DataValue& operator=(DataValue&& other) noexcept {
        if (this != &other) {
            copyPlainMembers(other);
            value = std::move(other.value);
        }
        return *this;
    }

private:
    void copyPlainMembers(DataValue const& other) noexcept {
        // Everything after `value` owns nothing (timestamps, picoseconds, status, flags).
        std::memcpy(reinterpret_cast<unsigned char*>(this) + sizeof(Variant),
                    reinterpret_cast<unsigned char const*>(&other) + sizeof(Variant),
                    sizeof(UA_DataValue) - sizeof(UA_Variant));
    }
};

static_assert(sizeof(DataValue) == sizeof(UA_DataValue));

}  // namespace xq
