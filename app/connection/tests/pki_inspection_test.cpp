// Listing, trusting and trust-file validation of the certificate store.

#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include "connection/certificate_fingerprint.hpp"
#include "connection/pki_store.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

// The certificate with its validity moved to the past, signed again with its own key.
std::string expiredCertificateDer(xq::test::Identity const& identity) {
    // `get()` only lends the pointer, so the edit happens in the caller's identity even though it
    // is passed as const. Afterwards that identity holds the expired certificate, while its key
    // stays the same and still matches.
    X509* certificate = identity.certificate.get();
    // Both offsets count in seconds from now, so the window runs from three days ago to one day
    // ago. The start stays before the end, which leaves expiry as the only thing wrong with the
    // dates.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3 * 24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), -24 * 3600);
    // The signature covers the validity dates, so the earlier one no longer fits once they have
    // moved.
    X509_sign(certificate, identity.key.get(), EVP_sha256());
    return text(identity.certificateDer());
}

// The dump is compared character by character, which also fixes the order of the keys and the
// absence of spaces. The folder path goes into the expected text unescaped, so it must hold
// nothing that JSON would escape.
TEST(PkiInspection, AnEmptyStoreListsEmptyArraysUnderItsAbsoluteRoot) {
    PkiTempFolder temp;
    PkiContents const contents = PkiStore(temp.path().string(), true).inspect();
    EXPECT_EQ(pkiContentsJson(contents).dump(),
              R"({"root":")" + temp.path().string() + R"(","trusted":[],"rejected":[],"own":[]})");
}

TEST(PkiInspection, ListsEveryEntrySortedWithItsDescriptionOrItsProblem) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const trusted = temp / "ApplCerts/trusted/certs";
    // The C++ literal stands for one backslash, `xq\Torvan Client`, which the listed subject must
    // show as two. O is given before CN so that the reversal can be seen.
    CertificateMaterial const named = quickIdentity({"O=xq Automation GmbH", "CN=xq\\Torvan Client"}, {"URI:urn:a"});
    xq::test::Identity const other = xq::test::makeIdentity({.commonName = "b, with comma"});
    writeText(trusted / "a.pem", text(named.certificate));  // PEM on disk
    writeText(trusted / "b.der", text(other.certificateDer()));
    // A folder among the certificates must appear as an entry with an error; it may neither be
    // skipped nor end the listing.
    fs::create_directories(trusted / "c");

    PkiContents const contents = store.inspect();
    ASSERT_EQ(contents.trusted.size(), 3u);
    PkiCertificate const& a = contents.trusted[0];
    EXPECT_EQ(a.fileName, "a.pem");
    EXPECT_EQ(a.subject, "CN=xq\\\\Torvan Client,O=xq Automation GmbH");  // RFC 2253: reversed, escaped
    // The certificate is self-signed, so both names are the same.
    EXPECT_EQ(a.issuer, a.subject);
    // The dates depend on when the test runs, so only their form is checked. `regex_match` has to
    // cover the whole string, so extra text before or after the time fails too.
    std::regex const timeForm(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)");
    EXPECT_TRUE(std::regex_match(a.validFrom, timeForm)) << a.validFrom;
    EXPECT_TRUE(std::regex_match(a.validTo, timeForm)) << a.validTo;
    // The fingerprint is taken over the DER encoding, not over the PEM bytes on disk, so a
    // certificate has the same one in either form.
    EXPECT_EQ(a.sha256, support::sha256Hex(pki::encodeCertificate(pki::parseCertificate(named.certificate).get())));
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.privateKeyFileName, "");
    EXPECT_EQ(contents.trusted[1].fileName, "b.der");
    EXPECT_EQ(contents.trusted[1].subject, "CN=b\\, with comma");
    EXPECT_EQ(contents.trusted[2].fileName, "c");
    EXPECT_EQ(contents.trusted[2].error, "PKI: expected a regular file: " + (trusted / "c").string());
    EXPECT_EQ(contents.trusted[2].subject, "");

    // `ordered_json` keeps the order of insertion, where plain `nlohmann::json` would sort the
    // keys, so this comparison checks the order of the members as well as their names.
    nlohmann::ordered_json const json = pkiCertificateJson(a);
    std::vector<std::string> keys;
    for (auto const& member : json.items()) keys.push_back(member.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"fileName", "subject", "issuer", "validFrom", "validTo", "sha256",
                                              "error", "privateKeyFileName", "applicationUri"}));
}

