// The certificate store's folder, files and default identity, on real folders.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/x509v3.h>

#include "connection/certificate_fingerprint.hpp"
#include "connection/pki_store.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

constexpr char const* kSevenFolders[] = {"own/certs",    "own/private", "trusted/certs", "trusted/crl",
                                         "issuer/certs", "issuer/crl",  "rejected/certs"};

// Every regular file below root, with its mode.
std::vector<std::pair<fs::path, unsigned>> filesBelow(fs::path const& root) {
    std::vector<std::pair<fs::path, unsigned>> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
            found.emplace_back(it->path(), info.st_mode & 0777u);
    }
    return found;
}

TEST(PkiStoreLayout, CreateModeMakesTheRootAndTheSevenFoldersPrivate) {
    PkiTempFolder temp;
    fs::path const root = temp / "nested/pki";
    PkiStore const store(root.string(), true);
    EXPECT_EQ(store.root(), root);
    EXPECT_EQ(mode(root), 0700u);
    EXPECT_EQ(mode(root / "ApplCerts"), 0700u);
    for (char const* folder : kSevenFolders) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(mode(root / "ApplCerts" / folder), 0700u);
        EXPECT_EQ(mode((root / "ApplCerts" / folder).parent_path()), 0700u);
    }
    // A private-key folder opened up by hand is closed again by the next layout step.
    ::chmod((root / "ApplCerts/own/private").c_str(), 0755);
    store.ensureLayout();
    EXPECT_EQ(mode(root / "ApplCerts/own/private"), 0700u);
    // Check mode accepts what create mode made.
    EXPECT_NO_THROW(PkiStore(root.string(), false));
}

TEST(PkiStoreLayout, LinksAndFilesInPlaceOfFoldersAreRefused) {
    PkiTempFolder temp;
    fs::create_directories(temp / "real");
    fs::create_symlink(temp / "real", temp / "linked");

    // A linked root: refused in both modes, and nothing is created through the link.
    EXPECT_EQ(runtimeErrorText([&] { PkiStore((temp / "linked").string(), true); }),
              "PKI: expected a directory (not a file or link): " + (temp / "linked").string());
    EXPECT_EQ(runtimeErrorText([&] { PkiStore((temp / "linked").string(), false); }),
              "PKI: missing or invalid PKI directory: " + (temp / "linked").string());
    EXPECT_TRUE(fs::is_empty(temp / "real"));

    // A linked parent of the root (a linked configuration folder) is fine.
    EXPECT_NO_THROW(PkiStore((temp / "linked/pki").string(), true));

    // A linked folder inside the layout is refused like any other non-folder.
    fs::path const other = temp / "other";
    PkiStore const store(other.string(), true);
    fs::remove(other / "ApplCerts/rejected/certs");
    fs::create_symlink(temp / "real", other / "ApplCerts/rejected/certs");
    EXPECT_EQ(runtimeErrorText([&] { store.ensureLayout(); }),
              "PKI: expected a directory (not a file or link): " + (other / "ApplCerts/rejected/certs").string());

    fs::path const third = temp / "third";
    fs::create_directories(third / "ApplCerts");
    writeText(third / "ApplCerts/trusted", "not a folder");
    EXPECT_EQ(runtimeErrorText([&] { PkiStore(third.string(), true); }),
              "PKI: expected a directory (not a file or link): " + (third / "ApplCerts/trusted").string());
}

TEST(PkiStoreLayout, CheckModeNamesTheMissingFolderAndCreatesNothing) {
    PkiTempFolder temp;
    fs::path const root = temp / "pki";
    PkiStore(root.string(), true);
    fs::remove(root / "ApplCerts/issuer/crl");
    EXPECT_EQ(runtimeErrorText([&] { PkiStore(root.string(), false); }),
              "PKI: missing or invalid PKI directory: " + (root / "ApplCerts/issuer/crl").string());
    EXPECT_FALSE(fs::exists(root / "ApplCerts/issuer/crl"));

    fs::remove_all(root / "ApplCerts/issuer");
    EXPECT_EQ(runtimeErrorText([&] { PkiStore(root.string(), false); }),
              "PKI: missing or invalid PKI directory: " + (root / "ApplCerts/issuer/certs").string());
    EXPECT_FALSE(fs::exists(root / "ApplCerts/issuer"));

    EXPECT_EQ(runtimeErrorText([&] { PkiStore((temp / "absent").string(), false); }),
              "PKI: missing or invalid PKI directory: " + (temp / "absent").string());
    EXPECT_FALSE(fs::exists(temp / "absent"));
}

