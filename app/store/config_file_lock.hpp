// An exclusive lock that serialises the rewrites of one configuration file between the
// running instances of the program.
//
//     ConfigFileLock lock(path);
//     if (!lock.held()) return false;      // another instance kept it too long
//     ... re-read path, apply the change, writePrivateConfig(path, text) ...
//
// The stores replace their files by rename, so a lock on the file itself would stay with the
// replaced inode; the lock is therefore taken (flock) on a companion file, path + ".lock",
// created with mode 0600 beside it and never removed (removing it would let two instances
// lock two different files). Each store re-reads its file while holding the lock, so a change
// made by another instance is built upon instead of overwritten.
//
// Waiting is bounded: the lock is polled for up to five seconds, after which held() is false
// and the caller refuses its change rather than block the main thread for good. An empty path
// (a store in memory only) takes no lock and is always held. The lock is released when the
// object is destroyed or the process ends. Not copyable; use on one thread.
#pragma once

#include <chrono>
#include <string>

namespace xq::torvan {

class ConfigFileLock {
public:
    explicit ConfigFileLock(std::string const& path, std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~ConfigFileLock();
    ConfigFileLock(ConfigFileLock const&) = delete;
    ConfigFileLock& operator=(ConfigFileLock const&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace xq::torvan
