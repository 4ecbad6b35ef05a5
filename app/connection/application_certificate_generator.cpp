// Self-signed application certificates made with OpenSSL 3. The stack's own generator of this
// build refuses subjects such as "CN=xq\Torvan Client" (it splits on separators), drops IPv6
// addresses and writes PKCS #1 keys, so the store makes its identities here, with the
// extensions an OPC UA application instance certificate carries.
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "connection/certificate_codec.hpp"
#include "connection/pki_files.hpp"

namespace xq::torvan::pki {
namespace {

constexpr char const* kGenerationFailed = "PKI: could not generate application identity";

// Empties the thread's OpenSSL error queue before throwing, so that entries left by the failed
// call are not taken for the result of a later one on this thread.
[[noreturn]] void fail() {
    ERR_clear_error();
    throw std::runtime_error(kGenerationFailed);
}

// OpenSSL signals success in different ways (1, a positive number, a non-null pointer), so each
// caller passes the finished comparison, not the raw result.
void require(bool ok) {
    if (!ok) fail();
}

// Owners of this kind matter because fail() throws from the middle of a build: unwinding then
// frees whatever was made so far.
struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct NamesFree {
    void operator()(GENERAL_NAMES* names) const noexcept { GENERAL_NAMES_free(names); }
};
struct NameFree {
    void operator()(GENERAL_NAME* name) const noexcept { GENERAL_NAME_free(name); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* extension) const noexcept { X509_EXTENSION_free(extension); }
};
struct BignumFree {
    void operator()(BIGNUM* number) const noexcept { BN_free(number); }
};

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, valid only while the BIO lives.
// An empty buffer counts as a failure.
xq::ByteString bioBytes(BIO* bio) {
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) fail();
    return xq::ByteString(reinterpret_cast<unsigned char const*>(data), static_cast<std::size_t>(length));
}

// "KEY=value": the key up to the first "=", the value the rest, taken as UTF-8 unchanged (no
// separator or escape inside the value has any meaning here).
void addSubjectEntry(X509_NAME* name, std::string const& entry) {
    std::size_t const equals = entry.find('=');
    // Refuses an entry without "=", with an empty key ("=x") or with an empty value ("CN=").
    // "CN=a=b" passes as key "CN" and value "a=b".
    if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size()) fail();
    std::string const key = entry.substr(0, equals);
    std::string const value = entry.substr(equals + 1);
    if (value.size() > INT_MAX) fail();
    // The -1 and 0 append the entry as a separate name component, so the subject keeps the order
    // of the list. OpenSSL refuses unknown keys, malformed UTF-8 and values beyond its own limits,
    // such as 64 characters for CN.
    require(X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<unsigned char const*>(value.data()),
                                       static_cast<int>(value.size()), -1, 0) == 1);
}

// Picks the name type from a case-sensitive prefix and stores what follows it: "URI:urn:a:b"
// becomes a URI name holding "urn:a:b". An entry with another prefix fails.
std::unique_ptr<GENERAL_NAME, NameFree> alternativeName(std::string const& entry) {
    std::unique_ptr<GENERAL_NAME, NameFree> name(GENERAL_NAME_new());
    require(name != nullptr);
    auto const textEntry = [&](int type, std::size_t prefix) {
        std::string const value = entry.substr(prefix);
        if (value.empty() || value.size() > INT_MAX) fail();
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        require(text != nullptr);
        // Nothing owns the string yet, so it is freed by hand before fail() throws.
        if (ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
            ASN1_IA5STRING_free(text);
            fail();
        }
        // The set0 call passes ownership to the name; freeing the string after this would free it
        // twice.
        GENERAL_NAME_set0_value(name.get(), type, text);
    };
    if (entry.rfind("URI:", 0) == 0) {
        textEntry(GEN_URI, 4);
    } else if (entry.rfind("DNS:", 0) == 0) {
        textEntry(GEN_DNS, 4);
    } else if (entry.rfind("IP:", 0) == 0) {
        // Skips the three characters of "IP:" and gets the address in binary, 4 bytes for IPv4 or
        // 16 for IPv6; text that is no address gives null.
        ASN1_OCTET_STRING* address = a2i_IPADDRESS(entry.c_str() + 3);
        require(address != nullptr);
        GENERAL_NAME_set0_value(name.get(), GEN_IPADD, address);
    } else {
        fail();
    }
    return name;
}

