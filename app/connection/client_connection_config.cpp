#include "connection/client_connection_config.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <open62541/client.h>
#include <open62541/client_config_default.h>

#include <xq/types/certificate_group.hpp>
#include <xq/types/key_value_map.hpp>
#include <xq/types/status_code_exception.hpp>
#include <xq/types/string_view.hpp>

#include "connection/certificate_codec.hpp"
#include "connection/certificate_material.hpp"
#include "connection/pki_file_name.hpp"
#include "connection/pki_store.hpp"
#include "connection/server_certificate_verification_guard.hpp"
#include "datatype/json_document.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {
namespace {

constexpr std::string_view kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
constexpr char const* kNonePolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
// DefaultApplicationGroup (ns=0;i=14156): the group whose folder is ApplCerts.
constexpr std::uint32_t kDefaultApplicationGroup = 14156;

bool startsWith(std::string const& text, std::string_view prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The short name the SDK knows a policy by, where the standard URI spells it differently;
// every other URI is passed on as it is (the SDK accepts full standard URIs).
std::string securityPolicyByName(std::string const& uri) {
    struct Renamed {
        std::string_view uriName;
        char const* shortName;
    };
    static constexpr std::array<Renamed, 3> kRenamed{{
        {"Aes128_Sha256_RsaOaep", "Aes128Sha256RsaOaep"},
        {"Aes256_Sha256_RsaPss", "Aes256Sha256RsaPss"},
        {"ECC_nistP256", "EccNistP256"},
    }};
    if (startsWith(uri, kPolicyPrefix)) {
        std::string_view const rest = std::string_view(uri).substr(kPolicyPrefix.size());
        for (auto const& renamed : kRenamed)
            if (rest == renamed.uriName) return renamed.shortName;
    }
    return uri;
}

// This build's stack has no elliptic-curve policies. Asked for by URI, the SDK would drop the
// policy next to "None" and the connection would run on something the user did not choose.
void refuseEllipticCurvePolicy(std::string const& uri) {
    static constexpr std::string_view kEcc = "http://opcfoundation.org/UA/SecurityPolicy#ECC_";
    if (startsWith(uri, kEcc))
        throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED,
                             "The security policy " + uri.substr(kPolicyPrefix.size()) +
                                 " is not supported by this build: elliptic-curve policies are not available.");
}

bool isNonePolicy(std::string const& uri) { return uri.empty() || uri == kNonePolicyUri; }

bool holdsPolicy(std::span<UA_SecurityPolicy const> policies, std::string const& uri) {
    for (UA_SecurityPolicy const& policy : policies) {
        std::string_view const held(reinterpret_cast<char const*>(policy.policyUri.data), policy.policyUri.length);
        if (held == uri) return true;
    }
    return false;
}

void setAuthPolicyByName(xq::ClientConfig& config, std::string const& uri, xq::ByteString const& certificate,
                         xq::ByteString const& key) {
    std::string const name = securityPolicyByName(uri);
    std::array<xq::StringView, 1> const names{xq::StringView(name)};
    config.setAuthSecurityPoliciesByName(names, certificate, key);
}

// A token policy's own security policy, else the endpoint's.
std::string tokenPolicyUri(xq::UserTokenPolicy const& policy, xq::EndpointDescription const& endpoint) {
    std::string uri = policy.securityPolicyUri.toStdString();
    return uri.empty() ? endpoint.securityPolicyUri.toStdString() : uri;
}

constexpr char const* kTokenNeedsCertificate =
    "This endpoint encrypts the sign-in with a security policy, and that needs an application certificate: "
    "create or select one in Settings under PKI and application identity, or choose one under Advanced.";

// This stack loads a secure policy only with a certificate and key of its own, also where it
// merely encrypts a user token with the server's key.
void configureAuthenticationPolicy(xq::ClientConfig& config, xq::EndpointDescription const* endpoint,
                                   std::string const& selectedUri, xq::UserTokenType tokenType,
                                   xq::ByteString const& certificate, xq::ByteString const& key) {
    bool const withoutKey = certificate.length == 0 || key.length == 0;
    if (!selectedUri.empty()) {
        if (withoutKey && !isNonePolicy(selectedUri)) throw std::runtime_error(kTokenNeedsCertificate);
        setAuthPolicyByName(config, selectedUri, certificate, key);
        if (!holdsPolicy(config.authSecurityPolicies(), selectedUri))
            throw std::runtime_error("Unsupported authentication security policy URI");
        return;
    }
    if (endpoint == nullptr) return;
    std::vector<std::string> candidates;
    for (auto const& policy : endpoint->userIdentityTokens.span()) {
        if (policy.tokenType != tokenType) continue;
        std::string uri = tokenPolicyUri(policy, *endpoint);
        if (holdsPolicy(config.authSecurityPolicies(), uri)) return;
        if (tokenType == xq::UserTokenType::UserName && holdsPolicy(config.securityPolicies(), uri)) return;
        candidates.push_back(std::move(uri));
    }
    for (auto const& uri : candidates) {
        try {
            setAuthPolicyByName(config, uri, certificate, key);
            if (holdsPolicy(config.authSecurityPolicies(), uri)) return;
        } catch (xq::StatusCodeException const&) {
        } catch (std::runtime_error const&) {}
    }
    bool const secureOffered =
        std::any_of(candidates.begin(), candidates.end(), [](std::string const& uri) { return !isNonePolicy(uri); });
    if (withoutKey && secureOffered) throw std::runtime_error(kTokenNeedsCertificate);
    throw std::runtime_error("No supported authentication security policy");
}

constexpr char const* kUnencryptedPassword =
    "The password would be sent unencrypted: this endpoint has no message security and its user name "
    "token policy names no security policy. Choose a secure endpoint, or allow unencrypted passwords "
    "for this connection.";

constexpr char const* kUnknownTokenPolicy =
    "The password could be sent unencrypted: this endpoint has no message security and its user token "
    "policies are not known. Get the server's endpoints first, choose a secure endpoint, or allow "
    "unencrypted passwords for this connection.";

constexpr char const* kUserKeyNotRsa =
    "The user certificate cannot sign in: its key is not an RSA key, and the security policies of this "
    "build sign the user identity with RSA only. Choose a user certificate with an RSA key.";
constexpr char const* kApplicationKeyNotRsa =
    "The application certificate cannot secure the connection: its key is not an RSA key, and the security "
    "policies of this build use RSA only. Create or select an application certificate with an RSA key.";

// The stack's RSA policies take whatever key they are given and crash on another kind when
// they first sign with it, so a key is checked before it reaches them.
void requireRsaKey(CertificateMaterial const& material, char const* sentence) {
    pki::EvpPkeyPtr const key = pki::parsePrivateKey(material.privateKey);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) throw std::runtime_error(sentence);
}

