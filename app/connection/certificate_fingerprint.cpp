/*
 * Hashes the bytes in one OpenSSL call, then spells the digest as text.
 */
#include "connection/certificate_fingerprint.hpp"

#include <openssl/evp.h>

namespace xq::torvan::support {

std::string sha256Hex(xq::ByteString const& bytes) {
    if (bytes.data == nullptr || bytes.length == 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // OpenSSL returns 1 on success; the size check guarantees 32 bytes, hence 64 digits.
    if (EVP_Digest(bytes.data, bytes.length, digest, &size, EVP_sha256(), nullptr) != 1 || size != 32) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (unsigned int i = 0; i < size; ++i) {
        // High nibble first: 0xa3 gives "a3".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0f];
    }
    return text;
}

}  // namespace xq::torvan::support
