// The listing, trust and trust-file validation of the certificate store.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "connection/certificate_codec.hpp"
#include "connection/certificate_fingerprint.hpp"
#include "connection/pki_files.hpp"
#include "connection/pki_store.hpp"

namespace xq::torvan {

namespace fs = std::filesystem;
using namespace pki;

namespace {

// The bounds of key matching: every own certificate is tried against every key file.
constexpr std::size_t kMaxKeyFiles = 256;
// At both limits that makes 256 x 256 = 65536 calls of loadIdentity for one listing.
constexpr std::size_t kMaxOwnCertificates = 256;

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// Prints the name into a memory BIO and copies the text out, because the bytes BIO_get_mem_data
// points to belong to the BIO and go with it on return.
std::string certificateName(X509_NAME const* name) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) {
        // OpenSSL keeps its errors in a queue per thread. Entries left behind could be taken for
        // the failure of a later, unrelated call, so the functions here empty it.
        ERR_clear_error();
        throw std::runtime_error("Cannot read certificate name");
    }
    char* data = nullptr;
    long const length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 && data != nullptr ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string formatCertificateTime(ASN1_TIME const* time) {
    std::tm parts{};
    char buffer[32];
    // The null test is needed because ASN1_TIME_to_tm reads a null time as the current time. The
    // text takes 23 characters and its NUL, 24 of the 32 bytes.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1 ||
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
        ERR_clear_error();
        throw std::runtime_error("Invalid certificate validity");
    }
    return buffer;
}

PkiCertificate describeCertificate(X509* certificate, std::string const& fileName) {
    PkiCertificate described;
    described.fileName = fileName;
    described.subject = certificateName(X509_get_subject_name(certificate));
    described.issuer = certificateName(X509_get_issuer_name(certificate));
    described.validFrom = formatCertificateTime(X509_get0_notBefore(certificate));
    described.validTo = formatCertificateTime(X509_get0_notAfter(certificate));
    described.sha256 = support::sha256Hex(encodeCertificate(certificate));
    return described;
}

// Reads, decodes and describes one file; a failure becomes the entry's error. Returns the
// decoded certificate, or null after a failure.
X509Ptr describeFile(fs::path const& path, PkiCertificate& entry) {
    try {
        X509Ptr certificate = parseCertificate(readPkiFile(path));
        // The entry is replaced only once the whole description has succeeded. If any part throws,
        // it still holds just its file name, and the handler adds the error.
        entry = describeCertificate(certificate.get(), entry.fileName);
        return certificate;
    } catch (std::exception const& error) {
        entry.error = error.what();
        return {};
    }
}

void sortByFileName(std::vector<PkiCertificate>& list) {
    std::sort(list.begin(), list.end(),
              [](PkiCertificate const& a, PkiCertificate const& b) { return a.fileName < b.fileName; });
}

std::vector<PkiCertificate> listCertificates(PkiStore const& store, std::string_view folder) {
    std::vector<PkiCertificate> list;
    // Every directory entry is listed, also a subfolder or a link: readPkiFile refuses those, and
    // the refusal becomes the entry's error instead of ending the listing.
    for (auto const& entry : fs::directory_iterator(store.root() / kGroupFolder / folder)) {
        PkiCertificate& listed = list.emplace_back();
        listed.fileName = entry.path().filename().string();
        describeFile(entry.path(), listed);
    }
    sortByFileName(list);
    return list;
}

bool isRegularNoFollow(fs::path const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool withinValidity(X509* certificate) {
    // X509_cmp_current_time: -1 earlier than now, 1 later, 0 undecidable.
    bool const started = X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0;
    // Both comparisons are strict, so an undecidable 0 counts as outside the validity period.
    bool const notEnded = X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0;
    ERR_clear_error();
    return started && notEnded;
}

// Rethrows a failure while examining one trust file as "PKI: <reason>: <path>"; read failures
// already have that form and pass unchanged.
template <typename Examine>
void examineTrustFile(fs::path const& path, Examine examine) {
    // Reading stays outside the try: inside it, the handler would wrap the message again and "PKI:
    // " and the path would appear twice.
    xq::ByteString bytes = readPkiFile(path);
    try {
        examine(bytes);
    } catch (std::exception const& error) {
        pkiError(path, error.what());
    }
}

// Accepts a CRL that is current and whose signature verifies with the key of one of the given
// certificates; otherwise throws a reason without a path, which examineTrustFile adds.
void checkCrl(X509_CRL* crl, std::vector<X509Ptr> const& certificates) {
    std::time_t const now = std::time(nullptr);
    ASN1_TIME const* lastUpdate = X509_CRL_get0_lastUpdate(crl);
    ASN1_TIME const* nextUpdate = X509_CRL_get0_nextUpdate(crl);
    // ASN1_TIME_cmp_time_t: -1 earlier, 0 equal, 1 later, -2 error.
    int const last = lastUpdate != nullptr ? ASN1_TIME_cmp_time_t(lastUpdate, now) : -2;
    int const next = nextUpdate != nullptr ? ASN1_TIME_cmp_time_t(nextUpdate, now) : -2;
    ERR_clear_error();
    // An update made this very second (0) is accepted, but a next update due this second is
    // already too late. A CRL without a next update gets -2 and is refused.
    if (last == -2 || last >= 1 || next != 1) throw std::runtime_error("invalid CRL validity period");
    X509_NAME const* issuer = X509_CRL_get_issuer(crl);
    for (auto const& certificate : certificates) {
        // Several certificates may share the issuer's name, for example after a CA changed its
        // key, so a failed candidate leads to the next one and not to an error.
        if (X509_NAME_cmp(X509_get_subject_name(certificate.get()), issuer) != 0) continue;
        // Without a key usage extension X509_get_key_usage returns all bits set, so such a
        // certificate passes this test.
        if ((X509_get_key_usage(certificate.get()) & KU_CRL_SIGN) == 0) continue;
        EVP_PKEY* key = X509_get0_pubkey(certificate.get());
        // X509_CRL_verify gives 0 for a wrong signature and a negative value for an error; only 1
        // counts. The key is borrowed from the certificate and must not be freed.
        bool const signedByIt = key != nullptr && X509_CRL_verify(crl, key) == 1;
        ERR_clear_error();
        if (signedByIt) return;
    }
    throw std::runtime_error("invalid CRL signature or missing issuer certificate");
}

}  // namespace

