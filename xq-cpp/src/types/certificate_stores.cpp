/*
 * Fills a verification record either with the stack's trust-list check over lists in memory, or
 * with callbacks that work on a folder. The folder callbacks find their FileStore through the
 * record's context. To verify, they load the folder's files, build a short-lived trust-list record
 * from them and return its verdict, keeping a copy of a refused certificate. The application URI
 * check goes to the long-lived record inside the FileStore instead. installFileStore passes
 * ownership of the FileStore to the record, and the record's clear callback ends it.
 */
#include "types/certificate_stores.hpp"

#include "xq/types/caught_exception.hpp"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <open62541/plugin/pki_default.h>
#include <openssl/err.h>

#include <xq/types/logger_view.hpp>
#include <xq/types/status_code_exception.hpp>

#include "types/openssl_objects.hpp"

namespace xq::detail {

namespace fs = std::filesystem;

namespace {

// Points into the string without copying, so the string must stay alive and unchanged. The
// const_cast is there because UA_ByteString has no const form; the result is meant for reading.
UA_ByteString borrow(std::string const& bytes) {
    return UA_ByteString{bytes.size(), reinterpret_cast<UA_Byte*>(const_cast<char*>(bytes.data()))};
}

// The list must not grow or move its strings while the result is in use: a short string may keep
// its characters inside the string object, so moving it would leave the pointer dangling.
std::vector<UA_ByteString> borrowAll(std::vector<std::string> const& list) {
    std::vector<UA_ByteString> borrowed;
    borrowed.reserve(list.size());
    for (auto const& bytes : list) borrowed.push_back(borrow(bytes));
    return borrowed;
}

// Releases a stack verification record when it goes out of scope.
struct VerificationGuard {
    UA_CertificateVerification& record;
    ~VerificationGuard() {
        if (record.clear != nullptr) record.clear(&record);
    }
};

// --- File store -------------------------------------------------------------------------

struct FileStore {
    fs::path group;
    // A trust-list verification without entries: it answers the checks that do not depend
    // on trust (application URI, expiry date, subject name).
    UA_CertificateVerification certificateChecks{};
};

bool readFile(fs::path const& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The kind selects the decoder and also what a failure means. A bad certificate file is logged and
// left out, which trusts nothing extra; a bad revocation list stops the load, as leaving it out
// could let a revoked certificate pass.
enum class ListKind { Certificates, RevocationLists };

// Reads one folder of the group into DER encodings. A missing folder is an empty list.
// Returns false when a revocation list cannot be used, so the caller fails closed.
bool loadFolder(fs::path const& folder, ListKind kind, std::vector<std::string>& out, LoggerView logger) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return true;
        logWarning(logger, LogCategory::Security, "Cannot read the certificate folder %s: %s", folder.c_str(),
                   error.message().c_str());
        return kind == ListKind::Certificates;
    }
    // A failing increment sets error and turns the iterator into the end iterator, so the loop may
    // end by its own condition. That is why error is tested again after the loop.
    for (fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        fs::path const& path = entries->path();
        std::error_code typeError;
        // Links to regular files count as regular files here. The separate error code keeps a
        // failed type check from looking like a failure to read the folder.
        if (!fs::is_regular_file(path, typeError)) continue;
        std::string content;
        if (!readFile(path, content)) {
            logWarning(logger, LogCategory::Security, "Cannot read %s", path.c_str());
            if (kind == ListKind::RevocationLists) return false;
            continue;
        }
        auto const* data = reinterpret_cast<unsigned char const*>(content.data());
        std::string der;
        if (kind == ListKind::Certificates) {
            if (X509Ptr certificate = decodeCertificate(data, content.size())) der = certificateDer(certificate.get());
        } else if (X509CrlPtr crl = decodeCrl(data, content.size())) {
            der = crlDer(crl.get());
        }
        // An empty string stands for a failed decoding as well as a failed encoding.
        if (der.empty()) {
            logWarning(logger, LogCategory::Security, "%s is not a %s in DER or PEM form", path.c_str(),
                       kind == ListKind::Certificates ? "certificate" : "revocation list");
            if (kind == ListKind::RevocationLists) return false;
            continue;
        }
        // Appends without clearing out, which lets verifyInFolder collect the lists of two folders
        // in one vector.
        out.push_back(std::move(der));
    }
    if (error) {
        logWarning(logger, LogCategory::Security, "Cannot read the certificate folder %s: %s", folder.c_str(),
                   error.message().c_str());
        return kind == ListKind::Certificates;
    }
    return true;
}

// An existing entry counts as success, so repeated calls are fine. mkdir creates one level only,
// hence the caller makes the parent first.
bool makeDirectory(fs::path const& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

bool writeAll(int fd, std::string const& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // write may accept fewer bytes than offered: if 600 of 1000 are taken, the next round
        // offers 400 from offset 600.
        ssize_t const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // Interrupted by a signal before anything was written, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Publishes the refused certificate as <group>/rejected/certs/<sha256>.der. The file is
// written under a temporary name and linked into place, so readers never see half a file
// and an existing entry is never overwritten.
void keepRejected(fs::path const& group, UA_ByteString const& certificate, LoggerView logger) {
    // A peer may send its certificate followed by its chain; the first one is the peer's.
    if (certificate.data == nullptr || certificate.length == 0 ||
        certificate.length > static_cast<std::size_t>(LONG_MAX))
        return;
    // d2i_X509 advances the pointer it is given, so it gets a copy. It decodes one certificate and
    // leaves the bytes after it alone.
    unsigned char const* cursor = certificate.data;
    X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(certificate.length)));
    // A failed decoding leaves entries in the thread's OpenSSL error queue, where later calls
    // could mistake them for their own.
    ERR_clear_error();
    if (!decoded) return;  // not a certificate: nothing a user could trust later
    // Encoding the decoded certificate again drops the chain behind it, so the same peer
    // certificate gets the same file name with or without its chain.
    std::string const der = certificateDer(decoded.get());
    std::string const fingerprint = sha256Hex(der);
    if (der.empty() || fingerprint.empty()) return;

    std::error_code error;
    // Only the folders below the group are created on demand; without the group folder itself
    // nothing is stored.
    if (!fs::is_directory(group, error)) return;
    fs::path const folder = group / "rejected" / "certs";
    if (!makeDirectory(group / "rejected") || !makeDirectory(folder)) {
        logWarning(logger, LogCategory::Security, "Cannot create %s", folder.c_str());
        return;
    }
    fs::path const target = folder / (fingerprint + ".der");
    if (fs::exists(target, error)) return;

    // mkstemp replaces the six X characters in place, so temporary holds the real name afterwards.
    // The file sits in the target folder because a hard link cannot cross file systems.
    std::string temporary = (folder / ".rejected-XXXXXX").string();
    int const fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        logWarning(logger, LogCategory::Security, "Cannot write to %s", folder.c_str());
        return;
    }
    bool ok = writeAll(fd, der);
    // The call stands before "&& ok" here and in the next line, so it runs even after a failed
    // write; otherwise the descriptor could stay open.
    ok = (::fsync(fd) == 0) && ok;
    ok = (::close(fd) == 0) && ok;
    // EEXIST means that the same certificate was stored in the meantime, which is as good as
    // success. After a successful link the target is a second name for the data, so removing the
    // temporary name does not remove the content.
    if (ok && ::link(temporary.c_str(), target.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(temporary.c_str());
    if (!ok) {
        logWarning(logger, LogCategory::Security, "Cannot write %s", target.c_str());
        return;
    }
    logInfo(logger, LogCategory::Security, "Rejected certificate stored as %s", target.c_str());
}

UA_StatusCode verifyInFolder(FileStore const& store, UA_ByteString const& certificate, LoggerView logger) {
    std::vector<std::string> trusted;
    std::vector<std::string> issuers;
    std::vector<std::string> crls;
    // The result is not needed for certificates: with that kind loadFolder returns true on every
    // path.
    loadFolder(store.group / "trusted" / "certs", ListKind::Certificates, trusted, logger);
    loadFolder(store.group / "issuer" / "certs", ListKind::Certificates, issuers, logger);
    if (!loadFolder(store.group / "trusted" / "crl", ListKind::RevocationLists, crls, logger) ||
        !loadFolder(store.group / "issuer" / "crl", ListKind::RevocationLists, crls, logger))
        return UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN;

    // Borrowed only now that the loads are finished, because the vectors could still have moved
    // their strings before.
    std::vector<UA_ByteString> trustedBytes = borrowAll(trusted);
    std::vector<UA_ByteString> issuerBytes = borrowAll(issuers);
    std::vector<UA_ByteString> crlBytes = borrowAll(crls);
    UA_CertificateVerification lists{};
    // Set up before the load, so a load that fails halfway is released too. Being declared after
    // lists, it is destroyed first and still finds the record.
    VerificationGuard release{lists};
    UA_StatusCode status =
        UA_CertificateVerification_Trustlist(&lists, trustedBytes.data(), trustedBytes.size(), issuerBytes.data(),
                                             issuerBytes.size(), crlBytes.data(), crlBytes.size());
    if (status != UA_STATUSCODE_GOOD) {
        // A file that decoded here but not in the stack: no usable trust list.
        logWarning(logger, LogCategory::Security, "The trust list in %s cannot be loaded (%s)", store.group.c_str(),
                   UA_StatusCode_name(status));
        return status;
    }
    lists.logging = logger.get();
    return lists.verifyCertificate(&lists, &certificate);
}

UA_StatusCode fileStoreVerify(UA_CertificateVerification const* verification, UA_ByteString const* certificate) {
    // Called by the stack from C: nothing may propagate.
    try {
        if (verification == nullptr || verification->context == nullptr || certificate == nullptr)
            return UA_STATUSCODE_BADINTERNALERROR;
        auto const& store = *static_cast<FileStore const*>(verification->context);
        LoggerView const logger{verification->logging};
        UA_StatusCode const status = verifyInFolder(store, *certificate, logger);
        // Runs for every bad status, including an unreadable revocation list, so a stored
        // certificate is not necessarily faulty itself. An exception thrown while storing it still
        // ends in a bad status below.
        if (status != UA_STATUSCODE_GOOD) keepRejected(store.group, *certificate, logger);
        return status;
    } catch (std::bad_alloc const&) {
        return UA_STATUSCODE_BADOUTOFMEMORY;
    } catch (...) {
        reportCaughtException("certificate_stores: fileStoreVerify");
        return UA_STATUSCODE_BADUNEXPECTEDERROR;
    }
}

UA_StatusCode fileStoreVerifyApplicationUri(UA_CertificateVerification const* verification,
                                            UA_ByteString const* certificate, UA_String const* applicationUri) {
    if (verification == nullptr || verification->context == nullptr) return UA_STATUSCODE_BADINTERNALERROR;
    // A copy, so the check logs through the current logger of the outer record (the
    // configuration may have replaced it since installation).
    UA_CertificateVerification checks = static_cast<FileStore const*>(verification->context)->certificateChecks;
    // The copy shares its context with the stored record, so it must not be cleared here; that
    // would free what the FileStore still uses.
    checks.logging = verification->logging;
    if (checks.verifyApplicationURI == nullptr) return UA_STATUSCODE_BADNOTSUPPORTED;
    return checks.verifyApplicationURI(&checks, certificate, applicationUri);
}

void fileStoreClear(UA_CertificateVerification* verification) {
    if (verification == nullptr) return;
    auto* store = static_cast<FileStore*>(verification->context);
    if (store != nullptr) {
        // The inner record has its own context, which deleting the store would not release, so it
        // is cleared first.
        if (store->certificateChecks.clear != nullptr) store->certificateChecks.clear(&store->certificateChecks);
        delete store;
    }
    *verification = UA_CertificateVerification{};
}

}  // namespace

void installMemoryStore(UA_CertificateVerification& verification, TrustListView const& lists, UA_Logger const* logger,
                        char const* failureMessage) {
    // The stack takes one revocation list array for trusted and issuer CAs alike.
    std::vector<UA_ByteString> crls;
    // Two trusted lists and one issuer list give an array of three. An unselected list adds
    // nothing, as its pointer is null and its size 0.
    crls.reserve(lists.trustedCrlsSize + lists.issuerCrlsSize);
    crls.insert(crls.end(), lists.trustedCrls, lists.trustedCrls + lists.trustedCrlsSize);
    crls.insert(crls.end(), lists.issuerCrls, lists.issuerCrls + lists.issuerCrlsSize);
    throwOnBad(UA_CertificateVerification_Trustlist(&verification, lists.trusted, lists.trustedSize, lists.issuers,
                                                    lists.issuersSize, crls.data(), crls.size()),
               failureMessage);
    verification.logging = logger;
}

void installFileStore(UA_CertificateVerification& verification, std::string groupFolder, UA_Logger const* logger,
                      char const* failureMessage) {
    // A null character inside the path would cut it short in the system calls that take C strings:
    // "pki", a null character and "x" would act on "pki".
    if (groupFolder.empty() || groupFolder.find('\0') != std::string::npos)
        throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, failureMessage);
    auto store = std::make_unique<FileStore>();
    store->group = fs::path(std::move(groupFolder));
    UA_StatusCode const status =
        UA_CertificateVerification_Trustlist(&store->certificateChecks, nullptr, 0, nullptr, 0, nullptr, 0);
    if (status != UA_STATUSCODE_GOOD) {
        // The unique_ptr frees the FileStore when the exception leaves, but not what the stack put
        // into the inner record.
        if (store->certificateChecks.clear != nullptr) store->certificateChecks.clear(&store->certificateChecks);
        throw StatusCodeException(status, failureMessage);
    }

    verification = UA_CertificateVerification{};
    // These two are taken over from the stack unchanged, while the next two are wrappers that look
    // up the FileStore behind context.
    verification.getExpirationDate = store->certificateChecks.getExpirationDate;
    verification.getSubjectName = store->certificateChecks.getSubjectName;
    verification.verifyCertificate = &fileStoreVerify;
    verification.verifyApplicationURI = &fileStoreVerifyApplicationUri;
    verification.clear = &fileStoreClear;
    verification.logging = logger;
    // Ownership moves to the record as the last step, after everything that can throw; from here
    // on fileStoreClear deletes the store.
    verification.context = store.release();
}

}  // namespace xq::detail
