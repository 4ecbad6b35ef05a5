// The file work of the certificate store, shared by its listing, trust, creation and guard.
// Internal: callers outside the store use PkiStore.
//
// Every failure about a file or folder throws through pkiError, so its text reads
// "PKI: <message>: <path>", followed by " (<the system's reason>)" where a system call failed
// ("PKI: cannot write file: .../a.der (No space left on device)"). Stateless; any thread may
// call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <xq/types/byte_string.hpp>

#include "connection/certificate_material.hpp"

namespace xq::torvan {
class PkiStore;
}

namespace xq::torvan::pki {

// The seven folders below ApplCerts, in the order the layout step creates and checks them.
inline constexpr std::string_view kGroupFolder = "ApplCerts";
inline constexpr std::string_view kLayoutFolders[] = {
    "own/certs", "own/private", "trusted/certs", "trusted/crl", "issuer/certs", "issuer/crl", "rejected/certs",
};
inline constexpr std::string_view kIdentityLockFile = ".identity.lock";
inline constexpr std::size_t kMaxPkiFileSize = 4u * 1024u * 1024u;

[[noreturn]] void pkiError(std::filesystem::path const& path, std::string_view message);
// The same with the reason the system gave for the failed call: its errno value.
[[noreturn]] void pkiError(std::filesystem::path const& path, std::string_view message, int cause);

// Creates a missing folder (mode 0700, parents first); refuses anything but a real directory.
void ensureDirectory(std::filesystem::path const& path);

enum class AccessKind { Folder, KeyFile };
// chmod 0700 for a folder, 0600 for a key file.
void restrictAccess(std::filesystem::path const& path, AccessKind kind);

// A regular file (not a link) of 1 byte to 4 MiB, read whole.
xq::ByteString readPkiFile(std::filesystem::path const& path);

// Publishes bytes at target through a staging folder of the store: complete, mode 0600, and
// never over an existing file ("cannot publish file (existing files are preserved)").
void publishFile(PkiStore const& store, std::filesystem::path const& target, xq::ByteString const& bytes);

// Publishes a new identity, key first, so that a process that dies in between never leaves a
// certificate whose key is lost. When the certificate cannot be published (a full disk, say),
// the key this call published is removed again before the failure passes on: the name stays
// free for the next attempt and no key is left without its certificate. Call with the
// identity lock held and both paths free.
void publishIdentity(PkiStore const& store, std::filesystem::path const& keyPath, xq::ByteString const& key,
                     std::filesystem::path const& certificatePath, xq::ByteString const& certificate);

// True when anything (also a dangling link) is at the path.
bool existsNoFollow(std::filesystem::path const& path);

// An exclusive flock on <root>/.identity.lock, held for the object's life.
class IdentityLock {
public:
    explicit IdentityLock(std::filesystem::path const& root);
    ~IdentityLock();
    IdentityLock(IdentityLock const&) = delete;
    IdentityLock& operator=(IdentityLock const&) = delete;

private:
    int fd_ = -1;
};

// A self-signed RSA identity made with OpenSSL. Subjects are "KEY=value" texts (O, CN, OU,
// L, ST, C, DC) in encoding order; subject alternative names "DNS:", "IP:" or "URI:" texts.
// The certificate and the unencrypted PKCS #8 key are both PEM; applicationUri stays empty.
// Failure: std::runtime_error "PKI: could not generate application identity".
CertificateMaterial generateIdentity(std::vector<std::string> const& subject,
                                     std::vector<std::string> const& subjectAltNames, int validityDays,
                                     int keyBits = 4096);

}  // namespace xq::torvan::pki
