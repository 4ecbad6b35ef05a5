#pragma once
// OpenSSL helpers shared by the certificate code: owning pointers and decoding of DER or PEM
// certificates and revocation lists.

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/x509.h>

namespace xq::detail {

struct X509Deleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct X509CrlDeleter {
    void operator()(X509_CRL* crl) const noexcept { X509_CRL_free(crl); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using X509CrlPtr = std::unique_ptr<X509_CRL, X509CrlDeleter>;

// DER (the whole input, nothing after it) or PEM; null when neither decodes.
X509Ptr decodeCertificate(unsigned char const* data, std::size_t length);
X509CrlPtr decodeCrl(unsigned char const* data, std::size_t length);

// The DER encoding; empty when encoding fails.
std::string certificateDer(X509* certificate);
std::string crlDer(X509_CRL* crl);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256Hex(std::string const& bytes);

}  // namespace xq::detail
