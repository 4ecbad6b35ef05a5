#include <xq/types/extended_key_usage.hpp>

#include <openssl/x509v3.h>

#include <xq/types/status_code_exception.hpp>

#include "types/openssl_objects.hpp"

namespace xq {

// Our bits are OpenSSL's XKU_* values; keep them in step.
static_assert(ExtendedKeyUsage::ServerAuth == XKU_SSL_SERVER);
static_assert(ExtendedKeyUsage::ClientAuth == XKU_SSL_CLIENT);
static_assert(ExtendedKeyUsage::EmailProtection == XKU_SMIME);
static_assert(ExtendedKeyUsage::CodeSigning == XKU_CODE_SIGN);
static_assert(ExtendedKeyUsage::ServerGatedCrypto == XKU_SGC);
static_assert(ExtendedKeyUsage::OcspSigning == XKU_OCSP_SIGN);
static_assert(ExtendedKeyUsage::TimeStamping == XKU_TIMESTAMP);
static_assert(ExtendedKeyUsage::Dvcs == XKU_DVCS);
static_assert(ExtendedKeyUsage::Any == XKU_ANYEKU);

std::uint32_t certificateExtendedKeyUsage(ByteString const& certificate) {
    detail::X509Ptr decoded = detail::decodeCertificate(certificate.data, certificate.length);
    // X509_get_extension_flags also parses the extensions; an invalid one marks the
    // certificate, and its usage bits then mean nothing.
    if (!decoded || (X509_get_extension_flags(decoded.get()) & EXFLAG_INVALID) != 0)
        throw StatusCodeException(UA_STATUSCODE_BADCERTIFICATEINVALID,
                                  "UA_CertificateUtils_getExtendedKeyUsage failed");
    // Without the extension OpenSSL reports UINT32_MAX: no restriction.
    return X509_get_extended_key_usage(decoded.get());
}

}  // namespace xq
