#pragma once
// xq::StatusCode: one OPC UA status code with its severity tests and symbolic name.
//
// A StatusCode has exactly the layout of the stack's UA_StatusCode, so it can be handed to the
// stack's generic functions and stored in arrays of the stack's StatusCode type. It converts
// implicitly from raw numbers and from the named codes of StatusCode::Code, and back to a raw
// UA_StatusCode, so comparisons are plain integer comparisons:
//
//   xq::StatusCode status = UA_Client_run_iterate(client, 0);
//   if (status.isBad()) std::fprintf(stderr, "iterate: %s\n", status.name());
//   if (status == xq::StatusCode::Code::BadTimeout) retry();
//   xq::throwOnBad(status, "runIterate failed");   // status_code_exception.hpp
//
// Bits 31-30 are the severity (00 Good, 01 Uncertain, 10 Bad, 11 reserved and treated as
// Bad), bits 31-16 name the condition, bits 15-0 are info bits that qualify it.
//
// Plain value type; no shared state, safe to use from any thread.

#include <open62541/types.h>

#include <cstdint>

namespace xq {

class StatusCode {
public:
    // The standard's named codes. The list is generated from the standard status code table,
    // so every standard code has its enumerator here.
    enum class Code : UA_UInt32 {
#define XQ_STATUS_CODE(name, value) name = value,
#include "xq/types/detail/status_code_list.inc"
#undef XQ_STATUS_CODE
    };

    constexpr StatusCode() noexcept = default;
    constexpr StatusCode(UA_StatusCode code) noexcept : code_(code) {}
    constexpr StatusCode(Code code) noexcept : code_(static_cast<UA_StatusCode>(code)) {}

    constexpr operator UA_StatusCode() const noexcept { return code_; }

    constexpr bool isGood() const noexcept { return (code_ >> 30) == 0; }
    constexpr bool isUncertain() const noexcept { return (code_ >> 30) == 1; }
    constexpr bool isBad() const noexcept { return (code_ >> 31) != 0; }

    // Same severity and condition; info bits ignored.
    constexpr bool equalTop(StatusCode const& other) const noexcept { return (code_ >> 16) == (other.code_ >> 16); }

    // The standard's symbolic name of the code's top 16 bits, or "Unknown StatusCode".
    // Never null; static text.
    char const* name() const noexcept;

    // Returns when this code equals `expected` in all 32 bits; otherwise throws
    // StatusCodeException with this code and `message`.
    void check(StatusCode const& expected, char const* message) const;

private:
    UA_StatusCode code_ = UA_STATUSCODE_GOOD;
};

static_assert(sizeof(StatusCode) == sizeof(UA_StatusCode));
static_assert(alignof(StatusCode) == alignof(UA_StatusCode));

}  // namespace xq
