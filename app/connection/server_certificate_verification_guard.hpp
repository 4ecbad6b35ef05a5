// xq::torvan::guardPkiVerifier: wraps the server-certificate verification that a client
// configuration installed on a PKI folder, so that every check of a server certificate
//   1. first re-validates the folder's trust files (PkiStore::validateTrustFiles), so a
//      revocation list that expired or lost its issuer since the client was configured
//      stops the connection instead of being skipped;
//   2. then runs the wrapped verification unchanged (trust list, chain, validity,
//      revocation; the SDK's file store also keeps a refused certificate in
//      rejected/certs as "<sha256>.der", once);
//   3. and, when that accepted the certificate, requires that it names the endpoint's host
//      in its subject alternative names (an IP address entry for an address literal, else a
//      DNS entry; the subject's common name never counts) and that its extended key usage
//      permits serverAuth (the stack of this build has no rule of its own for that). When the
//      server advertised the endpoint in use under another host name than the one connected
//      to, a certificate naming that advertised host passes too, with a warning in the log.
//
//     auto& verification = config.certificateVerification();
//     config.certificateVerification(
//         xq::CertificateGroup::filestore(defaultApplicationGroupId, store.root().string(), {}),
//         nullptr);
//     xq::torvan::guardPkiVerifier(verification, store.root().string(), endpointUrl);
//
// The guard takes over the verification record's content and frees it (clearing the wrapped
// one exactly once) when the stack clears the record. It keeps no mutable state, so guarded
// records may verify on several threads at once; each runs on the thread that drives its
// client.
#pragma once

#include <string>

#include <open62541/plugin/pki.h>

namespace xq::torvan {

// The verification must be fully installed before it is guarded. An empty endpoint URL
// disables the host check (not the trust-file check). A URL that does not parse or has no
// host throws std::runtime_error "PKI: invalid endpoint URL" and leaves the record untouched.
// `advertisedUrl` is the URL of the endpoint description in use (empty: none); one that does
// not read as a URL adds no host.
void guardPkiVerifier(UA_CertificateVerification& verification, std::string const& pkiFolder,
                      std::string const& endpointUrl, std::string const& advertisedUrl = {});

}  // namespace xq::torvan
