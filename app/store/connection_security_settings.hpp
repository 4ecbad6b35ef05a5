// The security choices of one connection, as saved with its profile and sent by the
// connection form: message security, policy, user token policy, expected server
// certificate, trust mode, application certificate and user identity.
//
//     ConnectionSecuritySettings security;
//     if (!decodeConnectionSecurity(doc.root().field("security"), security)) return false;
//     std::ostringstream text;
//     writeConnectionSecurity(text, security);   // {"messageSecurityMode":"None",...}
//
// The written form is compact, in member order, all thirteen keys always present. It is also
// part of the binding that guards every stored password, so it must never change: a different
// order, spacing or escaping would make the passwords already stored unreadable.
//
// A plain value record; the functions are pure and thread-safe.
#pragma once

#include <ostream>
#include <string>

#include "datatype/json_value.hpp"

namespace xq::torvan {

struct ConnectionSecuritySettings {
    std::string messageSecurityMode = "None";  // None, Sign, SignAndEncrypt
    std::string securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    std::string userTokenPolicyId;
    std::string serverCertificateSha256;
    std::string trustMode = "inherit";  // inherit, acceptAll, pkiFolder
    std::string pkiFolderPath;
    std::string applicationCertificateMode = "none";  // none, file, selfSigned
    std::string applicationCertificatePath;
    std::string applicationPrivateKeyPath;
    std::string userIdentityType = "anonymous";  // anonymous, username, certificate
    std::string username;                        // the password never lives here, only in the password store
    std::string userCertificatePath;
    std::string userPrivateKeyPath;

    bool operator==(ConnectionSecuritySettings const&) const = default;
};

void writeConnectionSecurity(std::ostream& out, ConnectionSecuritySettings const& settings);

// The written form as a string.
std::string connectionSecurityJson(ConnectionSecuritySettings const& settings);

// True when value is an object whose present members are NUL-free strings and whose four
// enumerated members (after the legacy spellings "pki", "files" and "Sign and encrypt" are
// mapped) hold accepted values; absent members take their defaults, unknown keys are
// ignored. settings is replaced whole on true and untouched on false.
bool decodeConnectionSecurity(json::Value const& value, ConnectionSecuritySettings& settings);

}  // namespace xq::torvan
