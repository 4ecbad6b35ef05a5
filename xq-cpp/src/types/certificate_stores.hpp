#pragma once
// The certificate verifications behind xq::CertificateGroup, built on the stack's
// UA_CertificateVerification plug-in.
//
// The memory store is the stack's trust-list verification. The file store reads a
// certificate-group folder on every verification (so edits to the folder apply to the next
// connection without a restart) and keeps a copy of every certificate it refuses in the
// group's rejected list, where the user can look at it and decide to trust it:
//
//   <group>/trusted/certs   trusted certificates (CAs and self-signed peers)
//   <group>/trusted/crl     revocation lists of the trusted CAs
//   <group>/issuer/certs    intermediate certificates, not trusted by themselves
//   <group>/issuer/crl      their revocation lists
//   <group>/rejected/certs  refused peer certificates, named <sha256 of DER>.der
//
// Files may be DER or PEM. A revocation list that cannot be read or decoded fails the
// verification (BadCertificateRevocationUnknown) rather than being skipped; an unreadable
// certificate file only trusts nothing.
//
// Both install into a zeroed record and throw xq::StatusCodeException on failure. The
// installed functions run on whatever thread verifies; they share no mutable state.

#include <cstddef>
#include <string>

#include <open62541/plugin/pki.h>

namespace xq::detail {

struct TrustListView {
    UA_ByteString const* trusted = nullptr;
    std::size_t trustedSize = 0;
    UA_ByteString const* issuers = nullptr;
    std::size_t issuersSize = 0;
    UA_ByteString const* trustedCrls = nullptr;
    std::size_t trustedCrlsSize = 0;
    UA_ByteString const* issuerCrls = nullptr;
    std::size_t issuerCrlsSize = 0;
};

// Throws the stack's status with `failureMessage`.
void installMemoryStore(UA_CertificateVerification& verification, TrustListView const& lists, UA_Logger const* logger,
                        char const* failureMessage);

// `groupFolder` is the certificate group's folder (for example <pki>/ApplCerts).
void installFileStore(UA_CertificateVerification& verification, std::string groupFolder, UA_Logger const* logger,
                      char const* failureMessage);

}  // namespace xq::detail
