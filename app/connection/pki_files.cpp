#include "connection/pki_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "connection/pki_store.hpp"
#include "store/private_config.hpp"

namespace xq::torvan::pki {

namespace fs = std::filesystem;

void pkiError(fs::path const& path, std::string_view message) { pkiError(path, message, 0); }

void pkiError(fs::path const& path, std::string_view message, int cause) {
    std::string text = "PKI: ";
    text += message;
    text += ": ";
    text += path.string();
    if (cause != 0) {
        text += " (";
        text += std::generic_category().message(cause);
        text += ")";
    }
    throw std::runtime_error(text);
}

namespace {

bool isRealDirectory(fs::path const& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool existsNoFollow(fs::path const& path) {
    struct stat info {};
    // Only ENOENT means free. Another error, such as EACCES, counts as existing, so a caller does
    // not take a place it cannot look at for an empty one.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

void ensureDirectory(fs::path const& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return;
        pkiError(path, "expected a directory (not a file or link)");
    }
    // The parent may be a link to a folder (a linked configuration folder is fine); only the
    // store's own folders must be real directories.
    fs::path const parent = path.parent_path();
    struct stat parentInfo {};
    if (!parent.empty() && parent != path && (::stat(parent.c_str(), &parentInfo) != 0 || !S_ISDIR(parentInfo.st_mode)))
        ensureDirectory(parent);
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) pkiError(path, "cannot create directory", errno);
    if (!isRealDirectory(path)) pkiError(path, "expected a directory");
}

void restrictAccess(fs::path const& path, AccessKind kind) {
    mode_t const wanted = kind == AccessKind::Folder ? 0700 : 0600;
    if (::chmod(path.c_str(), wanted) == 0) return;
    int const cause = errno;
    // A store on a read-only disk cannot change a mode, and need not where it is the one wanted.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 07777) == wanted) return;
    pkiError(path, "cannot restrict access", cause);
}

xq::ByteString readPkiFile(fs::path const& path) {
    std::string const& text = path.native();
    if (text.find('\0') != std::string::npos) pkiError(path, "invalid file path");
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) pkiError(path, "expected a regular file");
    // The lower bound comes first, so a negative size never reaches the unsigned cast, and the
    // size is bounded before the buffer is allocated from it.
    if (info.st_size < 1 || static_cast<std::uintmax_t>(info.st_size) > kMaxPkiFileSize)
        pkiError(path, "empty or oversized certificate/key file");
    // O_NOFOLLOW: the entry may have been swapped for a link since it was looked at.
    int const fd = ::open(text.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) pkiError(path, "cannot read file");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        // A read may deliver less than asked, so each turn continues at done. End of file before
        // the measured size means the file shrank, which counts as a failure.
        ssize_t const n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<std::size_t>(n);
    }
    if (ok) {
        // A file that grew while being read is not the file that was measured.
        unsigned char extra = 0;
        ssize_t n;
        do n = ::read(fd, &extra, 1);
        while (n < 0 && errno == EINTR);
        ok = n == 0;
    }
    ::close(fd);
    if (!ok) pkiError(path, "cannot read file");
    return xq::ByteString(bytes.data(), bytes.size());
}

void publishFile(PkiStore const& store, fs::path const& target, xq::ByteString const& bytes) {
    std::random_device random;
    fs::path const staging = store.root() / (".pending-" + std::to_string(static_cast<std::uint32_t>(random())));
    // A clash with another writer's staging folder is reported, never shared or retried.
    if (::mkdir(staging.c_str(), 0700) != 0) pkiError(staging, "cannot create staging directory", errno);
    struct RemoveStaging {
        fs::path const& folder;
        ~RemoveStaging() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeStaging{staging};

    fs::path const staged = staging / "material";
    std::string const content(reinterpret_cast<char const*>(bytes.data), bytes.length);
    if (!writePrivateConfig(staged.string(), content)) pkiError(target, "cannot write file", errno);
    // A hard link appears complete, with the staged file's mode 0600, and fails when anything
    // is already at the target: nothing is ever overwritten.
    if (::link(staged.c_str(), target.c_str()) != 0)
        pkiError(target, "cannot publish file (existing files are preserved)", errno);
}

void publishIdentity(PkiStore const& store, fs::path const& keyPath, xq::ByteString const& key,
                     fs::path const& certificatePath, xq::ByteString const& certificate) {
    publishFile(store, keyPath, key);
    try {
        publishFile(store, certificatePath, certificate);
    } catch (...) {
        // The key is this call's own: the lock keeps every other creator out, and the path
        // was free before. Should removing it fail too, the first failure is the one to tell.
        ::unlink(keyPath.c_str());
        throw;
    }
}

IdentityLock::IdentityLock(fs::path const& root) {
    fs::path const lockPath = root / kIdentityLockFile;
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // On a read-only disk nothing can be created, and the lock is taken through a reading
    // descriptor: it excludes the writers of the same folder all the same.
    if (fd_ < 0 && errno == EROFS) fd_ = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) pkiError(lockPath, "cannot open identity lock", errno);
    struct stat info {};
    int result = ::fstat(fd_, &info);
    int cause = result != 0 ? errno : 0;  // not a regular file: no system call failed
    if (result == 0 && S_ISREG(info.st_mode)) {
        do result = ::flock(fd_, LOCK_EX);
        while (result != 0 && errno == EINTR);
        if (result != 0) cause = errno;
    } else {
        result = -1;
    }
    if (result != 0) {
        ::close(fd_);
        fd_ = -1;
        pkiError(lockPath, "cannot lock identity", cause);
    }
}

IdentityLock::~IdentityLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace xq::torvan::pki
