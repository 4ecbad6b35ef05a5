/*
 * Converts between stored bytes and OpenSSL objects. Certificates and revocation lists share one
 * strict decoder that tries DER before PEM, while private keys go through their own path, PEM
 * first. The decoders leave the thread's OpenSSL error queue empty, because a failed first attempt
 * is normal here and its errors must not reach later calls.
 */
#include "connection/certificate_codec.hpp"

#include <climits>
#include <stdexcept>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

namespace xq::torvan::pki {
namespace {

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reads on from the BIO's current position, so after a PEM read it sees only what follows the
// block. It consumes what it checks.
bool onlyBlanks(BIO* rest) {
    char buffer[256];
    for (;;) {
        int const n = BIO_read(rest, buffer, sizeof buffer);
        if (n <= 0) return true;
        for (int i = 0; i < n; ++i) {
            char const c = buffer[i];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
        }
    }
}

// Decodes DER that consumes every byte, else one PEM block with nothing but blanks after it.
template <typename T, typename Free, typename Der, typename Pem>
std::unique_ptr<T, Free> decodeOne(xq::ByteString const& bytes, Der der, Pem pem) {
    // The upper bound keeps the length within the int that BIO_new_mem_buf takes.
    if (bytes.data == nullptr || bytes.length == 0 || bytes.length > static_cast<std::size_t>(INT_MAX)) return {};
    unsigned char const* cursor = bytes.data;
    std::unique_ptr<T, Free> decoded(der(nullptr, &cursor, static_cast<long>(bytes.length)));
    // The DER decoder moves the cursor past what it read, so equality with the end proves nothing
    // follows. A 900-byte certificate in a 901-byte input stops one byte short and is dropped.
    if (decoded && cursor == bytes.data + bytes.length) {
        ERR_clear_error();
        return decoded;
    }
    decoded.reset();
    BioPtr bio(BIO_new_mem_buf(bytes.data, static_cast<int>(bytes.length)));
    if (bio) decoded.reset(pem(bio.get(), nullptr, nullptr, nullptr));
    if (decoded && !onlyBlanks(bio.get())) decoded.reset();
    ERR_clear_error();
    return decoded;
}

}  // namespace

X509Ptr parseCertificate(xq::ByteString const& bytes) {
    X509Ptr certificate = decodeOne<X509, X509Free>(bytes, d2i_X509, PEM_read_bio_X509);
    if (!certificate) throw std::runtime_error("Invalid certificate; expected one DER or PEM certificate");
    return certificate;
}

// Encodes twice: the first pass only measures, the second writes. A null certificate counts as
// length 0 and throws.
xq::ByteString encodeCertificate(X509* certificate) {
    int const length = certificate != nullptr ? i2d_X509(certificate, nullptr) : 0;
    if (length <= 0) throw std::runtime_error("Cannot encode certificate");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    // i2d_X509 advances the pointer it is given, so it gets a separate cursor.
    unsigned char* cursor = der.data();
    if (i2d_X509(certificate, &cursor) != length) throw std::runtime_error("Cannot encode certificate");
    return xq::ByteString(der.data(), der.size());
}

X509CrlPtr parseCrl(xq::ByteString const& bytes) {
    return decodeOne<X509_CRL, X509CrlFree>(bytes, d2i_X509_CRL, PEM_read_bio_X509_CRL);
}

EvpPkeyPtr parsePrivateKey(xq::ByteString const& bytes) {
    if (bytes.data == nullptr || bytes.length == 0 || bytes.length > static_cast<std::size_t>(INT_MAX)) return {};
    BioPtr bio(BIO_new_mem_buf(bytes.data, static_cast<int>(bytes.length)));
    // A callback that supplies no password, so an encrypted key fails instead of prompting.
    auto const noPassword = [](char*, int, int, void*) -> int { return -1; };
    EvpPkeyPtr key;
    if (bio) key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassword, nullptr));
    // Not readable as PEM, so the same bytes are tried from the start as DER, with OpenSSL working
    // out the key type.
    if (!key) {
        unsigned char const* cursor = bytes.data;
        key.reset(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.length)));
    }
    ERR_clear_error();
    return key;
}

}  // namespace xq::torvan::pki
