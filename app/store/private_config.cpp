/*
 * Works out the configuration folder from the environment and replaces a file so that its path
 * names either the old text or the complete new one. A write makes the parent folder, fills a
 * temporary file beside the target, syncs and closes it, then renames it over the target. No state
 * is kept between calls. Failures return false with the cause left in errno.
 */
#include "store/private_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <system_error>

namespace xq::torvan {
namespace {

std::string environmentPath(char const* name) {
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isAbsolute(std::string const& path) { return !path.empty() && path.front() == '/'; }

std::string appendElement(std::string const& base, char const* element) {
    if (base.empty()) return element;
    if (base.back() == '/') return base + element;
    return base + "/" + element;
}

// Keeps errno: the failure that led here is the cause the caller reports, not the clean-up's.
void removeQuietly(std::string const& path) {
    int const cause = errno;
    ::unlink(path.c_str());
    errno = cause;
}

// write may take fewer bytes than asked, so the loop advances by what was taken: 10 bytes with 4
// written leaves 6 from data + 4. An interrupted call is repeated; empty text succeeds without a
// write.
bool writeAll(int fd, std::string const& text) {
    char const* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t const written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string configDirectory() {
    std::string const own = environmentPath("XQ_TORVAN_CONFIG_DIR");
    // A relative value counts as unset. With XDG_CONFIG_HOME=cfg and HOME=/home/u the result is
    // /home/u/.config/xqTorvan.
    if (isAbsolute(own)) return own;
    std::string base = environmentPath("XDG_CONFIG_HOME");
    if (!isAbsolute(base)) base = appendElement(environmentPath("HOME"), ".config");
    return appendElement(base, "xqTorvan");
}

bool makePrivateParentFolder(std::string const& path) {
    std::filesystem::path const parent = std::filesystem::path(path).parent_path();
    if (parent.empty()) return true;
    std::error_code error;
    bool const created = std::filesystem::create_directories(parent, error);
    // Only a folder made by this call is set to 0700; one that already existed keeps its mode.
    if (!error && created)
        std::filesystem::permissions(parent, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     error);
    if (!error) return true;
    errno = error.value();
    return false;
}

bool writePrivateConfig(std::string const& path, std::string const& text) {
    return writePrivateConfig(path, text, nullptr);
}

bool writePrivateConfig(std::string const& path, std::string const& text, BeforeReplace beforeReplace) {
    if (path.empty()) return true;
    if (!makePrivateParentFolder(path)) return false;

    std::random_device random;
    std::string const temporary = path + ".tmp-" + std::to_string(static_cast<std::uint32_t>(random()));

    // O_EXCL makes an already existing name fail instead of being overwritten.
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (!writeAll(fd, text) || ::fsync(fd) != 0) {
        ::close(fd);
        removeQuietly(temporary);
        return false;
    }
    if (::close(fd) != 0) {
        removeQuietly(temporary);
        return false;
    }
    // Here the temporary file is complete and closed, while path still holds the old content.
    if (beforeReplace) beforeReplace(temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        removeQuietly(temporary);
        return false;
    }
    return true;
}

}  // namespace xq::torvan