PkiContents PkiStore::inspect() const {
    // The layout comes first because directory_iterator throws on a missing folder.
    ensureLayout();
    PkiContents contents;
    contents.root = root_.string();
    contents.trusted = listCertificates(*this, "trusted/certs");
    contents.rejected = listCertificates(*this, "rejected/certs");

    fs::path const group = root_ / kGroupFolder;
    std::vector<fs::path> keyFiles;
    for (auto const& entry : fs::directory_iterator(group / "own/private")) {
        // Too many files end the whole listing with an exception, unlike a bad certificate, which
        // only marks its own entry.
        if (keyFiles.size() >= kMaxKeyFiles) throw std::runtime_error("PKI: too many private-key files");
        if (isRegularNoFollow(entry.path())) keyFiles.push_back(entry.path());
    }

    for (auto const& entry : fs::directory_iterator(group / "own/certs")) {
        if (contents.own.size() >= kMaxOwnCertificates)
            throw std::runtime_error("PKI: too many application certificates");
        PkiCertificate& own = contents.own.emplace_back();
        own.fileName = entry.path().filename().string();
        X509Ptr const certificate = describeFile(entry.path(), own);
        // describeFile has already recorded the error; going on would replace it with the one
        // about a missing key.
        if (!certificate) continue;
        for (fs::path const& key : keyFiles) {
            try {
                // loadIdentity returning without a throw is the sign of a match. The first key
                // that fits wins, so among copies of one key the directory order decides.
                CertificateMaterial const material = loadIdentity(entry.path().string(), key.string());
                own.privateKeyFileName = key.filename().string();
                own.applicationUri = material.applicationUri;
                break;
            } catch (std::exception const&) {
                // Not this certificate's key (or unreadable): try the next one.
            }
        }
        // The order matters: without a key the application URI was never filled in, so testing the
        // URI first would report the wrong problem.
        if (own.privateKeyFileName.empty())
            own.error = "No matching private key in own/private";
        else if (own.applicationUri.empty())
            own.error = "Certificate has no application URI";
        else if (!withinValidity(certificate.get()))
            own.error = "Certificate is outside its validity period";
    }
    sortByFileName(contents.own);
    return contents;
}

// Finds the certificate by the hash of its encoding, not by file name, so a file renamed or
// replaced since the listing cannot be mistaken for the chosen one. The file in rejected/certs
// stays where it is.
void PkiStore::trustRejected(std::string const& sha256) const {
    ensureLayout();
    // The fingerprint becomes a file name below, so this also keeps "/" and ".." out of the path.
    // Upper-case digits are refused, as the computed hash is lower case.
    if (sha256.size() != 64 || sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error("PKI: invalid SHA-256 fingerprint");
    fs::path const group = root_ / kGroupFolder;
    for (auto const& entry : fs::directory_iterator(group / "rejected/certs")) {
        xq::ByteString der;
        try {
            der = encodeCertificate(parseCertificate(readPkiFile(entry.path())).get());
        } catch (std::exception const&) {
            continue;  // not a certificate: it cannot be the one the user chose
        }
        if (support::sha256Hex(der) != sha256) continue;

        fs::path const target = group / "trusted/certs" / (sha256 + ".der");
        // The name derives from the hash, so choosing the same certificate twice leads to the same
        // file: equal content is a quiet success, different content is refused and left as it is.
        if (existsNoFollow(target)) {
            if (encodeCertificate(parseCertificate(readPkiFile(target)).get()) != der)
                pkiError(target, "existing certificate differs");
            return;
        }
        // Writes the encoding that was hashed rather than copying the file, so a change to the
        // rejected file after it was read has no effect.
        publishFile(*this, target, der);
        return;
    }
    throw std::runtime_error("PKI: rejected certificate changed or disappeared; reload the list");
}

void PkiStore::validateTrustFiles() const {
    ensureLayout();
    fs::path const group = root_ / kGroupFolder;
    // Certificates of both folders are collected before any CRL is examined, so a CRL in
    // trusted/crl may be signed by a certificate in issuer/certs. The first bad file ends the
    // check with an exception naming it.
    std::vector<X509Ptr> certificates;
    for (std::string_view folder : {"trusted/certs", "issuer/certs"})
        for (auto const& entry : fs::directory_iterator(group / folder))
            examineTrustFile(entry.path(),
                             [&](xq::ByteString const& bytes) { certificates.push_back(parseCertificate(bytes)); });
    for (std::string_view folder : {"trusted/crl", "issuer/crl"})
        for (auto const& entry : fs::directory_iterator(group / folder))
            examineTrustFile(entry.path(), [&](xq::ByteString const& bytes) {
                X509CrlPtr const crl = parseCrl(bytes);
                if (!crl) throw std::runtime_error("invalid CRL");
                checkCrl(crl.get(), certificates);
            });
}

}  // namespace xq::torvan