// The value is in OpenSSL's extension configuration syntax. X509_add_ext stores a copy, so the
// local extension is still freed here.
void addExtension(X509* certificate, X509V3_CTX* context, int nid, char const* value) {
    std::unique_ptr<X509_EXTENSION, ExtensionFree> extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    require(extension != nullptr && X509_add_ext(certificate, extension.get(), -1) == 1);
}

}  // namespace

// Fills in the certificate, adds the extensions, signs it, and returns certificate and key as PEM.
// The steps depend on each other: the issuer needs the finished subject, the key identifiers need
// the public key, and the signature covers everything before it.
CertificateMaterial generateIdentity(std::vector<std::string> const& subject,
                                     std::vector<std::string> const& subjectAltNames, int validityDays, int keyBits) {
    if (validityDays < 1 || keyBits < 1024) fail();
    EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(keyBits)));
    X509Ptr certificate(X509_new());
    require(key != nullptr && certificate != nullptr);
    // Extensions are only allowed in version 3 certificates.
    require(X509_set_version(certificate.get(), X509_VERSION_3) == 1);

    // A random positive 127-bit serial number, as the standard's 20-octet limit allows.
    std::unique_ptr<BIGNUM, BignumFree> serial(BN_new());
    require(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1);
    require(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr);

    require(X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) != nullptr);
    // A null base time means the current time, so 365 gives an end 365 days from now.
    require(X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validityDays, 0, nullptr) != nullptr);

    // This pointer belongs to the certificate and must not be freed; entries added through it
    // change the subject in place.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    for (auto const& entry : subject) addSubjectEntry(name, entry);
    // Copies the name, so it has to follow the loop; entries added later would be missing from the
    // issuer.
    require(X509_set_issuer_name(certificate.get(), name) == 1);
    require(X509_set_pubkey(certificate.get(), key.get()) == 1);

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is passed as both issuer and subject because it is self-signed; the key
    // identifier extensions below read from it.
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    addExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), &context, NID_key_usage,
                 "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign");
    addExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth,clientAuth");
    addExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    // Takes the key identifier from the issuer, here the same certificate, so the subject key
    // identifier must already have been added.
    addExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");

    std::unique_ptr<GENERAL_NAMES, NamesFree> names(GENERAL_NAMES_new());
    require(names != nullptr);
    for (auto const& entry : subjectAltNames) {
        auto alternative = alternativeName(entry);
        require(sk_GENERAL_NAME_push(names.get(), alternative.get()) > 0);
        // The list stores the pointer without copying. Ownership is given up only after the push
        // succeeded, so a failed push still frees the name exactly once.
        alternative.release();
    }
    // An empty list gives a certificate without this extension, not one with an empty extension.
    if (!subjectAltNames.empty())
        require(X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1);

    // Must stay after the last change to the certificate, since the signature covers its contents.
    // X509_sign returns the signature's size, hence the test for a positive number.
    require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0);

    std::unique_ptr<BIO, BioFree> keyPem(BIO_new(BIO_s_mem()));
    std::unique_ptr<BIO, BioFree> certificatePem(BIO_new(BIO_s_mem()));
    require(keyPem != nullptr && certificatePem != nullptr);
    // PEM_write_bio_PrivateKey without a cipher writes an unencrypted PKCS #8 key.
    require(PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1);
    require(PEM_write_bio_X509(certificatePem.get(), certificate.get()) == 1);

    CertificateMaterial material;
    material.certificate = bioBytes(certificatePem.get());
    material.privateKey = bioBytes(keyPem.get());
    return material;
}

}  // namespace xq::torvan::pki
