/*
 * Builds keys, X.509 certificates and revocation lists with OpenSSL and encodes them as DER or
 * PEM. makeIdentity sets fields, key, names and extensions in an order that later steps depend on,
 * and signs last; passing another Identity as issuer chains the new certificate to it. makeCrl
 * uses an issuer's name and key in the same way. The encoders write through a memory BIO, and
 * failures caught by check() surface as std::runtime_error.
 */
#include "test_certificates.hpp"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

namespace xq::test {

namespace {

// OpenSSL reports failure as zero or a negative number, and some calls return a size on success:
// X509_sign gives 256 for an RSA-2048 key, which passes.
void check(int ok, char const* what) {
    if (ok <= 0) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

struct BioDeleter {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

template <typename Write>
ByteString writeToBytes(Write&& write, char const* what) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    check(bio != nullptr, "BIO_new");
    check(write(bio.get()), what);
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio.get(), &data);
    return ByteString(reinterpret_cast<unsigned char const*>(data), static_cast<std::size_t>(size));
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context supplies
// the certificates from which "hash" and "keyid" are worked out. X509_add_ext stores a copy, so
// the extension is freed here.
void addExtension(X509* certificate, X509* issuer, int nid, std::string const& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(certificate, extension, -1), "X509_add_ext");
    X509_EXTENSION_free(extension);
}

}  // namespace

KeyPtr generateRsaKey() {
    KeyPtr key(EVP_RSA_gen(2048));
    check(key != nullptr, "EVP_RSA_gen");
    return key;
}

Identity makeIdentity(CertificateRequest const& request, Identity const* issuer) {
    return makeIdentity(request, generateRsaKey(), issuer);
}

Identity makeIdentity(CertificateRequest const& request, KeyPtr key, Identity const* issuer) {
    CertificatePtr certificate(X509_new());
    check(certificate != nullptr, "X509_new");
    X509* const cert = certificate.get();
    // Versions count from zero: 2 means v3, the version that allows extensions.
    check(X509_set_version(cert, 2), "X509_set_version");
    // Revocation lists name certificates by serial number, and requests default to 1, so
    // certificates of one issuer need different numbers if only one is to be revoked.
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), request.serialNumber), "serial");
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "notBefore");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600) != nullptr, "notAfter");
    // Must come before the subject key identifier below, which is a hash of this public key.
    check(X509_set_pubkey(cert, key.get()), "X509_set_pubkey");

    X509_NAME* name = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<unsigned char const*>(request.commonName.c_str()), -1, -1, 0),
          "subject");
    // A self-signed certificate is its own signer, so its subject must be complete before it is
    // copied as the issuer name.
    X509* const signer = issuer ? issuer->certificate.get() : cert;
    check(X509_set_issuer_name(cert, X509_get_subject_name(signer)), "issuer");

    if (request.certificateAuthority) {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    } else {
        addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, signer, NID_key_usage,
                     "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment");
    }
    addExtension(cert, signer, NID_subject_key_identifier, "hash");
    // Copies the issuer's subject key identifier; "always" makes it an error if the issuer has
    // none.
    if (issuer != nullptr) addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");

    std::string alternativeNames;
    if (!request.applicationUri.empty()) alternativeNames = "URI:" + request.applicationUri;
    for (auto const& dns : request.dnsNames) {
        if (!alternativeNames.empty()) alternativeNames += ",";
        alternativeNames += "DNS:" + dns;
    }
    for (auto const& address : request.ipAddresses) {
        if (!alternativeNames.empty()) alternativeNames += ",";
        alternativeNames += "IP:" + address;
    }
    if (!alternativeNames.empty()) addExtension(cert, signer, NID_subject_alt_name, alternativeNames);

    if (request.withExtendedKeyUsage) {
        // Both flags give "serverAuth,clientAuth". With neither, codeSigning yields an extension
        // that is present but names neither role.
        std::string usages;
        if (request.serverAuth) usages = "serverAuth";
        if (request.clientAuth) usages += usages.empty() ? "clientAuth" : ",clientAuth";
        if (usages.empty()) usages = "codeSigning";
        addExtension(cert, signer, NID_ext_key_usage, usages);
    }

    // The signature covers everything set above, so nothing in the certificate may change
    // afterwards.
    EVP_PKEY* const signingKey = issuer ? issuer->key.get() : key.get();
    check(X509_sign(cert, signingKey, EVP_sha256()), "X509_sign");
    return Identity{std::move(key), std::move(certificate)};
}

ByteString Identity::certificateDer() const {
    return writeToBytes([&](BIO* bio) { return i2d_X509_bio(bio, certificate.get()); }, "i2d_X509_bio");
}

ByteString Identity::certificatePem() const {
    return writeToBytes([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }, "PEM_write_bio_X509");
}

ByteString Identity::privateKeyPkcs8Pem() const {
    return writeToBytes(
        [&](BIO* bio) { return PEM_write_bio_PKCS8PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); },
        "PEM_write_bio_PKCS8PrivateKey");
}

// Writes RSA's own key structure, without the PKCS#8 wrapper that the PEM form has.
ByteString Identity::privateKeyDer() const {
    return writeToBytes([&](BIO* bio) { return i2d_PrivateKey_bio(bio, key.get()); }, "i2d_PrivateKey_bio");
}

ByteString makeCrl(Identity const& issuer, std::vector<long> const& revokedSerials, int validDays) {
    X509_CRL* crl = X509_CRL_new();
    check(crl != nullptr, "X509_CRL_new");
    check(X509_CRL_set_version(crl, 1), "X509_CRL_set_version");
    check(X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.certificate.get())), "X509_CRL_set_issuer_name");
    // Keeps the start before the end for an expired list: with validDays -1 it runs from ten days
    // ago to one day ago. This holds down to -9.
    ASN1_TIME* lastUpdate = X509_gmtime_adj(nullptr, validDays < 0 ? -10L * 24 * 3600 : -3600);
    ASN1_TIME* nextUpdate = X509_gmtime_adj(nullptr, static_cast<long>(validDays) * 24 * 3600);
    check(X509_CRL_set1_lastUpdate(crl, lastUpdate), "lastUpdate");
    check(X509_CRL_set1_nextUpdate(crl, nextUpdate), "nextUpdate");
    for (long serial : revokedSerials) {
        X509_REVOKED* revoked = X509_REVOKED_new();
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set(number, serial);
        X509_REVOKED_set_serialNumber(revoked, number);
        X509_REVOKED_set_revocationDate(revoked, lastUpdate);
        ASN1_INTEGER_free(number);
        // The list takes ownership of the entry, while the serial number and date were copied into
        // it.
        check(X509_CRL_add0_revoked(crl, revoked), "X509_CRL_add0_revoked");
    }
    ASN1_TIME_free(lastUpdate);
    ASN1_TIME_free(nextUpdate);
    check(X509_CRL_sort(crl), "X509_CRL_sort");
    check(X509_CRL_sign(crl, issuer.key.get(), EVP_sha256()), "X509_CRL_sign");
    ByteString der = writeToBytes([&](BIO* bio) { return i2d_X509_CRL_bio(bio, crl); }, "i2d_X509_CRL_bio");
    X509_CRL_free(crl);
    return der;
}

ByteString bytes(std::string const& text) {
    return ByteString(reinterpret_cast<unsigned char const*>(text.data()), text.size());
}

// A null data pointer gives an empty string, whatever the length says.
std::string text(ByteString const& bytes) {
    return bytes.data ? std::string(reinterpret_cast<char const*>(bytes.data), bytes.length) : std::string();
}

}  // namespace xq::test
