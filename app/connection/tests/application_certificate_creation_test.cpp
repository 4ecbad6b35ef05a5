// Creation of further self-signed application identities from the dialog's description.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <openssl/x509v3.h>

#include <nlohmann/json.hpp>

#include "connection/pki_store.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

nlohmann::ordered_json defaults() {
    return nlohmann::ordered_json::parse(R"({"name": "Torvan client", "commonName": "xq Torvan Client",
        "organization": "xq Automation GmbH", "applicationUri": "urn:xq-automation:xq-torvan:client",
        "validityDays": 365, "dnsNames": ["localhost"], "ipAddresses": ["127.0.0.1", "::1"]})");
}

// The subject alternative names as "URI:…", "DNS:…", "IP:<hex bytes>".
std::vector<std::string> alternativeNames(fs::path const& certificateFile) {
    pki::X509Ptr const certificate = pki::parseCertificate(pki::readPkiFile(certificateFile));
    auto* names =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate.get(), NID_subject_alt_name, nullptr, nullptr));
    std::vector<std::string> found;
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        GENERAL_NAME const* name = sk_GENERAL_NAME_value(names, i);
        ASN1_STRING const* value = name->d.ia5;
        std::string const data(reinterpret_cast<char const*>(ASN1_STRING_get0_data(value)),
                               static_cast<std::size_t>(ASN1_STRING_length(value)));
        if (name->type == GEN_URI) found.push_back("URI:" + data);
        if (name->type == GEN_DNS) found.push_back("DNS:" + data);
        if (name->type == GEN_IPADD) {
            std::string hex = "IP:";
            for (unsigned char c : data) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
            found.push_back(hex);
        }
    }
    GENERAL_NAMES_free(names);
    return found;
}

std::string joined(std::vector<std::string> const& texts) {
    std::string out;
    for (std::string const& text : texts) out += (out.empty() ? "" : ",") + text;
    return out;
}

// A disk with room for a key but not for its certificate: the default identity and a created
// one each fail with the write's failure and take their key back, so nothing is left half-made.
// Once there is room again the default identity is made, rather than reported for good as a
// pair whose certificate went missing, and the created one's name is free.
TEST(ApplicationCertificateCreation, ADiskWithRoomForTheKeyAloneLeavesNeitherFileAndTheNameFree) {
    PkiTempFolder temp;
    std::string const own = (temp / "ApplCerts/own").string();
    std::string const answer = onSmallDisk(temp.path(), "4k", [&](auto const& grow) {
        PkiStore const store(temp.path().string(), true);
        auto const files = [&] { return joined(names(own + "/certs")) + "|" + joined(names(own + "/private")); };
        std::string out;
        for (char const* attempt : {"default", "default again"})
            out += std::string(attempt) + ": " + runtimeErrorText([&] { store.applicationIdentity(); }) + "\n";
        out += "files: " + files() + "\n";
        out += "created: " + runtimeErrorText([&] { store.createIdentity(defaults().dump()); }) + "\n";
        out += "files: " + files() + "\n";
        if (!grow("1m")) return std::string("skip: remount failed");
        out += "with room: " + runtimeErrorText([&] { store.createIdentity(defaults().dump()); }) + "\n";
        out += "default with room: " + runtimeErrorText([&] { store.applicationIdentity(); }) + "\n";
        out += "files: " + files() + "\n";
        return out;
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no file system of our own here: " << answer;
    // The reason the system gave comes with the failure: the user sees what to mend.
    std::string const full = " (No space left on device)";
    EXPECT_EQ(answer, "default: PKI: cannot write file: " + own + "/certs/application.der" + full + "\n"
                      "default again: PKI: cannot write file: " + own + "/certs/application.der" + full + "\n"
                      "files: |\n"
                      "created: PKI: cannot write file: " + own + "/certs/Torvan-client.der" + full + "\n"
                      "files: |\n"
                      "with room: (no exception)\n"
                      "default with room: (no exception)\n"
                      "files: Torvan-client.der,application.der|Torvan-client-key.pem,application-key.pem\n");
}

TEST(ApplicationCertificateCreation, TheDialogDefaultsCreateOneIdentityThatIsNeverReplaced) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const certificate = temp / "ApplCerts/own/certs/Torvan-client.der";
    fs::path const key = temp / "ApplCerts/own/private/Torvan-client-key.pem";

    EXPECT_EQ(store.createIdentity(defaults().dump()), "Torvan-client.der");
    EXPECT_EQ(mode(key), 0600u);
    EXPECT_EQ(readText(key).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(alternativeNames(certificate),
              (std::vector<std::string>{"URI:urn:xq-automation:xq-torvan:client", "DNS:localhost", "IP:7f000001",
                                        "IP:00000000000000000000000000000001"}));
    PkiContents const contents = store.inspect();
    ASSERT_EQ(contents.own.size(), 1u);
    EXPECT_EQ(contents.own[0].subject, "O=xq Automation GmbH,CN=xq Torvan Client");  // CN encoded first
    EXPECT_EQ(contents.own[0].privateKeyFileName, "Torvan-client-key.pem");
    EXPECT_EQ(contents.own[0].applicationUri, "urn:xq-automation:xq-torvan:client");
    EXPECT_EQ(contents.own[0].error, "");

    std::string const certificateBytes = readText(certificate);
    std::string const keyBytes = readText(key);
    for (char const* name : {"Torvan client", "Torvan-client"}) {
        SCOPED_TRACE(name);
        auto description = defaults();
        description["name"] = name;
        EXPECT_EQ(runtimeErrorText([&] { store.createIdentity(description.dump()); }),
                  "PKI: a certificate or private key with this name already exists");
    }
    // Only the key left (a creation that died half-way): the name stays taken.
    fs::remove(certificate);
    EXPECT_EQ(runtimeErrorText([&] { store.createIdentity(defaults().dump()); }),
              "PKI: a certificate or private key with this name already exists");
    EXPECT_EQ(readText(key), keyBytes);
    EXPECT_FALSE(certificateBytes.empty());
}

TEST(ApplicationCertificateCreation, EdgesOfTheDescriptionThatAreAccepted) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);

    // Empty organisation, a single DNS name given as a plain string, no addresses, and the
    // default identity's own name: the next default identity call loads this pair.
    auto description = defaults();
    description["name"] = "application";
    description["organization"] = "";
    description["validityDays"] = 3650;
    description["dnsNames"] = "single.example";
    description["ipAddresses"] = nullptr;
    EXPECT_EQ(store.createIdentity(description.dump()), "application.der");
    fs::path const certificate = temp / "ApplCerts/own/certs/application.der";
    EXPECT_EQ(alternativeNames(certificate),
              (std::vector<std::string>{"URI:urn:xq-automation:xq-torvan:client", "DNS:single.example"}));
    EXPECT_EQ(store.inspect().own.at(0).subject, "CN=xq Torvan Client");
    EXPECT_EQ(store.applicationIdentity().certificate, pki::readPkiFile(certificate));

    // 64 host names and addresses beside the URI, one day of validity.
    description = defaults();
    description["name"] = "many_names 1";
    description["validityDays"] = 1;
    description["dnsNames"] = nlohmann::ordered_json::array();
    for (int i = 0; i < 63; ++i) description["dnsNames"].push_back("host" + std::to_string(i));
    description["ipAddresses"] = {"10.0.0.1"};
    EXPECT_EQ(store.createIdentity(description.dump()), "many_names-1.der");
    EXPECT_EQ(alternativeNames(temp / "ApplCerts/own/certs/many_names-1.der").size(), 65u);
}