// A certificate or key file that is gone (its PKI folder removed or emptied while the program
// runs, a file moved away) is told as such, with where to choose another, instead of in the
// store's words about file kinds. Only a file that is not there at all is told so: any other
// fault of a file is the store's to name.
void requireApplicationFiles(ConnectionSecuritySettings const& settings) {
    namespace fs = std::filesystem;
    auto const missing = [](std::string const& path) {
        std::error_code ignored;
        return !path.empty() && fs::symlink_status(path, ignored).type() == fs::file_type::not_found;
    };
    // The self-certificate chosen in Settings lies in the PKI folder's own certificates; a
    // connection's own certificate files lie anywhere else.
    fs::path const certificate = fs::path(settings.applicationCertificatePath).lexically_normal();
    std::string const name = certificate.filename().string();
    bool const fromSettings =
        !settings.pkiFolderPath.empty() && isPlainPkiFileName(name) &&
        ownCertificatePath(settings.pkiFolderPath, name).lexically_normal() == certificate;
    char const* const remedy = fromSettings ? " Select or create a self-certificate in Settings, then connect again."
                                            : " Choose existing certificate files in the connection's security settings, "
                                              "then connect again.";
    if (missing(settings.applicationCertificatePath))
        throw std::runtime_error("The application certificate is missing: " + settings.applicationCertificatePath + "." + remedy);
    if (missing(settings.applicationPrivateKeyPath))
        throw std::runtime_error("The private key of the application certificate is missing: " +
                                 settings.applicationPrivateKeyPath + "." + remedy);
}

