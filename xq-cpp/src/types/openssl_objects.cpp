/*
 * Turns raw bytes into owned X509 and X509_CRL objects and back into DER, and hashes bytes to hex.
 * The certificate and CRL functions are thin instantiations of two templates: decode tries DER
 * first and falls back to PEM, while encode lets OpenSSL allocate the output and copies it into a
 * string. Failed decoding is reported as null, failed encoding or hashing as an empty string.
 */
#include "types/openssl_objects.hpp"

#include <climits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace xq::detail {

namespace {

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// OpenSSL queues an error for every failed attempt; a failed decode here is an answer, not
// an error another caller should find later.
struct ClearErrorsOnExit {
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

template <typename T, typename Deleter, typename DecodeDer, typename ReadPem>
std::unique_ptr<T, Deleter> decode(unsigned char const* data, std::size_t length, DecodeDer decodeDer,
                                   ReadPem readPem) {
    // Declared first so that it is destroyed last, after the BIO and any rejected object are gone.
    ClearErrorsOnExit clearErrors;
    if (data == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    unsigned char const* cursor = data;
    std::unique_ptr<T, Deleter> object(decodeDer(nullptr, &cursor, static_cast<long>(length)));
    // d2i moves the cursor just past what it parsed, so this accepts only input that is used up
    // completely. A 900-byte certificate with one byte after it stops at data + 900, not data +
    // 901, and goes on to the PEM attempt.
    if (object && cursor == data + length) return object;
    object.reset();
    if (length > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // The BIO reads straight from the caller's bytes without copying them, and its length
    // parameter is an int, hence the INT_MAX check above.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(data, static_cast<int>(length)));
    if (!bio) return nullptr;
    object.reset(readPem(bio.get(), nullptr, nullptr, nullptr));
    return object;
}

template <typename T, typename Encode>
std::string encode(T* object, Encode encodeDer) {
    // A null buffer makes i2d allocate the output itself; that memory belongs to us and must go
    // back through OPENSSL_free.
    unsigned char* buffer = nullptr;
    int const size = encodeDer(object, &buffer);
    if (size <= 0 || buffer == nullptr) return {};
    std::string der(reinterpret_cast<char const*>(buffer), static_cast<std::size_t>(size));
    OPENSSL_free(buffer);
    return der;
}

}  // namespace

X509Ptr decodeCertificate(unsigned char const* data, std::size_t length) {
    return decode<X509, X509Deleter>(data, length, &d2i_X509, &PEM_read_bio_X509);
}

X509CrlPtr decodeCrl(unsigned char const* data, std::size_t length) {
    return decode<X509_CRL, X509CrlDeleter>(data, length, &d2i_X509_CRL, &PEM_read_bio_X509_CRL);
}

std::string certificateDer(X509* certificate) { return encode(certificate, &i2d_X509); }

std::string crlDer(X509_CRL* crl) { return encode(crl, &i2d_X509_CRL); }

std::string sha256Hex(std::string const& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digestLength * 2);
    for (unsigned int i = 0; i < digestLength; ++i) {
        // High nibble first: the byte 0xA7 becomes "a7".
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0F]);
    }
    return hex;
}

}  // namespace xq::detail