TEST(PkiStoreLayout, FolderPathsResolveAgainstTheConfigurationAndTheCurrentFolder) {
    PkiTempFolder temp;
    ::setenv("XQ_TORVAN_CONFIG_DIR", temp.path().c_str(), 1);
    EXPECT_EQ(PkiStore::defaultRoot(), (temp / "pki").string());
    EXPECT_EQ(PkiStore("", true).root(), temp / "pki");
    ::unsetenv("XQ_TORVAN_CONFIG_DIR");

    fs::path const before = fs::current_path();
    fs::current_path(temp.path());
    fs::path const relativeRoot = PkiStore("relative", true).root();
    fs::current_path(before);
    EXPECT_EQ(relativeRoot, temp / "relative");

    EXPECT_EQ(runtimeErrorText([&] { PkiStore(std::string("a\0b", 3), true); }), "PKI: invalid folder path");
}

TEST(PkiStoreFiles, ReadingRefusesWhatIsNotOneSmallRegularFile) {
    PkiTempFolder temp;
    writeText(temp / "empty", "");
    writeText(temp / "big", std::string(4 * 1024 * 1024 + 1, 'x'));
    writeText(temp / "largest", std::string(4 * 1024 * 1024, 'x'));
    fs::create_symlink(temp / "largest", temp / "link");
    fs::create_directories(temp / "folder");
    struct Case {
        char const* name;
        char const* message;
    };
    for (Case const c :
         {Case{"empty", "empty or oversized certificate/key file"},
          Case{"big", "empty or oversized certificate/key file"}, Case{"link", "expected a regular file"},
          Case{"folder", "expected a regular file"}, Case{"missing", "expected a regular file"}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runtimeErrorText([&] { pki::readPkiFile(temp / c.name); }),
                  std::string("PKI: ") + c.message + ": " + (temp / c.name).string());
    }
    EXPECT_EQ(pki::readPkiFile(temp / "largest").length, 4u * 1024 * 1024);
}

TEST(PkiStoreFiles, ACertificateIsOneDerOrOnePemBlock) {
    xq::test::Identity const one = xq::test::makeIdentity({.serialNumber = 1});
    std::string const der = text(one.certificateDer());
    std::string const pem = text(one.certificatePem());
    std::string const invalid = "Invalid certificate; expected one DER or PEM certificate";
    struct Case {
        char const* name;
        std::string input;
        bool accepted;
    };
    for (Case const& c :
         {Case{"der", der, true}, Case{"pem", pem, true}, Case{"pem with blank lines", pem + "\r\n\n \t", true},
          Case{"der with a byte after it", der + "x", false}, Case{"two pem blocks", pem + pem, false},
          Case{"pem with text after it", pem + "comment\n", false}, Case{"garbage", "garbage", false}}) {
        SCOPED_TRACE(c.name);
        if (c.accepted)
            EXPECT_EQ(text(pki::encodeCertificate(pki::parseCertificate(bytes(c.input)).get())), der);
        else
            EXPECT_EQ(runtimeErrorText([&] { pki::parseCertificate(bytes(c.input)); }), invalid);
    }
}

TEST(PkiStoreFiles, PublishingNeverReplacesAFileAndLeavesNoStagingFolder) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const target = temp / "ApplCerts/trusted/certs/a.der";
    pki::publishFile(store, target, bytes("first"));
    EXPECT_EQ(readText(target), "first");
    EXPECT_EQ(mode(target), 0600u);

    EXPECT_EQ(runtimeErrorText([&] { pki::publishFile(store, target, bytes("second")); }),
              "PKI: cannot publish file (existing files are preserved): " + target.string() + " (File exists)");
    EXPECT_EQ(readText(target), "first");
    EXPECT_EQ(names(temp.path()), (std::vector<std::string>{"ApplCerts"}));
}

