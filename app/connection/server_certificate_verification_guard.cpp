#include "connection/server_certificate_verification_guard.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include <open62541/plugin/log.h>
#include <open62541/util.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "connection/certificate_codec.hpp"
#include "connection/pki_store.hpp"

namespace xq::torvan {

namespace {

// Owned by the guarded record through its context; only read after construction, so guarded
// records on several threads share nothing mutable.
struct GuardedVerifier {
    UA_CertificateVerification wrapped{};
    std::string pkiFolder;
    std::string host;  // without the brackets of an IPv6 literal; empty: no host check
    // The host of the endpoint description the connection uses, when the server advertised it
    // under another name than the one connected to; empty otherwise.
    std::string advertisedHost;
};

GuardedVerifier* guardOf(UA_CertificateVerification const* verification) {
    return verification != nullptr ? static_cast<GuardedVerifier*>(verification->context) : nullptr;
}

// A logger replaced in the configuration after guarding is the one the wrapped record uses.
void followLogger(UA_CertificateVerification const* verification, GuardedVerifier& guard) {
    guard.wrapped.logging = verification->logging;
}

bool namesHost(X509* certificate, std::string const& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ERR_clear_error();
    int result;
    if (address != nullptr) {
        result = X509_check_ip(certificate, ASN1_STRING_get0_data(address),
                               static_cast<std::size_t>(ASN1_STRING_length(address)), 0);
        ASN1_OCTET_STRING_free(address);
    } else {
        // Only DNS subject alternative names count, never the subject's common name.
        result = X509_check_host(certificate, host.data(), host.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    }
    ERR_clear_error();
    return result == 1;
}

UA_StatusCode hostAndUsageCheck(GuardedVerifier const& guard, UA_ByteString const* certificate) {
    if (certificate == nullptr || certificate->data == nullptr || certificate->length == 0 ||
        certificate->length > static_cast<std::size_t>(LONG_MAX))
        return UA_STATUSCODE_BADCERTIFICATEINVALID;
    // A peer may send its chain after its own certificate: the first one is the peer's.
    unsigned char const* cursor = certificate->data;
    pki::X509Ptr const decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate->length)));
    ERR_clear_error();
    if (!decoded) return UA_STATUSCODE_BADCERTIFICATEINVALID;
    if (!guard.host.empty() && !namesHost(decoded.get(), guard.host)) {
        // A server names itself in its certificate as it does in its endpoints: a certificate
        // that names the host the server advertised for the endpoint in use belongs to that
        // server, reached here by another name. It passes, and the log says so.
        if (guard.advertisedHost.empty() || !namesHost(decoded.get(), guard.advertisedHost))
            return UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID;
        UA_LOG_WARNING(guard.wrapped.logging, UA_LOGCATEGORY_SECURITYPOLICY,
                       "The server certificate names %s, the host the server advertises, not %s, the host connected to",
                       guard.advertisedHost.c_str(), guard.host.c_str());
    }
    // The stack of this build lets a server certificate through whose extended key usage does
    // not permit serverAuth; a connection to a PKI folder must not.
    std::uint32_t const usage = X509_get_extended_key_usage(decoded.get());
    ERR_clear_error();
    if ((usage & XKU_SSL_SERVER) == 0) return UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED;
    return UA_STATUSCODE_GOOD;
}

UA_StatusCode verifyWithHostCheck(UA_CertificateVerification const* verification, UA_ByteString const* certificate) {
    // Called by the stack from C: nothing may propagate.
    try {
        GuardedVerifier* guard = guardOf(verification);
        if (guard == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
        try {
            PkiStore(guard->pkiFolder, true).validateTrustFiles();
        } catch (std::exception const&) {
            // A trust file that cannot be used: the revocation state of the peer is unknown.
            return UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;
        }
        followLogger(verification, *guard);
        if (guard->wrapped.verifyCertificate == nullptr) return UA_STATUSCODE_BADNOTSUPPORTED;
        UA_StatusCode const status = guard->wrapped.verifyCertificate(&guard->wrapped, certificate);
        if (status != UA_STATUSCODE_GOOD) return status;
        return hostAndUsageCheck(*guard, certificate);
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
}

UA_StatusCode forwardVerifyApplicationUri(UA_CertificateVerification const* verification,
                                          UA_ByteString const* certificate, UA_String const* applicationUri) {
    GuardedVerifier* guard = guardOf(verification);
    if (guard == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    followLogger(verification, *guard);
    if (guard->wrapped.verifyApplicationURI == nullptr) return UA_STATUSCODE_BADNOTSUPPORTED;
    return guard->wrapped.verifyApplicationURI(&guard->wrapped, certificate, applicationUri);
}

void clearGuardedVerifier(UA_CertificateVerification* verification) {
    if (verification == nullptr) return;
    std::unique_ptr<GuardedVerifier> guard(guardOf(verification));
    if (guard && guard->wrapped.clear != nullptr) guard->wrapped.clear(&guard->wrapped);
    std::memset(static_cast<void*>(verification), 0, sizeof *verification);
}

// The host of an endpoint URL, without the brackets of an IPv6 literal.
std::string hostOf(std::string const& endpointUrl) {
    if (endpointUrl.find('\0') != std::string::npos) throw std::runtime_error("PKI: invalid endpoint URL");
    UA_String const url{endpointUrl.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(endpointUrl.data()))};
    UA_String hostName{};  // points into url
    UA_UInt16 port = 0;
    UA_String path{};
    if (UA_parseEndpointUrl(&url, &hostName, &port, &path) != UA_STATUSCODE_GOOD || hostName.length == 0)
        throw std::runtime_error("PKI: invalid endpoint URL");
    std::string host(reinterpret_cast<char const*>(hostName.data), hostName.length);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) throw std::runtime_error("PKI: invalid endpoint URL");
    return host;
}

}  // namespace

void guardPkiVerifier(UA_CertificateVerification& verification, std::string const& pkiFolder,
                      std::string const& endpointUrl, std::string const& advertisedUrl) {
    auto guard = std::make_unique<GuardedVerifier>();
    guard->pkiFolder = pkiFolder;
    if (!endpointUrl.empty()) {
        guard->host = hostOf(endpointUrl);
        // The server's own text: one that does not read as a URL names no host.
        std::string advertised;
        try {
            if (!advertisedUrl.empty()) advertised = hostOf(advertisedUrl);
        } catch (std::runtime_error const&) {
            advertised.clear();
        }
        if (advertised != guard->host) guard->advertisedHost = std::move(advertised);
    }
    guard->wrapped = verification;
    verification.context = guard.release();
    verification.verifyCertificate = &verifyWithHostCheck;
    verification.verifyApplicationURI = &forwardVerifyApplicationUri;
    // getExpirationDate and getSubjectName take no record: the wrapped ones serve unchanged.
    verification.clear = &clearGuardedVerifier;
}

}  // namespace xq::torvan