TEST(PkiInspection, OwnCertificatesAreMatchedWithTheirKeysAndChecked) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const certs = temp / "ApplCerts/own/certs";
    fs::path const keys = temp / "ApplCerts/own/private";

    CertificateMaterial const application = quickIdentity({"O=xq Automation GmbH", "CN=xq\\Torvan Client"},
                                                          {"DNS:localhost", "URI:urn:xq-automation:xq-torvan:client"});
    writeText(certs / "application.der", text(application.certificate));
    writeText(keys / "application-key.pem", text(application.privateKey));
    xq::test::Identity const keyless = xq::test::makeIdentity({.serialNumber = 2});
    writeText(certs / "keyless.der", text(keyless.certificateDer()));
    xq::test::Identity const uriless = xq::test::makeIdentity({.applicationUri = "", .serialNumber = 3});
    writeText(certs / "uriless.der", text(uriless.certificateDer()));
    writeText(keys / "uriless-key.pem", text(uriless.privateKeyPkcs8Pem()));
    xq::test::Identity const expired = xq::test::makeIdentity({.serialNumber = 4});
    // Changing the dates leaves the key alone, so the key file written next still belongs to this
    // certificate and expiry is the one problem left to report.
    writeText(certs / "expired.der", expiredCertificateDer(expired));
    writeText(keys / "expired-key.pem", text(expired.privateKeyPkcs8Pem()));
    // An unreadable key file must not disturb the matching of the others. It shows up in no row of
    // the expected list.
    writeText(keys / "not-a-key.pem", "junk");
    writeText(certs / "broken.der", "junk");

    PkiContents const contents = store.inspect();
    struct Expected {
        char const* fileName;
        char const* key;
        char const* uri;
        char const* error;
    };
    // A problem does not always blank the other fields. The expired certificate keeps its key and
    // URI, and the one without a URI keeps its key. The keyless one is made with the same default
    // URI as the expired one, yet its URI is reported as empty. Rows are in file name order, not
    // in the order the files were written.
    std::vector<Expected> const expected{
        {"application.der", "application-key.pem", "urn:xq-automation:xq-torvan:client", ""},
        {"broken.der", "", "", "Invalid certificate; expected one DER or PEM certificate"},
        {"expired.der", "expired-key.pem", "urn:xq:test", "Certificate is outside its validity period"},
        {"keyless.der", "", "", "No matching private key in own/private"},
        {"uriless.der", "uriless-key.pem", "", "Certificate has no application URI"},
    };
    // This has to be an ASSERT: the loop indexes `contents.own` by the expected rows and would
    // read past the end of a shorter list.
    ASSERT_EQ(contents.own.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].fileName);
        EXPECT_EQ(contents.own[i].fileName, expected[i].fileName);
        EXPECT_EQ(contents.own[i].privateKeyFileName, expected[i].key);
        EXPECT_EQ(contents.own[i].applicationUri, expected[i].uri);
        EXPECT_EQ(contents.own[i].error, expected[i].error);
    }
}

TEST(PkiInspection, KeyMatchingIsBoundedTo256FilesPerFolder) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const keys = temp / "ApplCerts/own/private";
    // These are k0 to k255, exactly the limit. Their content is no key, so the bound counts files
    // and not usable keys.
    for (int i = 0; i < 256; ++i) writeText(keys / ("k" + std::to_string(i)), "x");
    EXPECT_NO_THROW(store.inspect());
    fs::create_directories(keys / "folder");  // not a key file: still within the bound
    EXPECT_NO_THROW(store.inspect());
    // The 257th regular file makes the whole inspection fail; the list is not cut short.
    writeText(keys / "k256", "x");
    EXPECT_EQ(runtimeErrorText([&] { store.inspect(); }), "PKI: too many private-key files");
    // The key folder is emptied first, because its 257 files would otherwise raise the key error
    // before the certificate limit could be seen.
    fs::remove_all(keys);
    fs::create_directories(keys);

    fs::path const certs = temp / "ApplCerts/own/certs";
    for (int i = 0; i < 256; ++i) writeText(certs / ("c" + std::to_string(i)), "x");
    // None of these files holds a certificate, yet each one gets an entry and counts towards the
    // limit.
    EXPECT_EQ(store.inspect().own.size(), 256u);
    writeText(certs / "one-more", "x");
    EXPECT_EQ(runtimeErrorText([&] { store.inspect(); }), "PKI: too many application certificates");
}