void throwBad(UA_StatusCode status, char const* sentence) {
    if (status != UA_STATUSCODE_GOOD) throw OperationError(status, sentence);
}

UA_ByteString borrow(xq::ByteString const& bytes) { return UA_ByteString{bytes.length, bytes.data}; }

// The stack's own setter for a certificate identity rebuilds the authentication policies in
// place and corrupts the heap when the list already holds more policies than it makes (as it
// does here without message security). The token is set here, and the policies that sign it
// are loaded with the user's certificate and key as a whole new list.
void setCertificateIdentity(xq::ClientConfig& config, CertificateMaterial const& user) {
    UA_X509IdentityToken* token = UA_X509IdentityToken_new();
    if (token == nullptr) throw OperationError(UA_STATUSCODE_BADOUTOFMEMORY, "The user certificate identity could not be set");
    UA_ByteString const certificate = borrow(user.certificate);
    if (UA_ByteString_copy(&certificate, &token->certificateData) != UA_STATUSCODE_GOOD) {
        UA_X509IdentityToken_delete(token);
        throw OperationError(UA_STATUSCODE_BADOUTOFMEMORY, "The user certificate identity could not be set");
    }
    UA_ExtensionObject& slot = config.nativeHandle()->userIdentityToken;
    UA_ExtensionObject_clear(&slot);
    UA_ExtensionObject_setValue(&slot, token, &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN]);

    std::array<xq::StringView, 2> const names{xq::StringView("None"), xq::StringView("AllSecure")};
    config.setAuthSecurityPoliciesByName(names, user.certificate, user.privateKey);
}

}  // namespace

char const* messageSecurityModeName(xq::MessageSecurityMode mode) {
    switch (static_cast<std::int32_t>(mode)) {
        case 1: return "None";
        case 2: return "Sign";
        case 3: return "SignAndEncrypt";
        default: return "Invalid";
    }
}

char const* userIdentityTypeName(xq::UserTokenType type) {
    switch (static_cast<std::int32_t>(type)) {
        case 0: return "anonymous";
        case 1: return "username";
        case 2: return "certificate";
        case 3: return "issuedToken";
        default: return "unsupported";
    }
}

bool usesWebTransport(std::string const& endpointUrl) {
    for (std::string_view prefix : {"opc.ws://", "opc.wss://", "opc.http://", "opc.https://"})
        if (startsWith(endpointUrl, prefix)) return true;
    return false;
}

void configureClientApplicationDescription(xq::ClientConfig& config, std::string const& clientDescriptionJson) {
    json::Document const document(clientDescriptionJson);
    json::Value const root = document.root();
    std::string name, locale, productUri, applicationUri;
    if (!document.valid() || !root.isObject() || !root.field("applicationName").string(name) ||
        !root.field("applicationNameLocale").string(locale) || !root.field("productUri").string(productUri) ||
        !root.field("applicationUri").string(applicationUri))
        throw std::runtime_error("Invalid client ApplicationDescription");
    auto& description = config.clientDescription();
    description.applicationName = xq::LocalizedText(xq::String(locale), xq::String(name));
    description.productUri = xq::String(productUri);
    description.applicationUri = xq::String(applicationUri);
    description.applicationType = xq::ApplicationType::Client;
}

