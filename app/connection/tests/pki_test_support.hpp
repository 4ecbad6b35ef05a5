// Helpers of the certificate store tests: a throwaway folder, raw file access, modes, and
// identities made with the store's own generator (2048-bit keys, so tests stay quick).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <xq/types/byte_string.hpp>

#include "connection/certificate_codec.hpp"
#include "connection/pki_files.hpp"
#include "test_certificates.hpp"

namespace xq::torvan::testing {

namespace fs = std::filesystem;

class PkiTempFolder {
public:
    PkiTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "xq-pki-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~PkiTempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    PkiTempFolder(PkiTempFolder const&) = delete;
    PkiTempFolder& operator=(PkiTempFolder const&) = delete;

    fs::path const& path() const { return path_; }
    fs::path operator/(std::string const& name) const { return path_ / name; }

private:
    fs::path path_;
};

inline std::string readText(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeText(fs::path const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline std::string text(xq::ByteString const& bytes) {
    return bytes.data ? std::string(reinterpret_cast<char const*>(bytes.data), bytes.length) : std::string();
}

inline xq::ByteString bytes(std::string const& text) {
    return xq::ByteString(reinterpret_cast<unsigned char const*>(text.data()), text.size());
}

inline unsigned mode(fs::path const& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0xffffffffu;
    return info.st_mode & 07777u;
}

inline std::vector<std::string> names(fs::path const& folder) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto const& entry : fs::directory_iterator(folder, ignored)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

inline std::string runtimeErrorText(auto&& call) {
    try {
        call();
    } catch (std::exception const& error) {
        return error.what();
    }
    return "(no exception)";
}

inline bool writeWhole(char const* path, std::string const& text) {
    int const fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool const written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// A mount namespace of this process's own, unprivileged where the system allows it: mounts
// made in it are seen by nobody else. Empty on success, else why not.
inline std::string ownMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        uid_t const uid = ::getuid();
        gid_t const gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
        if (!writeWhole("/proc/self/setgroups", "deny") ||
            !writeWhole("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeWhole("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            return std::string("user namespace maps: ") + std::strerror(errno);
        }
    }
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("private mounts: ") + std::strerror(errno);
    return {};
}

// Runs `work` in a child process with a mount namespace of its own, where it may mount what it
// needs (a full or a read-only disk), and returns what it returned, or "skip: " and the reason
// when this system lets no process have mounts of its own. The child only returns text: the
// test judges it.
inline std::string withOwnMounts(std::function<std::string()> const& work) {
    int ends[2];
    if (::pipe(ends) != 0) return "skip: pipe failed";
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string answer = ownMountNamespace();
        if (!answer.empty()) {
            answer = "skip: " + answer;
        } else {
            try {
                answer = work();
            } catch (std::exception const& error) {
                answer = std::string("failed: ") + error.what();
            }
        }
        for (std::size_t done = 0; done < answer.size();) {
            ssize_t const wrote = ::write(ends[1], answer.data() + done, answer.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return answer;
}

// Runs `work` in a child process in which `folder` is a file system of `size` (a tmpfs
// option such as "4k"), and returns what it returned. "skip: " and the reason when this system
// lets no process mount one of its own. `work` may make the disk larger with `grow`.
inline std::string onSmallDisk(fs::path const& folder, char const* size,
                               std::function<std::string(std::function<bool(char const*)> const& grow)> const& work) {
    return withOwnMounts([&]() -> std::string {
        std::string const options = std::string("size=") + size + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return std::string("skip: mount: ") + std::strerror(errno);
        return work([&](char const* larger) {
            std::string const more = std::string("size=") + larger + ",mode=0700";
            return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_REMOUNT, more.c_str()) == 0;
        });
    });
}

// An identity of the store's generator as the SDK test peers take it (key and certificate).
inline xq::test::Identity asTestIdentity(CertificateMaterial const& material) {
    xq::test::Identity identity;
    identity.certificate.reset(pki::parseCertificate(material.certificate).release());
    identity.key.reset(pki::parsePrivateKey(material.privateKey).release());
    if (!identity.certificate || !identity.key) throw std::runtime_error("generated identity does not decode");
    return identity;
}

inline CertificateMaterial quickIdentity(std::vector<std::string> const& subject,
                                         std::vector<std::string> const& alternativeNames, int days = 30) {
    return pki::generateIdentity(subject, alternativeNames, days, 2048);
}

}  // namespace xq::torvan::testing
