// Decoding and encoding of the certificates the store reads and writes, with owning OpenSSL
// pointers. Internal to the certificate store and its guard.
//
//     X509Ptr certificate = parseCertificate(readPkiFile(path));   // DER or one PEM block
//     xq::ByteString der = encodeCertificate(certificate.get());
//
// Stateless; any thread may call.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <xq/types/byte_string.hpp>

namespace xq::torvan::pki {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct X509CrlFree {
    void operator()(X509_CRL* crl) const noexcept { X509_CRL_free(crl); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using X509CrlPtr = std::unique_ptr<X509_CRL, X509CrlFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

// One certificate: DER consuming every byte, else one PEM block followed by nothing but
// blanks and line ends. Otherwise std::runtime_error
// "Invalid certificate; expected one DER or PEM certificate".
X509Ptr parseCertificate(xq::ByteString const& bytes);

// The DER encoding; std::runtime_error "Cannot encode certificate" when encoding fails.
xq::ByteString encodeCertificate(X509* certificate);

// One revocation list in DER or PEM under the same rules; null when neither decodes.
X509CrlPtr parseCrl(xq::ByteString const& bytes);

// A private key in PEM (PKCS #8 or traditional) or DER; null when it does not decode.
// Encrypted keys do not decode (no password is ever asked for).
EvpPkeyPtr parsePrivateKey(xq::ByteString const& bytes);

}  // namespace xq::torvan::pki
