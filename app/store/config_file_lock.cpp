/*
 * Polls a non-blocking flock on the companion file until it is granted, fails for another reason
 * or the patience runs out. The outcome is left in held_, and the destructor gives the lock up by
 * closing the descriptor.
 */
#include "store/config_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "store/private_config.hpp"

namespace xq::torvan {

ConfigFileLock::ConfigFileLock(std::string const& path, std::chrono::milliseconds patience) {
    if (path.empty()) {
        held_ = true;
        return;
    }
    if (!makePrivateParentFolder(path)) return;
    std::string const lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    auto const deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return;
        // Checked after an attempt, so even a patience of zero tries once.
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ConfigFileLock::~ConfigFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace xq::torvan
