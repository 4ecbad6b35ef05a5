// PkiStore::createIdentity: a further self-signed application identity from the description
// the user filled in. Every member is checked before anything is generated, and the two files
// are published under the identity lock without ever replacing an existing file.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include "connection/certificate_codec.hpp"
#include "connection/pki_files.hpp"
#include "connection/pki_store.hpp"

namespace xq::torvan {

namespace fs = std::filesystem;
using namespace pki;

namespace {

constexpr std::size_t kMaxTextBytes = 2048;
constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxDnsNameLength = 253;
constexpr std::size_t kMaxAlternativeNames = 65;  // the URI and 64 host names or addresses
constexpr int kMaxValidityDays = 3650;

constexpr std::string_view kLettersAndDigits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isLetterOrDigit(char c) { return kLettersAndDigits.find(c) != std::string_view::npos; }

// A text member: a JSON string of at most 2048 bytes without control characters (bytes of
// 128 and above, as in UTF-8, pass). The library's own errors report a missing member or
// another JSON type.
std::string readDescriptionText(nlohmann::ordered_json const& description, char const* member, bool required) {
    std::string const text = description.at(member).get<std::string>();
    bool valid = text.size() <= kMaxTextBytes && (!required || !text.empty());
    for (unsigned char c : text) valid = valid && c >= 32 && c != 127;
    if (!valid) throw std::runtime_error(std::string("PKI: invalid ") + member);
    return text;
}

void checkName(std::string const& name) {
    bool valid = name.size() <= kMaxNameLength;
    bool hasLetterOrDigit = false;
    for (char c : name) {
        hasLetterOrDigit = hasLetterOrDigit || isLetterOrDigit(c);
        valid = valid && (isLetterOrDigit(c) || c == ' ' || c == '_' || c == '-');
    }
    if (!valid || !hasLetterOrDigit)
        throw std::runtime_error("PKI: name must contain letters, numbers, spaces, underscores or hyphens");
}

void checkApplicationUri(std::string const& uri) {
    if (uri.find(':') == std::string::npos || uri.find_first_of(" ,\t\r\n") != std::string::npos)
        throw std::runtime_error("PKI: enter an application URI without spaces or commas");
}

int readValidityDays(nlohmann::ordered_json const& description) {
    auto const& days = description.at("validityDays");
    // Only integer JSON numbers: 30.0, true or "365" are refused.
    bool const integral = days.is_number_integer();
    long long const value = !integral ? 0
                            : days.is_number_unsigned()
                                ? static_cast<long long>(std::min<std::uint64_t>(days.get<std::uint64_t>(), LLONG_MAX))
                                : days.get<long long>();
    if (!integral || value < 1 || value > kMaxValidityDays)
        throw std::runtime_error("PKI: validity must be 1\u20133650 days");
    return static_cast<int>(value);
}

// A list member the way the JSON library iterates it: array elements, object member values,
// nothing for null, and any other value as one entry.
std::vector<std::string> readList(nlohmann::ordered_json const& description, char const* member) {
    std::vector<std::string> entries;
    for (auto const& entry : description.at(member)) entries.push_back(entry.get<std::string>());
    return entries;
}

void checkDnsName(std::string const& name) {
    bool valid = !name.empty() && name.size() <= kMaxDnsNameLength;
    for (char c : name) valid = valid && (isLetterOrDigit(c) || c == '.' || c == '-');
    if (!valid) throw std::runtime_error("PKI: invalid DNS name");
}

void checkIpAddress(std::string const& address) {
    ASN1_OCTET_STRING* parsed = address.find('\0') == std::string::npos ? a2i_IPADDRESS(address.c_str()) : nullptr;
    ERR_clear_error();
    if (parsed == nullptr) throw std::runtime_error("PKI: invalid IP address");
    ASN1_OCTET_STRING_free(parsed);
}

}  // namespace

std::string PkiStore::createIdentity(std::string const& descriptionJson) const {
    ensureLayout();
    auto const description = nlohmann::ordered_json::parse(descriptionJson, nullptr, true, false);

    std::string const name = readDescriptionText(description, "name", true);
    std::string const commonName = readDescriptionText(description, "commonName", true);
    std::string const organization = readDescriptionText(description, "organization", false);
    std::string const applicationUri = readDescriptionText(description, "applicationUri", true);
    checkName(name);
    checkApplicationUri(applicationUri);
    int const validityDays = readValidityDays(description);

    std::vector<std::string> subject{"CN=" + commonName};
    if (!organization.empty()) subject.push_back("O=" + organization);
    std::vector<std::string> alternativeNames{"URI:" + applicationUri};
    for (std::string const& dns : readList(description, "dnsNames")) {
        checkDnsName(dns);
        alternativeNames.push_back("DNS:" + dns);
    }
    for (std::string const& address : readList(description, "ipAddresses")) {
        checkIpAddress(address);
        alternativeNames.push_back("IP:" + address);
    }
    if (alternativeNames.size() > kMaxAlternativeNames)
        throw std::runtime_error("PKI: too many host names or addresses");

    std::string stem = name;
    for (char& c : stem)
        if (c == ' ') c = '-';
    fs::path const group = root_ / kGroupFolder;
    fs::path const certificatePath = group / "own/certs" / (stem + ".der");
    fs::path const keyPath = group / "own/private" / (stem + "-key.pem");

    IdentityLock lock(root_);
    if (existsNoFollow(certificatePath) || existsNoFollow(keyPath))
        throw std::runtime_error("PKI: a certificate or private key with this name already exists");
    CertificateMaterial const generated = generateIdentity(subject, alternativeNames, validityDays);
    xq::ByteString const der = encodeCertificate(parseCertificate(generated.certificate).get());
    publishIdentity(*this, keyPath, generated.privateKey, certificatePath, der);
    restrictAccess(keyPath, AccessKind::KeyFile);
    return stem + ".der";
}

}  // namespace xq::torvan
