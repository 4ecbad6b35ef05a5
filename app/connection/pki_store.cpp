/*
 * Opens a certificate store on disk and supplies the client's own certificate and key from it.
 * Construction fixes the root and creates or checks the folder layout, and the identity call
 * repeats that step before it touches a file. Under a process mutex and a file lock it then
 * generates the pair if neither half exists, and loads it from disk. Loading a pair needs no store
 * object and takes no lock itself. Failures surface as exceptions.
 */
#include "connection/pki_store.hpp"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "connection/certificate_codec.hpp"
#include "connection/pki_files.hpp"
#include "store/private_config.hpp"

namespace xq::torvan {

namespace fs = std::filesystem;
using namespace pki;

namespace {

constexpr char const* kApplicationCertificate = "application.der";
constexpr char const* kApplicationKey = "application-key.pem";

// Serialises the default identity within the process; the flock on .identity.lock does so
// between processes (and between this and createIdentity).
std::mutex identityMutex;

// Uses lstat, so a link to a directory does not count as one.
bool isRealDirectory(fs::path const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* names) const noexcept { GENERAL_NAMES_free(names); }
};

// The first URI subject alternative name; empty without one.
std::string applicationUriOf(X509* certificate) {
    std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    // The lookup also yields null for an undecodable extension, which then reads as no URI.
    // Clearing keeps its errors out of the thread's queue for later OpenSSL calls.
    ERR_clear_error();
    if (!names) return {};
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        GENERAL_NAME const* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_URI) continue;
        auto const* data = reinterpret_cast<char const*>(ASN1_STRING_get0_data(name->d.uniformResourceIdentifier));
        auto const length = static_cast<std::size_t>(ASN1_STRING_length(name->d.uniformResourceIdentifier));
        std::string uri(data, length);
        // ASN.1 strings carry a length and may contain NUL: a seven-byte "urn:a", NUL, "b" would
        // read as "urn:a" wherever it is used as a C string.
        if (uri.find('\0') != std::string::npos) throw std::runtime_error("PKI: invalid application URI");
        return uri;
    }
    return {};
}

}  // namespace

PkiStore::PkiStore(std::string const& path, bool createLayout) : createLayout_(createLayout) {
    if (path.find('\0') != std::string::npos) throw std::runtime_error("PKI: invalid folder path");
    // Made absolute once, so a later change of working directory does not move the store.
    root_ = fs::absolute(path.empty() ? fs::path(defaultRoot()) : fs::path(path));
    ensureLayout();
}

std::string PkiStore::defaultRoot() { return (fs::path(configDirectory()) / "pki").string(); }

void PkiStore::ensureLayout() const {
    fs::path const group = root_ / kGroupFolder;
    if (createLayout_) {
        ensureDirectory(root_);
        ensureDirectory(group);
        for (std::string_view folder : kLayoutFolders) {
            fs::path const path = group / folder;
            // Needed although ensureDirectory creates parents itself: it tolerates a parent that
            // links to a folder, so a linked "own" would otherwise pass.
            ensureDirectory(path.parent_path());
            ensureDirectory(path);
        }
        // Also when the folder existed: keys must not become readable by others.
        restrictAccess(group / "own/private", AccessKind::Folder);
        return;
    }
    for (fs::path const& path : {root_, group})
        if (!isRealDirectory(path)) pkiError(path, "missing or invalid PKI directory");
    for (std::string_view folder : kLayoutFolders) {
        fs::path const path = group / folder;
        // lstat follows links in all but the last path component, so the parent needs its own
        // check.
        if (!isRealDirectory(path.parent_path()) || !isRealDirectory(path))
            pkiError(path, "missing or invalid PKI directory");
    }
}

CertificateMaterial PkiStore::applicationIdentity() const {
    ensureLayout();
    std::lock_guard<std::mutex> processLock(identityMutex);
    IdentityLock fileLock(root_);

    fs::path const certificatePath = root_ / kGroupFolder / "own/certs" / kApplicationCertificate;
    fs::path const keyPath = root_ / kGroupFolder / "own/private" / kApplicationKey;
    bool const hasCertificate = existsNoFollow(certificatePath);
    bool const hasKey = existsNoFollow(keyPath);
    // One half alone is never completed or replaced. A dangling link counts as present, so it
    // cannot trigger generation.
    if (hasCertificate != hasKey)
        pkiError(root_, "incomplete application identity; restore the missing certificate/key");
    if (!hasCertificate) {
        CertificateMaterial generated =
            generateIdentity({"O=xq Automation GmbH", "CN=xq\\Torvan Client"},
                             {"DNS:localhost", "URI:urn:xq-automation:xq-torvan:client"}, 365);
        // The generated certificate is PEM and is stored as DER; the key stays PEM.
        xq::ByteString const der = encodeCertificate(parseCertificate(generated.certificate).get());
        // A process that dies in between leaves the incomplete state, which is reported,
        // never a certificate whose key is lost; a failed write leaves nothing.
        publishIdentity(*this, keyPath, generated.privateKey, certificatePath, der);
    }
    // Always read back from disk, so what is returned is what the next call will load.
    CertificateMaterial material = loadIdentity(certificatePath.string(), keyPath.string());
    // Matters for a key that was already there with a wider mode; a newly published one has 0600.
    restrictAccess(keyPath, AccessKind::KeyFile);
    return material;
}

CertificateMaterial PkiStore::loadIdentity(std::string const& certificatePath, std::string const& keyPath) {
    X509Ptr const certificate = parseCertificate(readPkiFile(certificatePath));
    CertificateMaterial material;
    material.certificate = encodeCertificate(certificate.get());
    material.privateKey = readPkiFile(keyPath);
    EvpPkeyPtr const key = parsePrivateKey(material.privateKey);
    // An unparsable key gives null and ends in the same error as a mismatched one.
    bool const matches = key && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    if (!matches) throw std::runtime_error("PKI: application certificate and private key do not match or are invalid");
    material.applicationUri = applicationUriOf(certificate.get());
    return material;
}

}  // namespace xq::torvan