TEST(PkiStoreIdentity, LoadingChecksThatKeyAndCertificateBelongTogether) {
    PkiTempFolder temp;
    xq::test::Identity const first = xq::test::makeIdentity({.applicationUri = "urn:first", .serialNumber = 1});
    xq::test::Identity const second = xq::test::makeIdentity({.applicationUri = "", .serialNumber = 2});
    writeText(temp / "first.pem", text(first.certificatePem()));
    writeText(temp / "first-key.pem", text(first.privateKeyPkcs8Pem()));
    writeText(temp / "second.der", text(second.certificateDer()));
    writeText(temp / "second-key.der", text(second.privateKeyDer()));

    CertificateMaterial const loaded =
        PkiStore::loadIdentity((temp / "first.pem").string(), (temp / "first-key.pem").string());
    EXPECT_EQ(loaded.certificate, first.certificateDer());  // PEM on disk, DER in memory
    EXPECT_EQ(text(loaded.privateKey), text(first.privateKeyPkcs8Pem()));
    EXPECT_EQ(loaded.applicationUri, "urn:first");

    CertificateMaterial const withoutUri =
        PkiStore::loadIdentity((temp / "second.der").string(), (temp / "second-key.der").string());
    EXPECT_EQ(withoutUri.applicationUri, "");

    EXPECT_EQ(runtimeErrorText(
                  [&] { PkiStore::loadIdentity((temp / "first.pem").string(), (temp / "second-key.der").string()); }),
              "PKI: application certificate and private key do not match or are invalid");
}

TEST(PkiStoreIdentity, TheDefaultIdentityIsGeneratedOnceAndLoadedAfterwards) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    fs::path const certificatePath = temp / "ApplCerts/own/certs/application.der";
    fs::path const keyPath = temp / "ApplCerts/own/private/application-key.pem";

    CertificateMaterial const first = store.applicationIdentity();
    EXPECT_EQ(first.applicationUri, "urn:xq-automation:xq-torvan:client");
    EXPECT_EQ(text(first.certificate), readText(certificatePath));
    EXPECT_EQ(text(first.privateKey), readText(keyPath));
    EXPECT_EQ(readText(keyPath).rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);  // unencrypted PKCS #8
    EXPECT_EQ(mode(keyPath), 0600u);

    pki::X509Ptr const certificate = pki::parseCertificate(first.certificate);
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(
        ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())),
        1);
    EXPECT_EQ(days, 365);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(X509_check_host(certificate.get(), "localhost", 9, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr), 1);

    // Later calls load the same files and write nothing.
    struct stat before {};
    ::stat(certificatePath.c_str(), &before);
    ::chmod(keyPath.c_str(), 0644);
    CertificateMaterial const second = store.applicationIdentity();
    EXPECT_EQ(second.certificate, first.certificate);
    struct stat after {};
    ::stat(certificatePath.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(mode(keyPath), 0600u);  // opened-up key closed again

    // One file of the pair gone: every call fails and the other file stays.
    std::string const key = readText(keyPath);
    fs::remove(certificatePath);
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(runtimeErrorText([&] { store.applicationIdentity(); }),
                  "PKI: incomplete application identity; restore the missing certificate/key: " + temp.path().string());
    EXPECT_EQ(readText(keyPath), key);
    EXPECT_FALSE(fs::exists(certificatePath));
}

