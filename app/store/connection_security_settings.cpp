/*
 * Turns the settings record into its JSON text and back, with a single table of key names and
 * member pointers driving both directions. Writing walks the table in order. Reading fills a fresh
 * record from the same table, maps old spellings to current ones, checks the enumerated members,
 * and only then moves the record into the caller's. The order of those steps matters, since the
 * old spellings are not among the accepted values.
 */
#include "store/connection_security_settings.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <sstream>
#include <utility>

#include "datatype/json_quote.hpp"

namespace xq::torvan {
namespace {

using Member = std::string ConnectionSecuritySettings::*;

// The pointer to member lets one loop read or write any of the string fields, so writer and reader
// cannot disagree on a key's name.
struct Key {
    char const* name;
    Member member;
};

// The order here is the order of the written text, so moving, renaming or adding an entry changes
// that text for every record. The array size must match the number of entries: a missing one would
// be filled with a null name.
constexpr std::array<Key, 13> kKeys{{
    {"messageSecurityMode", &ConnectionSecuritySettings::messageSecurityMode},
    {"securityPolicyUri", &ConnectionSecuritySettings::securityPolicyUri},
    {"userTokenPolicyId", &ConnectionSecuritySettings::userTokenPolicyId},
    {"serverCertificateSha256", &ConnectionSecuritySettings::serverCertificateSha256},
    {"trustMode", &ConnectionSecuritySettings::trustMode},
    {"pkiFolderPath", &ConnectionSecuritySettings::pkiFolderPath},
    {"applicationCertificateMode", &ConnectionSecuritySettings::applicationCertificateMode},
    {"applicationCertificatePath", &ConnectionSecuritySettings::applicationCertificatePath},
    {"applicationPrivateKeyPath", &ConnectionSecuritySettings::applicationPrivateKeyPath},
    {"userIdentityType", &ConnectionSecuritySettings::userIdentityType},
    {"username", &ConnectionSecuritySettings::username},
    {"userCertificatePath", &ConnectionSecuritySettings::userCertificatePath},
    {"userPrivateKeyPath", &ConnectionSecuritySettings::userPrivateKeyPath},
}};

// Spellings written by earlier versions, each mapped only on an exact match.
struct LegacySpelling {
    Member member;
    char const* old;
    char const* current;
};

constexpr std::array<LegacySpelling, 3> kLegacySpellings{{
    {&ConnectionSecuritySettings::trustMode, "pki", "pkiFolder"},
    {&ConnectionSecuritySettings::applicationCertificateMode, "files", "file"},
    {&ConnectionSecuritySettings::messageSecurityMode, "Sign and encrypt", "SignAndEncrypt"},
}};

// An initializer_list only refers to its elements, so a row is usable only while the table that
// was written with it is in scope, as in decodeConnectionSecurity.
struct Enumerated {
    Member member;
    std::initializer_list<char const*> accepted;
};

bool accepted(std::string const& value, std::initializer_list<char const*> names) {
    return std::any_of(names.begin(), names.end(), [&](char const* name) { return value == name; });
}

}  // namespace

// Empty members are written as well, never skipped, so the set of keys does not depend on the
// values.
void writeConnectionSecurity(std::ostream& out, ConnectionSecuritySettings const& settings) {
    out << '{';
    bool first = true;
    for (Key const& key : kKeys) {
        if (!first) out << ',';
        first = false;
        out << '"' << key.name << "\":" << json::quote(settings.*key.member);
    }
    out << '}';
}

std::string connectionSecurityJson(ConnectionSecuritySettings const& settings) {
    std::ostringstream out;
    writeConnectionSecurity(out, settings);
    return out.str();
}

bool decodeConnectionSecurity(json::Value const& value, ConnectionSecuritySettings& settings) {
    if (!value.isObject()) return false;
    // Starts from the member defaults, so a key that is absent below keeps its default, such as
    // "inherit" for trustMode.
    ConnectionSecuritySettings decoded;
    bool refused = false;
    for (Key const& key : kKeys) {
        json::Value const member = value.field(key.name);
        if (!member.valid()) continue;
        std::string text;
        // A bad member is only noted here and the loop goes on; the refusal is returned after the
        // legacy pass, before settings is touched.
        if (!member.string(text) || text.find('\0') != std::string::npos) {
            refused = true;
            continue;
        }
        decoded.*key.member = std::move(text);
    }
    // Must run before the accepted values are checked. For example, "pki" becomes "pkiFolder" and
    // passes, while "PKI" matches no old spelling and is refused below.
    for (LegacySpelling const& legacy : kLegacySpellings) {
        if (decoded.*legacy.member == legacy.old) decoded.*legacy.member = legacy.current;
    }
    if (refused) return false;

    Enumerated const enumerated[] = {
        {&ConnectionSecuritySettings::trustMode, {"inherit", "acceptAll", "pkiFolder"}},
        {&ConnectionSecuritySettings::applicationCertificateMode, {"none", "file", "selfSigned"}},
        {&ConnectionSecuritySettings::messageSecurityMode, {"None", "Sign", "SignAndEncrypt"}},
        {&ConnectionSecuritySettings::userIdentityType, {"anonymous", "username", "certificate"}},
    };
    // Defaults are checked like supplied values, so a changed default must also be in its list, or
    // objects without that key would be refused. The other members, such as paths and the policy
    // URI, are not checked against a list.
    for (Enumerated const& e : enumerated) {
        if (!accepted(decoded.*e.member, e.accepted)) return false;
    }
    settings = std::move(decoded);
    return true;
}

}  // namespace xq::torvan