TEST(PkiTrust, ARejectedCertificateIsTrustedInOneStepUnderItsFingerprint) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    xq::test::Identity const server = xq::test::makeIdentity({.serialNumber = 7});
    // Rejected as PEM under any name: the trusted copy is DER under the fingerprint.
    writeText(temp / "ApplCerts/rejected/certs/server.pem", text(server.certificatePem()));
    // A rejected file that cannot be parsed must not stop the search for the matching one.
    writeText(temp / "ApplCerts/rejected/certs/junk.der", "junk");
    std::string const fingerprint = support::sha256Hex(server.certificateDer());
    fs::path const target = temp / "ApplCerts/trusted/certs" / (fingerprint + ".der");

    std::string upper = fingerprint;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The fingerprint becomes a file name, so only the exact form is accepted: 64 lower-case hex
    // digits. The samples are upper case, 63 digits, 65 digits and a path.
    for (std::string const& bad : {upper, fingerprint.substr(1), fingerprint + "0", std::string("../x")})
        EXPECT_EQ(runtimeErrorText([&] { store.trustRejected(bad); }), "PKI: invalid SHA-256 fingerprint");

    store.trustRejected(fingerprint);
    EXPECT_EQ(readText(target), text(server.certificateDer()));
    // Trusting copies the certificate and leaves the rejected file where it was, so the rejected
    // list below still counts two entries.
    EXPECT_TRUE(fs::exists(temp / "ApplCerts/rejected/certs/server.pem"));
    PkiContents const contents = store.inspect();
    ASSERT_EQ(contents.trusted.size(), 1u);
    EXPECT_EQ(contents.trusted[0].sha256, fingerprint);
    EXPECT_EQ(contents.rejected.size(), 2u);

    // Trusting again writes nothing.
    struct stat before {};
    ::stat(target.c_str(), &before);
    store.trustRejected(fingerprint);
    struct stat after {};
    ::stat(target.c_str(), &after);
    // Replacing the target with a newly created file would normally change its inode number, so an
    // equal number shows that the same file is still there.
    EXPECT_EQ(after.st_ino, before.st_ino);

    // Another certificate under that name is never replaced.
    xq::test::Identity const impostor = xq::test::makeIdentity({.serialNumber = 8});
    fs::remove(target);
    writeText(target, text(impostor.certificateDer()));
    // `server.pem` is still among the rejected files, so the call finds its certificate and gets
    // as far as comparing it with the target. The comparison is by content, not by name.
    EXPECT_EQ(runtimeErrorText([&] { store.trustRejected(fingerprint); }),
              "PKI: existing certificate differs: " + target.string());
    EXPECT_EQ(readText(target), text(impostor.certificateDer()));

    // This fingerprint is well formed, but its certificate lies only in the trusted folder, so the
    // lookup among the rejected files finds nothing.
    EXPECT_EQ(runtimeErrorText([&] { store.trustRejected(support::sha256Hex(impostor.certificateDer())); }),
              "PKI: rejected certificate changed or disappeared; reload the list");
}