// Remounts `folder` read-only in the caller's own mount namespace (withOwnMounts); keeps the
// flags the disk already has, which a namespace of its own may not drop.
std::string readOnly(fs::path const& folder) {
    struct statvfs disk {};
    if (::statvfs(folder.c_str(), &disk) != 0) return std::string("skip: statvfs: ") + std::strerror(errno);
    unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY;
    if (disk.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (disk.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (disk.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (disk.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (disk.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (disk.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, flags, nullptr) != 0) {
        return std::string("skip: read-only mount: ") + std::strerror(errno);
    }
    return {};
}

// A store on a read-only disk, as a trust store provisioned for a plant may be mounted: its
// folders and key already have the modes the store keeps them at, so it is listed and its
// identity loaded as before; only a creation, which has to write, fails, and says where. A
// private folder that others may read is refused on such a disk too.
TEST(PkiStoreIdentity, AReadOnlyStoreWithTheRightModesIsListedAndItsIdentityLoaded) {
    PkiTempFolder temp;
    std::string const root = temp.path().string();
    std::string const certificate = text(PkiStore(root, true).applicationIdentity().certificate);
    PkiTempFolder open;
    PkiStore(open.path().string(), true);
    ::chmod((open / "ApplCerts/own/private").c_str(), 0755);

    std::string const answer = withOwnMounts([&] {
        for (fs::path const& folder : {temp.path(), open.path()})
            if (std::string const refused = readOnly(folder); !refused.empty()) return refused;
        PkiStore const store(root, true);
        std::string out = "listed own: " + std::to_string(store.inspect().own.size()) + "\n";
        out += std::string("identity: ") + (text(store.applicationIdentity().certificate) == certificate ? "same" : "other") + "\n";
        out += "created: " + runtimeErrorText([&] { store.createIdentity(R"({"name": "Second", "commonName": "Second",
            "organization": "", "applicationUri": "urn:second", "validityDays": 30, "dnsNames": [], "ipAddresses": []})"); }) + "\n";
        out += "open private folder: " + runtimeErrorText([&] { PkiStore(open.path().string(), true); }) + "\n";
        return out;
    });
    if (answer.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no read-only disk of our own here: " << answer;
    std::string const staging = root + "/.pending-";
    ASSERT_NE(answer.find("created: PKI: cannot create staging directory: " + staging), std::string::npos) << answer;
    std::string const created = answer.substr(answer.find("created: "), answer.find('\n', answer.find("created: ")) + 1 - answer.find("created: "));
    EXPECT_THAT(created, ::testing::EndsWith(" (Read-only file system)\n")) << "the system's reason is told";
    EXPECT_EQ(answer, "listed own: 1\nidentity: same\n" + created + "open private folder: PKI: cannot restrict access: " +
                          open.path().string() + "/ApplCerts/own/private (Read-only file system)\n");
}

TEST(PkiStoreIdentity, AKeyFileIsNeverReadableByOthersAtAnyMoment) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    // With no umask to help, only the mode a file is created with protects it.
    mode_t const previousMask = ::umask(0);
    std::atomic<bool> done{false};
    std::atomic<int> looks{0};
    std::vector<std::string> exposed;
    std::thread watcher([&] {
        while (!done.load()) {
            for (auto const& [path, fileMode] : filesBelow(temp.path()))
                if ((fileMode & 0077u) != 0) exposed.push_back(path.string());
            ++looks;
        }
    });
    store.applicationIdentity();
    done = true;
    watcher.join();
    ::umask(previousMask);
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(exposed, std::vector<std::string>{});
    EXPECT_EQ(mode(temp / "ApplCerts/own/private/application-key.pem"), 0600u);
}

TEST(PkiStoreIdentity, TwoProcessesCreatingTheDefaultIdentityAtOnceEndWithOne) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);
    // Both children wait on the same pipe and start when the parent closes it.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    pid_t children[2];
    for (pid_t& child : children) {
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(start[1]);
            ::close(results[0]);
            char signal;
            while (::read(start[0], &signal, 1) > 0) {}
            std::string line;
            try {
                line = support::sha256Hex(PkiStore(temp.path().string(), true).applicationIdentity().certificate);
            } catch (std::exception const& error) {
                line = std::string("error: ") + error.what();
            }
            line += "\n";
            (void)!::write(results[1], line.data(), line.size());
            ::_exit(0);
        }
    }
    ::close(start[0]);
    ::close(results[1]);
    ::close(start[1]);
    std::string output;
    char buffer[512];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(results[0]);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string const fingerprint = support::sha256Hex(bytes(readText(temp / "ApplCerts/own/certs/application.der")));
    ASSERT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(output, fingerprint + "\n" + fingerprint + "\n");
    EXPECT_EQ(names(temp / "ApplCerts/own/certs"), std::vector<std::string>{"application.der"});
    EXPECT_EQ(names(temp / "ApplCerts/own/private"), std::vector<std::string>{"application-key.pem"});
    EXPECT_EQ(names(temp.path()), (std::vector<std::string>{".identity.lock", "ApplCerts"}));
}

}  // namespace
}  // namespace xq::torvan