void configureClientTrust(xq::ClientConfig& config, ConnectionSecuritySettings const& settings,
                          std::string const& endpointUrl, std::string const& advertisedUrl) {
    if (settings.trustMode == "pkiFolder") {
        PkiStore const store(settings.pkiFolderPath, true);
        store.validateTrustFiles();
        // The rule against server certificates without serverAuth is the guard's: this
        // stack's configuration has no field for it.
        std::string const root = store.root().string();
        config.certificateVerification(
            xq::CertificateGroup::filestore(xq::NodeId(0, kDefaultApplicationGroup), root, xq::KeyValueMap{}), nullptr);
        guardPkiVerifier(config.certificateVerification(), root, endpointUrl, advertisedUrl);
    } else if (settings.trustMode == "acceptAll") {
        config.certificateVerification(xq::CertificateGroup::acceptAll(), nullptr);
    } else {
        throw std::runtime_error("Unresolved server certificate trust mode");
    }
}

void configureClientSecurity(xq::ClientConfig& config, ConnectionSecuritySettings const& given,
                             std::string const& password, xq::EndpointDescription const* endpoint,
                             std::string const& endpointUrl, bool allowUnencryptedPassword) {
    ConnectionSecuritySettings settings = given;
    if (settings.trustMode == "pki") settings.trustMode = "pkiFolder";
    if (settings.applicationCertificateMode == "files") settings.applicationCertificateMode = "file";
    if (settings.messageSecurityMode == "Sign and encrypt") settings.messageSecurityMode = "SignAndEncrypt";

    auto const oneOf = [](std::string const& value, std::initializer_list<char const*> accepted) {
        for (char const* name : accepted)
            if (value == name) return true;
        return false;
    };
    if (!oneOf(settings.trustMode, {"inherit", "acceptAll", "pkiFolder"}) ||
        !oneOf(settings.applicationCertificateMode, {"none", "file", "selfSigned"}) ||
        !oneOf(settings.messageSecurityMode, {"None", "Sign", "SignAndEncrypt"}) ||
        !oneOf(settings.userIdentityType, {"anonymous", "username", "certificate"}))
        throw std::runtime_error("Unsupported connection security mode");
    if (settings.username.find('\0') != std::string::npos || password.find('\0') != std::string::npos)
        throw std::runtime_error("Invalid embedded NUL in credentials");

    // The connection goes to `endpointUrl`, the address the user gave; the endpoint may carry
    // the server's own name for it, which its certificate names.
    configureClientTrust(config, settings, endpointUrl, endpoint != nullptr ? endpoint->endpointUrl.toStdString() : "");

    auto const mode = settings.messageSecurityMode == "Sign"             ? xq::MessageSecurityMode::Sign
                      : settings.messageSecurityMode == "SignAndEncrypt" ? xq::MessageSecurityMode::SignAndEncrypt
                                                                         : xq::MessageSecurityMode::None;
    bool const webWithoutPolicy = settings.securityPolicyUri == kNonePolicyUri &&
                                  (startsWith(endpointUrl, "opc.http://") || startsWith(endpointUrl, "opc.https://"));
    bool const certificateRequired =
        settings.userIdentityType == "certificate" || (mode != xq::MessageSecurityMode::None && !webWithoutPolicy);

    CertificateMaterial application;
    bool const withCertificate = settings.applicationCertificateMode != "none";
    if (settings.applicationCertificateMode == "selfSigned")
        application = PkiStore(settings.pkiFolderPath, true).applicationIdentity();
    else if (settings.applicationCertificateMode == "file") {
        requireApplicationFiles(settings);
        application = PkiStore::loadIdentity(settings.applicationCertificatePath, settings.applicationPrivateKeyPath);
    }
    if (withCertificate) {
        if (application.applicationUri.empty())
            throw std::runtime_error("Application certificate must contain a URI subject alternative name");
        // The server compares the certificate's URI with the description's. (The record's
        // separate applicationUri field is, in this stack, a filter on the server's URI.)
        config.clientDescription().applicationUri = xq::String(application.applicationUri);
        if (mode != xq::MessageSecurityMode::None) requireRsaKey(application, kApplicationKeyNotRsa);
    } else if (certificateRequired) {
        throw std::runtime_error("The selected security settings require an application certificate");
    }

    refuseEllipticCurvePolicy(settings.securityPolicyUri);
    if (mode == xq::MessageSecurityMode::None) {
        // The channel is None either way (mode and policy are requested below). With a
        // certificate the secure policies are loaded beside it: this stack accepts a user
        // token policy only when the channel's list holds its security policy too, and a
        // None endpoint may ask for the user token to be encrypted with one of them.
        std::array<xq::StringView, 1> const none{xq::StringView("None")};
        std::array<xq::StringView, 2> const withSecure{xq::StringView("None"), xq::StringView("AllSecure")};
        if (withCertificate) {
            try {
                config.setSecurityPoliciesByName(withSecure, application.certificate, application.privateKey);
            } catch (xq::StatusCodeException const&) {
                config.setSecurityPoliciesByName(none, application.certificate, application.privateKey);
            }
        } else {
            config.setSecurityPoliciesByName(none, application.certificate, application.privateKey);
        }
        config.securityMode(mode);
        config.securityPolicyUri(
            xq::String(settings.securityPolicyUri.empty() ? std::string(kNonePolicyUri) : settings.securityPolicyUri));
    } else if (!settings.securityPolicyUri.empty()) {
        std::string const name = securityPolicyByName(settings.securityPolicyUri);
        std::array<xq::StringView, 2> const names{xq::StringView("None"), xq::StringView(name)};
        config.setSecurityPoliciesByName(names, application.certificate, application.privateKey);
        if (!holdsPolicy(config.securityPolicies(), settings.securityPolicyUri))
            throw std::runtime_error("Unsupported security policy URI");
        config.securityMode(mode);
        config.securityPolicyUri(xq::String(settings.securityPolicyUri));
    } else {
        std::array<xq::StringView, 2> const names{xq::StringView("None"), xq::StringView("AllSecure")};
        config.setSecurityPoliciesByName(names, application.certificate, application.privateKey);
        config.securityMode(mode);
    }

    // This stack looks the security policy of every user token up among the authentication
    // policies alone (anonymous tokens included; it does not fall back to the channel's), so
    // they start as the channel's set. Without message security a certificate also allows
    // the secure policies, with which a server may ask for the user token to be encrypted.
    try {
        if (mode == xq::MessageSecurityMode::None && withCertificate) {
            std::array<xq::StringView, 2> const names{xq::StringView("None"), xq::StringView("AllSecure")};
            config.setAuthSecurityPoliciesByName(names, application.certificate, application.privateKey);
        } else if (mode == xq::MessageSecurityMode::None || settings.securityPolicyUri.empty()) {
            std::array<xq::StringView, 2> const names{
                xq::StringView("None"), xq::StringView(mode == xq::MessageSecurityMode::None ? "None" : "AllSecure")};
            config.setAuthSecurityPoliciesByName(names, application.certificate, application.privateKey);
        } else {
            std::string const name = securityPolicyByName(settings.securityPolicyUri);
            std::array<xq::StringView, 2> const names{xq::StringView("None"), xq::StringView(name)};
            config.setAuthSecurityPoliciesByName(names, application.certificate, application.privateKey);
        }
    } catch (xq::StatusCodeException const&) {
        if (mode != xq::MessageSecurityMode::None) throw;
        std::array<xq::StringView, 1> const names{xq::StringView("None")};
        config.setAuthSecurityPoliciesByName(names, application.certificate, application.privateKey);
    }

    std::string selectedAuthUri;
    xq::UserTokenPolicy const* selectedPolicy = nullptr;
    if (endpoint != nullptr) {
        config.endpoint(*endpoint);
        if (!settings.userTokenPolicyId.empty()) {
            for (auto const& policy : endpoint->userIdentityTokens.span()) {
                if (policy.policyId.toStdString() != settings.userTokenPolicyId) continue;
                if (userIdentityTypeName(policy.tokenType) != settings.userIdentityType)
                    throw std::runtime_error("Selected user token policy does not match the user identity");
                selectedPolicy = &policy;
                break;
            }
            if (selectedPolicy == nullptr)
                throw std::runtime_error("Selected user token policy is no longer available");
        }
    }

    // A user name on an endpoint without message security is protected only by its token
    // policy's own security policy. Where that is None the password would travel in clear:
    // pick a token policy that encrypts, or refuse unless the user allowed it.
    if (settings.userIdentityType == "username" && !allowUnencryptedPassword && endpoint != nullptr &&
        endpoint->securityMode == xq::MessageSecurityMode::None) {
        if (selectedPolicy != nullptr) {
            if (isNonePolicy(tokenPolicyUri(*selectedPolicy, *endpoint)))
                throw std::runtime_error(kUnencryptedPassword);
        } else {
            xq::UserTokenPolicy const* encrypting = nullptr;
            bool anyInClear = false;
            for (auto const& policy : endpoint->userIdentityTokens.span()) {
                if (policy.tokenType != xq::UserTokenType::UserName) continue;
                bool const clear = isNonePolicy(tokenPolicyUri(policy, *endpoint));
                anyInClear = anyInClear || clear;
                if (!clear && encrypting == nullptr) encrypting = &policy;
            }
            if (encrypting == nullptr) throw std::runtime_error(kUnencryptedPassword);
            if (anyInClear) selectedPolicy = encrypting;
        }
    } else if (settings.userIdentityType == "username" && !allowUnencryptedPassword && endpoint == nullptr &&
               mode == xq::MessageSecurityMode::None) {
        // Left to choose, this stack takes a token policy without security policy and sends
        // the password in clear, whatever authentication policies it is given.
        throw std::runtime_error(kUnknownTokenPolicy);
    }

    if (selectedPolicy != nullptr) {
        selectedAuthUri = tokenPolicyUri(*selectedPolicy, *endpoint);
        config.userTokenPolicy(*selectedPolicy);
        if (!selectedPolicy->securityPolicyUri.toStdString().empty())
            config.authSecurityPolicyUri(selectedPolicy->securityPolicyUri);
    }
    refuseEllipticCurvePolicy(selectedAuthUri);

    if (settings.userIdentityType == "username") {
        configureAuthenticationPolicy(config, endpoint, selectedAuthUri, xq::UserTokenType::UserName,
                                      application.certificate, application.privateKey);
        throwBad(UA_ClientConfig_setAuthenticationUsername(config.nativeHandle(), settings.username.c_str(),
                                                           password.c_str()),
                 "The user name identity could not be set");
    } else if (settings.userIdentityType == "certificate") {
        CertificateMaterial user = application;
        if (!settings.userCertificatePath.empty() || !settings.userPrivateKeyPath.empty())
            user = PkiStore::loadIdentity(settings.userCertificatePath, settings.userPrivateKeyPath);
        if (user.certificate.length == 0 || user.privateKey.length == 0)
            throw std::runtime_error("Certificate authentication requires a certificate and private key");
        requireRsaKey(user, kUserKeyNotRsa);
        setCertificateIdentity(config, user);
        configureAuthenticationPolicy(config, endpoint, selectedAuthUri, xq::UserTokenType::Certificate,
                                      user.certificate, user.privateKey);
    }
}

void configureClientTransport(xq::Client&, std::string const& endpointUrl) {
    if (!usesWebTransport(endpointUrl)) return;
    std::string const scheme = endpointUrl.substr(0, endpointUrl.find("://"));
    throw OperationError(UA_STATUSCODE_BADNOTSUPPORTED,
                         "The " + scheme + " transport is not supported by this build: connect over opc.tcp.");
}

}  // namespace xq::torvan
