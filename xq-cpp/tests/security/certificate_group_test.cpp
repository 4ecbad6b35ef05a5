/*
 * Checks that a CertificateGroup description, once applied to a stack verification record, gives
 * the expected verdict on real certificates. A suite-wide set of identities and revocation lists
 * is made once and fed either into in-memory trust lists or into files below a temporary folder.
 * Verification applies a group, calls the record's function pointers as the stack would, and
 * releases the record at the end. The file store tests also look at the disk, since refused
 * certificates are kept there and trust is granted by copying files.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <xq/types/certificate_group.hpp>
#include <xq/types/status_code_exception.hpp>

#include "recording_logger.hpp"
#include "test_certificates.hpp"

namespace xq::test {
namespace {

namespace fs = std::filesystem;

// A certificate verification record that the test owns.
struct Verification {
    // Zeroed, so clear stays null until a group has been applied; the destructor relies on that.
    UA_CertificateVerification record{};
    Verification() = default;
    // The group may be a temporary, as in several file store tests, so the filled record has to
    // work without it. The logger is only pointed to and must outlive the record.
    Verification(CertificateGroup const& group, UA_Logger const* logger = nullptr) { group.applyTo(record, logger); }
    ~Verification() {
        if (record.clear != nullptr) record.clear(&record);
    }
    // The stack's byte string is a view of the certificate's bytes, valid for the call and not to
    // be cleared.
    UA_StatusCode verify(ByteString const& certificate) const {
        UA_ByteString const bytes{certificate.length, certificate.data};
        return record.verifyCertificate(&record, &bytes);
    }
};

// Gives the lowercase fingerprint that the file store is expected to use as a file name. SHA-256
// yields 32 bytes, hence 64 characters; the zero padding keeps a byte such as 0x0a at two digits,
// "0a".
std::string sha256Hex(ByteString const& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data, bytes.length, digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating null.
    char buffer[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
        hex += buffer;
    }
    return hex;
}

class CertificateGroupTest : public ::testing::Test {
protected:
    // Key generation is the slow part: one set of certificates for the whole suite.
    struct Pki {
        // Peer and stranger are both self-signed and differ in name, serial number and key, so
        // only a trust list can tell them apart.
        Identity peer = makeIdentity({.commonName = "peer", .serialNumber = 10});
        Identity stranger = makeIdentity({.commonName = "stranger", .serialNumber = 11});
        // Has to be declared before the leaf and the revocation lists: members are initialised in
        // order, and those are signed with this identity.
        Identity ca = makeIdentity({.commonName = "test CA", .certificateAuthority = true, .serialNumber = 1});
        Identity leaf = makeIdentity({.commonName = "leaf", .serialNumber = 42}, &ca);
        // The 42 must match the leaf's serial number above, because a revocation list names
        // certificates by serial number only.
        ByteString crlRevokingLeaf = makeCrl(ca, {42});
        ByteString crlRevokingNothing = makeCrl(ca, {});
    };
    // The set lives behind a pointer so that it is made when the suite starts, not during static
    // initialisation. pki() may be called only between set-up and teardown, as it dereferences the
    // pointer unchecked.
    static void SetUpTestSuite() { pki_ = new Pki; }
    static void TearDownTestSuite() {
        delete pki_;
        pki_ = nullptr;
    }
    static Pki const& pki() { return *pki_; }

    // The file store keeps this group's files in the folder that PkiFolder::group() names.
    static NodeId defaultApplicationGroup() {
        return NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP};
    }

private:
    static Pki* pki_;
};

CertificateGroupTest::Pki* CertificateGroupTest::pki_ = nullptr;

// Neither certificate is listed anywhere, and the description carries neither a group id nor a
// trust list.
TEST_F(CertificateGroupTest, AcceptAllAcceptsEveryCertificate) {
    CertificateGroup const group = CertificateGroup::acceptAll();
    EXPECT_EQ(group.kind(), CertificateGroup::Kind::AcceptAll);
    EXPECT_TRUE(group.certificateGroupId().isNull());
    EXPECT_FALSE(group.trustList());
    Verification const verification(group);
    EXPECT_EQ(verification.verify(pki().peer.certificateDer()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(verification.verify(pki().stranger.certificateDer()), UA_STATUSCODE_GOOD);
}

TEST_F(CertificateGroupTest, MemoryStoreTrustsWhatItsListsSelect) {
    // Each case fills a trust list, verifies one certificate against it and names the exact
    // status, so that revoked and untrusted are not confused.
    struct Case {
        char const* name;
        std::function<void(TrustListDataType&)> fill;  // null: no trust list at all
        ByteString certificate;
        UA_StatusCode expected;
    };
    auto const& p = pki();
    Case const cases[] = {
        {"trusted self-signed peer",
         [&](TrustListDataType& l) { l.trustedCertificates.push_back(p.peer.certificateDer()); },
         p.peer.certificateDer(), UA_STATUSCODE_GOOD},
        {"trusted entry in PEM form",
         [&](TrustListDataType& l) { l.trustedCertificates.push_back(p.peer.certificatePem()); },
         p.peer.certificateDer(), UA_STATUSCODE_GOOD},
        {"a peer that is not listed",
         [&](TrustListDataType& l) { l.trustedCertificates.push_back(p.peer.certificateDer()); },
         p.stranger.certificateDer(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"no trust list", nullptr, p.peer.certificateDer(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"listed, but the mask leaves the list out",
         [&](TrustListDataType& l) {
             l.trustedCertificates.push_back(p.peer.certificateDer());
             // Replaces the full mask that the loop sets before calling fill. The peer is still in
             // the trusted list, but only the issuer certificates are declared as given, so it
             // must not count.
             l.specifiedLists = UA_TRUSTLISTMASKS_ISSUERCERTIFICATES;
         },
         p.peer.certificateDer(), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"leaf of a trusted CA", [&](TrustListDataType& l) { l.trustedCertificates.push_back(p.ca.certificateDer()); },
         p.leaf.certificateDer(), UA_STATUSCODE_GOOD},
        {"leaf revoked by a trusted CA",
         [&](TrustListDataType& l) {
             l.trustedCertificates.push_back(p.ca.certificateDer());
             // The revocation list is copied, so the suite's own stays available for later cases.
             // It names serial number 42, the leaf, which would otherwise pass as in the case
             // above.
             l.trustedCrls.push_back(ByteString(p.crlRevokingLeaf));
         },
         p.leaf.certificateDer(), UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"leaf of an issuer that is not trusted",
         [&](TrustListDataType& l) { l.issuerCertificates.push_back(p.ca.certificateDer()); }, p.leaf.certificateDer(),
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        {"trusted leaf revoked through the issuer's list",
         [&](TrustListDataType& l) {
             // The leaf is trusted directly and its CA is known merely as an issuer; the issuer's
             // revocation list must still override that trust.
             l.trustedCertificates.push_back(p.leaf.certificateDer());
             l.issuerCertificates.push_back(p.ca.certificateDer());
             l.issuerCrls.push_back(ByteString(p.crlRevokingLeaf));
         },
         p.leaf.certificateDer(), UA_STATUSCODE_BADCERTIFICATEREVOKED},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        optional<TrustListDataType> trustList;
        // An empty std::function tests false, so the "no trust list" case passes an empty optional
        // instead of an empty list.
        if (c.fill) {
            trustList.emplace();
            // Set before fill runs, so that a case can narrow the mask.
            trustList->specifiedLists = UA_TRUSTLISTMASKS_ALL;
            c.fill(*trustList);
        }
        CertificateGroup const group =
            CertificateGroup::memorystore(defaultApplicationGroup(), std::move(trustList), KeyValueMap{});
        // The caller's optional must end up empty, not merely holding a moved-from list. In the
        // case without a list it was empty to begin with.
        EXPECT_FALSE(trustList);  // taken over
        Verification const verification(group);
        EXPECT_EQ(verification.verify(c.certificate), c.expected)
            << StatusCode(verification.verify(c.certificate)).name();
    }
}

// Takes one record through memory store, memory store again, accept-all and back, while a copy of
// the description serves a second record.
TEST_F(CertificateGroupTest, ADescriptionAppliesAnyNumberOfTimes) {
    optional<TrustListDataType> trustList;
    trustList.emplace();
    trustList->specifiedLists = UA_TRUSTLISTMASKS_ALL;
    trustList->trustedCertificates.push_back(pki().peer.certificateDer());
    CertificateGroup const group = CertificateGroup::memorystore(defaultApplicationGroup(), std::move(trustList), {});

    Verification first(group);
    // Applying over a record that holds a verification releases it first (ASan would see
    // the leak otherwise).
    group.applyTo(first.record, nullptr);
    // A change of kind in between shows that nothing of the accept-all state survives: the
    // stranger must be refused again below.
    CertificateGroup::acceptAll().applyTo(first.record, nullptr);
    group.applyTo(first.record, nullptr);
    {
        // Both the copy and its record are gone at the end of this block, yet the first record
        // must go on working.
        CertificateGroup const copy = group;
        Verification const second(copy);
        EXPECT_EQ(second.verify(pki().peer.certificateDer()), UA_STATUSCODE_GOOD);
    }
    EXPECT_EQ(first.verify(pki().peer.certificateDer()), UA_STATUSCODE_GOOD);
    EXPECT_EQ(first.verify(pki().stranger.certificateDer()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    // Applying must not use up the description: its list still has the one entry after several
    // rounds.
    ASSERT_TRUE(group.trustList());
    EXPECT_EQ(group.trustList()->trustedCertificates.size, 1u);
}

// A PKI folder in the temporary directory, removed afterwards.
class PkiFolder {
public:
    // mkdtemp replaces the six X characters in place and creates the folder, so the string holds
    // the real path afterwards. Each object gets a folder of its own, and parallel runs do not
    // meet.
    PkiFolder() {
        std::string pattern = (fs::temp_directory_path() / "xq-pki-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
    }
    ~PkiFolder() {
        // The overload with an error code is used because a destructor must not throw; a folder
        // that cannot be removed is left behind.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    fs::path const& root() const { return root_; }
    // The folder that belongs to defaultApplicationGroup(); the other helpers work below it, not
    // below the root.
    fs::path group() const { return root_ / "ApplCerts"; }

    void createLayout() const {
        for (char const* folder : {"trusted/certs", "trusted/crl", "issuer/certs", "issuer/crl", "rejected/certs"})
            fs::create_directories(group() / folder);
    }
    // The path is relative to the group folder. Missing parent folders are created, and an
    // existing file is overwritten.
    void write(std::string const& relative, ByteString const& content) const {
        fs::path const path = group() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text(content);
    }
    // A missing folder gives an empty result, since the iterator then starts at its end instead of
    // throwing. The order of the entries is unspecified, so comparisons with more than one file
    // would need sorting.
    std::vector<fs::path> rejected() const {
        std::vector<fs::path> files;
        std::error_code ignored;
        for (auto const& entry : fs::directory_iterator(group() / "rejected" / "certs", ignored))
            files.push_back(entry.path());
        return files;
    }

private:
    fs::path root_;
};

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected bytes.
std::string readFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One record is kept throughout while the folder changes underneath it, so a verdict that changes
// must come from reading the files again.
TEST_F(CertificateGroupTest, FileStoreReadsTheGroupFolderOnEveryVerification) {
    PkiFolder const folder;
    folder.createLayout();
    auto record = std::make_shared<LogRecord>();
    Logger logger = recordingLogger(record);
    CertificateGroup const group = CertificateGroup::filestore(defaultApplicationGroup(), folder.root().string(), {});
    EXPECT_EQ(group.kind(), CertificateGroup::Kind::FileStore);
    EXPECT_EQ(group.storePath(), folder.root().string());
    Verification const verification(group, logger.nativeHandle());

    ByteString const stranger = pki().stranger.certificateDer();
    EXPECT_EQ(verification.verify(stranger), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    // The refused certificate waits in the rejected list under its fingerprint, once.
    EXPECT_EQ(verification.verify(stranger), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    // The expected name is the fingerprint of the DER bytes plus the extension, so refusing the
    // same certificate twice leads to the same file.
    fs::path const rejected = folder.group() / "rejected" / "certs" / (sha256Hex(stranger) + ".der");
    EXPECT_EQ(folder.rejected(), std::vector<fs::path>{rejected});
    EXPECT_EQ(readFile(rejected), text(stranger));

    // Trusting it is a file operation; the next verification sees it without re-applying.
    fs::copy_file(rejected, folder.group() / "trusted" / "certs" / rejected.filename());
    EXPECT_EQ(verification.verify(stranger), UA_STATUSCODE_GOOD);
    // Files that are no certificate are skipped, not fatal.
    folder.write("trusted/certs/README", bytes("not a certificate"));
    // A folder among the certificates must be passed over just like the text file.
    fs::create_directories(folder.group() / "trusted" / "certs" / "subfolder");
    EXPECT_EQ(verification.verify(stranger), UA_STATUSCODE_GOOD);
    // Something along the way must have reached the logger that was given to applyTo.
    EXPECT_FALSE(record->entries.empty());
}

TEST_F(CertificateGroupTest, FileStoreKeepsOnlyThePeerCertificateOfARejectedChain) {
    PkiFolder const folder;
    folder.createLayout();
    Verification const verification(CertificateGroup::filestore(defaultApplicationGroup(), folder.root().string(), {}));
    ByteString const leaf = pki().leaf.certificateDer();
    // A chain here is the DER certificates one after the other, the peer's own first and its
    // issuer behind it.
    ByteString const chain = bytes(text(leaf) + text(pki().ca.certificateDer()));
    EXPECT_NE(verification.verify(chain), UA_STATUSCODE_GOOD);
    // Named after the leaf alone; a hash of the whole chain would give a different file name.
    fs::path const rejected = folder.group() / "rejected" / "certs" / (sha256Hex(leaf) + ".der");
    EXPECT_EQ(folder.rejected(), std::vector<fs::path>{rejected});
    EXPECT_EQ(readFile(rejected), text(leaf));

    // Bytes that are no certificate leave nothing behind.
    EXPECT_NE(verification.verify(bytes("garbage")), UA_STATUSCODE_GOOD);
    // Still the one file from the chain above.
    EXPECT_EQ(folder.rejected().size(), 1u);
}

TEST_F(CertificateGroupTest, FileStoreAppliesRevocationListsOfBothFolders) {
    struct Case {
        char const* name;
        // Pairs of a path relative to the group folder and the content to write there.
        std::vector<std::pair<std::string, ByteString>> files;
        UA_StatusCode expected;
    };
    auto const& p = pki();
    Case const cases[] = {
        {"trusted CA in PEM", {{"trusted/certs/ca.pem", p.ca.certificatePem()}}, UA_STATUSCODE_GOOD},
        {"trusted CA with a list that revokes nothing",
         {{"trusted/certs/ca.der", p.ca.certificateDer()}, {"trusted/crl/ca.crl", p.crlRevokingNothing}},
         UA_STATUSCODE_GOOD},
        {"trusted CA revokes the leaf",
         {{"trusted/certs/ca.der", p.ca.certificateDer()}, {"trusted/crl/ca.crl", p.crlRevokingLeaf}},
         UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"issuer CA revokes the trusted leaf",
         {{"trusted/certs/leaf.der", p.leaf.certificateDer()},
          {"issuer/certs/ca.der", p.ca.certificateDer()},
          {"issuer/crl/ca.crl", p.crlRevokingLeaf}},
         UA_STATUSCODE_BADCERTIFICATEREVOKED},
        {"an issuer alone is not trust",
         {{"issuer/certs/ca.der", p.ca.certificateDer()}},
         UA_STATUSCODE_BADCERTIFICATEUNTRUSTED},
        // A list that cannot be read could hide a revocation: fail closed.
        {"damaged revocation list",
         {{"trusted/certs/ca.der", p.ca.certificateDer()}, {"trusted/crl/ca.crl", bytes("garbage")}},
         UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no certificate, revocation list or rejected file
        // carries over to the next.
        PkiFolder const folder;
        folder.createLayout();
        for (auto const& [path, content] : c.files) folder.write(path, content);
        Verification const verification(
            CertificateGroup::filestore(defaultApplicationGroup(), folder.root().string(), {}));
        EXPECT_EQ(verification.verify(p.leaf.certificateDer()), c.expected);
        // Any refusal files the leaf exactly once, whether it was untrusted, revoked or of unknown
        // revocation state; an accepted leaf is not filed.
        EXPECT_EQ(folder.rejected().size(), c.expected == UA_STATUSCODE_GOOD ? 0u : 1u);
    }
}

TEST_F(CertificateGroupTest, FileStoreUsesTheFolderOfItsCertificateGroup) {
    PkiFolder const folder;
    // Written by hand because PkiFolder::write works in the application group's folder. Only the
    // trusted certificates folder is made, so the store has to cope without the others.
    fs::create_directories(folder.root() / "UserTokenCerts" / "trusted" / "certs");
    std::ofstream(folder.root() / "UserTokenCerts" / "trusted" / "certs" / "peer.der", std::ios::binary)
        << text(pki().peer.certificateDer());
    Verification const userTokens(CertificateGroup::filestore(
        NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTUSERTOKENGROUP}, folder.root().string(), {}));
    EXPECT_EQ(userTokens.verify(pki().peer.certificateDer()), UA_STATUSCODE_GOOD);

    // The application group's folder does not exist: nothing is trusted and nothing created.
    Verification const application(CertificateGroup::filestore(defaultApplicationGroup(), folder.root().string(), {}));
    // Same root and same certificate as above, so the different verdict comes from the group id
    // alone.
    EXPECT_EQ(application.verify(pki().peer.certificateDer()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
    EXPECT_FALSE(fs::exists(folder.group()));
}

// Nothing is trusted in this folder, so the result for the matching URI shows that this check does
// not depend on trust.
TEST_F(CertificateGroupTest, FileStoreChecksTheApplicationUri) {
    PkiFolder const folder;
    folder.createLayout();
    Verification const verification(CertificateGroup::filestore(defaultApplicationGroup(), folder.root().string(), {}));
    ByteString const certificate = pki().peer.certificateDer();
    UA_ByteString const bytes{certificate.length, certificate.data};
    // The peer is made without naming a URI, so this has to equal the one makeIdentity puts in by
    // default.
    UA_String matching = UA_STRING(const_cast<char*>("urn:xq:test"));
    UA_String other = UA_STRING(const_cast<char*>("urn:somebody:else"));
    EXPECT_EQ(verification.record.verifyApplicationURI(&verification.record, &bytes, &matching), UA_STATUSCODE_GOOD);
    EXPECT_NE(verification.record.verifyApplicationURI(&verification.record, &bytes, &other), UA_STATUSCODE_GOOD);
}

TEST_F(CertificateGroupTest, FileStoreRefusesAnIncompleteDescription) {
    struct Case {
        char const* name;
        NodeId group;
        std::string path;
    };
    // Each case spoils one part: the first has a valid group and no path, the others a usable path
    // with an id that names no certificate group.
    Case const cases[] = {
        {"empty path", defaultApplicationGroup(), ""},
        {"not a certificate group", NodeId{0, UA_NS0ID_SERVER}, "/tmp"},
        {"null group", NodeId{}, "/tmp"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Outside the try block, because describing the store must succeed; the refusal is
        // expected only when the description is applied.
        CertificateGroup const group = CertificateGroup::filestore(c.group, c.path, {});
        // A bare record instead of Verification, whose constructor would throw and leave no record
        // to look at.
        UA_CertificateVerification record{};
        try {
            group.applyTo(record, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.code(), UA_STATUSCODE_BADINVALIDARGUMENT);
            EXPECT_EQ(e.message(), "UA_CertificateGroup_Filestore failed");
        }
        // A failed apply must leave the record without anything to release, so the test need not
        // clear it.
        EXPECT_EQ(record.clear, nullptr);
    }
}

}  // namespace
}  // namespace xq::test