// Trusting on a full disk says why it failed, in the system's words, and leaves the store as
// it was: the certificate still rejected, nothing trusted, no staging folder behind.
TEST(PkiTrust, TrustingOnAFullDiskTellsTheReasonAndChangesNothing) {
    PkiTempFolder temp;
    xq::test::Identity const server = xq::test::makeIdentity({.serialNumber = 9});
    std::string const fingerprint = support::sha256Hex(server.certificateDer());
    std::string const answer = onSmallDisk(temp.path(), "4k", [&](auto const&) {
        PkiStore const store(temp.path().string(), true);
        // The rejected certificate fills the disk's one page.
        writeText(temp / "ApplCerts/rejected/certs/server.der", text(server.certificateDer()));
        std::string out = "trusted: " + runtimeErrorText([&] { store.trustRejected(fingerprint); }) + "\n";
        PkiContents const contents = store.inspect();
        out += "listing: " + std::to_string(contents.trusted.size()) + " trusted, " +
               std::to_string(contents.rejected.size()) + " rejected\n";
        for (auto const& entry : fs::directory_iterator(temp.path()))
            if (entry.path().filename().string().rfind(".pending-", 0) == 0)
                out += "left: " + entry.path().string() + "\n";
        return out;
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no file system of our own here: " << answer;
    EXPECT_EQ(answer, "trusted: PKI: cannot write file: " +
                          (temp / "ApplCerts/trusted/certs" / (fingerprint + ".der")).string() +
                          " (No space left on device)\nlisting: 0 trusted, 1 rejected\n");
}

TEST(PkiTrust, TrustFilesAreValidatedBeforeUse) {
    xq::test::Identity const root = xq::test::makeIdentity(
        {.commonName = "xq test root", .applicationUri = "", .certificateAuthority = true, .serialNumber = 10});
    xq::test::Identity const intermediate = xq::test::makeIdentity(
        {.commonName = "xq test intermediate", .applicationUri = "", .certificateAuthority = true, .serialNumber = 11},
        &root);
    // Unlike the other two, this one is not made as a certificate authority; it serves the case of
    // an issuer that may not sign revocation lists.
    xq::test::Identity const plain = xq::test::makeIdentity({.commonName = "xq test plain", .serialNumber = 12});
    std::string const pemCrl = [&] {
        xq::ByteString const der = xq::test::makeCrl(root, {5});
        pki::X509CrlPtr crl = pki::parseCrl(der);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509_CRL(bio, crl.get());
        char* data = nullptr;
        // `data` points into the buffer owned by the BIO, so the text is copied into the string
        // before `BIO_free`.
        long const length = BIO_get_mem_data(bio, &data);
        std::string pem(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return pem;
    }();

    // `failingFile` both selects the expected outcome and completes the message, so a failing case
    // needs a reason as well.
    struct Case {
        char const* name;
        std::vector<std::pair<std::string, std::string>> files;  // path below ApplCerts, content
        std::string failingFile;                                 // empty: valid
        std::string reason;
    };
    std::vector<Case> const cases{
        {"no files", {}, "", ""},
        {"current list of a trusted CA, DER",
         {{"trusted/certs/root.der", text(root.certificateDer())},
          {"trusted/crl/root.crl", text(xq::test::makeCrl(root, {5}))}},
         "",
         ""},
        {"current list of a trusted CA, PEM",
         {{"trusted/certs/root.pem", text(root.certificatePem())}, {"trusted/crl/root.crl", pemCrl}},
         "",
         ""},
        {"issuer only in issuer/certs",
         {{"trusted/certs/root.der", text(root.certificateDer())},
          {"issuer/certs/intermediate.der", text(intermediate.certificateDer())},
          {"issuer/crl/intermediate.crl", text(xq::test::makeCrl(intermediate, {}))}},
         "",
         ""},
        {"expired list",
         {{"trusted/certs/root.der", text(root.certificateDer())},
          {"trusted/crl/old.crl", text(xq::test::makeCrl(root, {5}, -1))}},
         "trusted/crl/old.crl",
         "invalid CRL validity period"},
        {"issuer without cRLSign",
         {{"trusted/certs/plain.der", text(plain.certificateDer())},
          {"trusted/crl/plain.crl", text(xq::test::makeCrl(plain, {}))}},
         "trusted/crl/plain.crl",
         "invalid CRL signature or missing issuer certificate"},
        {"issuer missing",
         {{"issuer/crl/intermediate.crl", text(xq::test::makeCrl(intermediate, {}))}},
         "issuer/crl/intermediate.crl",
         "invalid CRL signature or missing issuer certificate"},
        {"not a list", {{"trusted/crl/junk.crl", "junk"}}, "trusted/crl/junk.crl", "invalid CRL"},
        {"not a certificate",
         {{"issuer/certs/junk.der", "junk"}},
         "issuer/certs/junk.der",
         "Invalid certificate; expected one DER or PEM certificate"},
        {"empty file",
         {{"trusted/crl/empty.crl", ""}},
         "trusted/crl/empty.crl",
         "empty or oversized certificate/key file"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh folder. Otherwise the intermediate certificate from an earlier
        // case would still be there when "issuer missing" runs, and its list would find an issuer.
        PkiTempFolder temp;
        PkiStore const store(temp.path().string(), true);
        for (auto const& [path, content] : c.files) writeText(temp / "ApplCerts" / path, content);
        // For "expired list" the expected text is `PKI: invalid CRL validity period: ` followed by
        // the full path of `trusted/crl/old.crl` below ApplCerts.
        if (c.failingFile.empty())
            EXPECT_NO_THROW(store.validateTrustFiles());
        else
            EXPECT_EQ(runtimeErrorText([&] { store.validateTrustFiles(); }),
                      "PKI: " + c.reason + ": " + (temp / "ApplCerts" / c.failingFile).string());
    }
}

TEST(PkiFingerprint, IsTheSha256DigestInLowerCaseHex) {
    // Empty input gives empty text, not the digest that SHA-256 defines for zero bytes, so a
    // missing certificate does not get a fingerprint that looks real.
    EXPECT_EQ(support::sha256Hex(xq::ByteString()), "");
    // The 32 digest bytes become 64 digits, two for each byte, the same form `trustRejected`
    // demands.
    EXPECT_EQ(support::sha256Hex(bytes("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace xq::torvan
