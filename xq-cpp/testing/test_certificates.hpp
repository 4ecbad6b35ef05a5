#pragma once
// Certificates for the SDK tests, made with OpenSSL 3 inside the test process: RSA-2048
// application certificates with the usual OPC UA extensions, small CAs and revocation lists.

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <xq/types/byte_string.hpp>

namespace xq::test {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, CertificateDeleter>;

struct CertificateRequest {
    std::string commonName = "xq test";
    std::string applicationUri = "urn:xq:test";
    std::vector<std::string> dnsNames = {"localhost"};
    bool serverAuth = true;
    bool clientAuth = true;
    bool withExtendedKeyUsage = true;
    bool certificateAuthority = false;
    long serialNumber = 1;
    // IP address subject alternative names ("127.0.0.1", "::1"), after the DNS names.
    std::vector<std::string> ipAddresses = {};
};

// A key and its certificate, with the encodings the tests hand to the SDK.
struct Identity {
    KeyPtr key;
    CertificatePtr certificate;

    ByteString certificateDer() const;
    ByteString certificatePem() const;
    ByteString privateKeyPkcs8Pem() const;
    ByteString privateKeyDer() const;
};

// A fresh RSA-2048 key. Key generation is the slow part, so tests share keys where they can.
KeyPtr generateRsaKey();

// Self-signed when `issuer` is null, else signed by the issuer's key.
Identity makeIdentity(CertificateRequest const& request, Identity const* issuer = nullptr);
Identity makeIdentity(CertificateRequest const& request, KeyPtr key, Identity const* issuer = nullptr);

// A DER revocation list issued by `issuer`, revoking the given serial numbers, valid from an
// hour ago for `validDays` more days (negative: already expired).
ByteString makeCrl(Identity const& issuer, std::vector<long> const& revokedSerials, int validDays = 30);

ByteString bytes(std::string const& text);
std::string text(ByteString const& bytes);

}  // namespace xq::test
