/*
 * Checks which purposes `certificateExtendedKeyUsage` reads from generated certificates and how it
 * refuses malformed input. A table drives `makeIdentity`, and each certificate is read in both DER
 * and PEM form. The refusal test damages a valid certificate at its end and expects an exception.
 */
#include <gtest/gtest.h>

#include <xq/types/extended_key_usage.hpp>
#include <xq/types/status_code_exception.hpp>

#include "test_certificates.hpp"

namespace xq::test {
namespace {

TEST(CertificateExtendedKeyUsage, ReportsThePurposesTheCertificateNames) {
    struct Case {
        char const* name;
        bool withExtension;
        bool serverAuth;
        bool clientAuth;
        std::uint32_t expected;
    };
    // Without the extension the result is `Unrestricted`, not an empty mask. With the extension
    // but neither flag, the certificate names code signing, so the two cases stay distinct.
    Case const cases[] = {
        {"server and client", true, true, true, ExtendedKeyUsage::ServerAuth | ExtendedKeyUsage::ClientAuth},
        {"server only", true, true, false, ExtendedKeyUsage::ServerAuth},
        {"client only", true, false, true, ExtendedKeyUsage::ClientAuth},
        {"neither (code signing)", true, false, false, ExtendedKeyUsage::CodeSigning},
        {"no extension: unrestricted", false, false, false, ExtendedKeyUsage::Unrestricted},
    };
    KeyPtr const sharedKey = generateRsaKey();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        KeyPtr key(sharedKey.get());
        // Both `sharedKey` and `key` release the same `EVP_PKEY`, so the second owner needs its
        // own reference. Without it the key would be freed twice.
        EVP_PKEY_up_ref(key.get());
        Identity const identity = makeIdentity(
            {.serverAuth = c.serverAuth, .clientAuth = c.clientAuth, .withExtendedKeyUsage = c.withExtension},
            std::move(key));
        EXPECT_EQ(certificateExtendedKeyUsage(identity.certificateDer()), c.expected);
        EXPECT_EQ(certificateExtendedKeyUsage(identity.certificatePem()), c.expected);
    }
}

TEST(CertificateExtendedKeyUsage, RefusesWhatIsNoCertificate) {
    Identity const identity = makeIdentity({});
    ByteString der = identity.certificateDer();
    ByteString truncated(der.data, der.length - 10);
    // A complete certificate followed by one extra byte must fail just like one that lacks its
    // last 10 bytes.
    ByteString trailing = bytes(text(der) + "x");
    for (ByteString const* given : {&truncated, &trailing}) {
        try {
            (void)certificateExtendedKeyUsage(*given);
            ADD_FAILURE() << "no exception";
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.code(), UA_STATUSCODE_BADCERTIFICATEINVALID);
            EXPECT_EQ(e.message(), "UA_CertificateUtils_getExtendedKeyUsage failed");
        }
    }
    EXPECT_THROW((void)certificateExtendedKeyUsage(ByteString{}), StatusCodeException);
    EXPECT_THROW((void)certificateExtendedKeyUsage(bytes("not a certificate")), StatusCodeException);
}

}  // namespace
}  // namespace xq::test
