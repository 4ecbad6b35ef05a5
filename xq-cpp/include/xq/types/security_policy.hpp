#pragma once
// xq::SecurityPolicy: the OPC UA security policies the SDK knows, the two set values
// `AllSecure` and `All`, and the functions that turn them into the stack's security
// policy records.
//
// A configuration names the policies it offers or accepts, as values or as texts (short
// names such as "Basic256Sha256" or full policy URIs); expansion turns sets into concrete
// policies without duplicates, and applySecurityPolicy builds one stack record each:
//
//   std::array<xq::StringView, 2> names{"All", "Basic256"};
//   std::vector<xq::SecurityPolicy> policies =
//       xq::expandSecurityPoliciesByName(names, logger);   // None, Basic256Sha256, ...
//   UA_SecurityPolicy record{};
//   xq::applySecurityPolicy(record, policies[1], xq::ApplicationType::Client,
//                           certificate, privateKey, logger);
//   ...
//   record.clear(&record);
//
// This build has no elliptic-curve policies: `EccNistP256` is dropped with a warning from
// an expansion that yields other policies, and refused (BadNotSupported) when it is all
// that was asked for.
//
// Failures throw xq::StatusCodeException. Nothing here keeps state; any thread may call.

#include <cstdint>
#include <span>
#include <vector>

#include <open62541/plugin/log.h>
#include <open62541/plugin/securitypolicy.h>

#include <xq/types/application_type.hpp>
#include <xq/types/byte_string.hpp>
#include <xq/types/string_view.hpp>

namespace xq {

enum class SecurityPolicy : std::uint32_t {
    None = 0,
    Basic128Rsa15 = 1,  // deprecated; used only when named
    Basic256 = 2,       // deprecated; used only when named
    Basic256Sha256 = 3,
    Aes128Sha256RsaOaep = 4,
    Aes256Sha256RsaPss = 5,
    EccNistP256 = 6,  // used only when named; not available in this build
    AllSecure = 7,    // Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss
    All = 8,          // None, then the AllSecure set
};

// Concrete policies in order of first appearance, each at most once. Set values expand in
// place; values outside the enumeration are skipped. An elliptic-curve policy next to
// others is dropped with a warning through `logger` (may be null).
[[nodiscard]] std::vector<SecurityPolicy> expandSecurityPolicies(std::span<SecurityPolicy const> values,
                                                                 UA_Logger const* logger);

// The same for texts: "All", "AllSecure", the short names of the concrete policies, and
// their URIs: the URI prefix followed by the short name or by the standard spelling
// ("http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep"). Matching is exact
// and case-sensitive. Empty or unknown names are skipped
// with the warning "Ignoring security policy '<name>': <reason>" (level Warning, category
// Application) through `logger` (may be null).
[[nodiscard]] std::vector<SecurityPolicy> expandSecurityPoliciesByName(std::span<StringView const> names,
                                                                       UA_Logger const* logger);

// Clears `policy` (when it has a clear function) and builds the stack record for one
// concrete policy. The stack copies the certificate and key it keeps. `applicationType`
// matters only for elliptic-curve policies. Throws BadInvalidArgument "Unknown
// SecurityPolicy value" for set values, BadNotSupported for `EccNistP256`, and the stack's
// status when the stack refuses the certificate or key. After a failure the record holds
// what the failing stack constructor left.
void applySecurityPolicy(UA_SecurityPolicy& policy, SecurityPolicy value, ApplicationType applicationType,
                         ByteString const& certificate, ByteString const& privateKey, UA_Logger const* logger);

}  // namespace xq