TEST(ApplicationCertificateCreation, EveryMemberIsCheckedBeforeAnythingIsWritten) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    std::string const nameMessage = "PKI: name must contain letters, numbers, spaces, underscores or hyphens";
    std::string const uriMessage = "PKI: enter an application URI without spaces or commas";
    std::string const validityMessage = "PKI: validity must be 1\u20133650 days";
    nlohmann::ordered_json const tooMany = [] {
        nlohmann::ordered_json names = nlohmann::ordered_json::array();
        for (int i = 0; i < 64; ++i) names.push_back("host" + std::to_string(i));
        return names;
    }();
    struct Case {
        char const* member;
        nlohmann::ordered_json value;
        std::string message;
    };
    std::vector<Case> const cases{
        {"name", std::string(65, 'a'), nameMessage},
        {"name", "../x", nameMessage},
        {"name", "   ", nameMessage},
        {"name", "_-_", nameMessage},
        {"name", "", "PKI: invalid name"},
        {"commonName", "", "PKI: invalid commonName"},
        {"commonName", std::string(2049, 'a'), "PKI: invalid commonName"},
        {"organization", "tab\there", "PKI: invalid organization"},
        {"organization", "delete\x7f", "PKI: invalid organization"},
        {"applicationUri", "urn: spaced", uriMessage},
        {"applicationUri", "no-colon", uriMessage},
        {"applicationUri", "urn:a,b", uriMessage},
        {"validityDays", 0, validityMessage},
        {"validityDays", 3651, validityMessage},
        {"validityDays", -1, validityMessage},
        {"validityDays", 30.5, validityMessage},
        {"validityDays", 30.0, validityMessage},
        {"validityDays", "365", validityMessage},
        {"validityDays", true, validityMessage},
        {"dnsNames", {std::string(254, 'a')}, "PKI: invalid DNS name"},
        {"dnsNames", {""}, "PKI: invalid DNS name"},
        {"dnsNames", {"under_score"}, "PKI: invalid DNS name"},
        {"ipAddresses", {"300.1.1.1"}, "PKI: invalid IP address"},
        {"ipAddresses", {"localhost"}, "PKI: invalid IP address"},
        {"dnsNames", tooMany, "PKI: too many host names or addresses"},  // with the default's two addresses
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::string(c.member) + " = " + c.value.dump());
        auto description = defaults();
        description[c.member] = c.value;
        EXPECT_EQ(runtimeErrorText([&] { store.createIdentity(description.dump()); }), c.message);
    }

    // The JSON library's own errors for text that is not JSON, missing members and wrong types.
    auto missing = defaults();
    missing.erase("ipAddresses");
    EXPECT_THROW(store.createIdentity(missing.dump()), nlohmann::json::out_of_range);
    auto number = defaults();
    number["name"] = 5;
    EXPECT_THROW(store.createIdentity(number.dump()), nlohmann::json::type_error);
    auto listOfNumbers = defaults();
    listOfNumbers["dnsNames"] = {1};
    EXPECT_THROW(store.createIdentity(listOfNumbers.dump()), nlohmann::json::type_error);
    EXPECT_THROW(store.createIdentity("[]"), nlohmann::json::type_error);
    EXPECT_THROW(store.createIdentity("{"), nlohmann::json::parse_error);
    EXPECT_THROW(store.createIdentity("/* note */ " + defaults().dump()), nlohmann::json::parse_error);

    EXPECT_TRUE(fs::is_empty(temp / "ApplCerts/own/certs"));
    EXPECT_TRUE(fs::is_empty(temp / "ApplCerts/own/private"));
}

}  // namespace
}  // namespace xq::torvan
