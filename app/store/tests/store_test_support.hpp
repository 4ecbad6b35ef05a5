// Small helpers shared by the store tests: a throwaway folder, file reading and writing, an
// environment variable set for one scope, an in-memory password store whose failures a test
// can switch on, and the profile store's answers waited for on the default main context.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <glib.h>

#include "store/connection_profile_store.hpp"
#include "store/password_store.hpp"

namespace xq::torvan::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "xq-store-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;

    std::string const& path() const { return path_; }
    std::string operator/(std::string const& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(std::string const& path, std::string const& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline unsigned modeOf(std::string const& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Names in folder other than the given ones: temporary files left behind show up here.
inline std::vector<std::string> otherEntries(std::string const& folder, std::vector<std::string> const& expected) {
    std::vector<std::string> others;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::string const name = entry.path().filename().string();
        bool known = false;
        for (std::string const& e : expected) known = known || name == e;
        if (!known) others.push_back(name);
    }
    return others;
}

class ScopedEnv {
public:
    ScopedEnv(char const* name, char const* value) : name_(name) {
        if (char const* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

class FakePasswords : public PasswordStore {
public:
    bool lookup(std::string const& id, std::string& out) override {
        std::lock_guard const lock(mutex);
        auto const found = items.find(id);
        if (found == items.end()) return false;
        out = found->second;
        return true;
    }
    bool store(std::string const& id, std::string const& secret) override {
        std::lock_guard const lock(mutex);
        if (refuseStore) return false;
        items[id] = secret;
        return true;
    }
    bool clear(std::string const& id) override {
        std::lock_guard const lock(mutex);
        if (refuseClear) return false;
        items.erase(id);
        return true;
    }

    // The store calls it on its password thread: read `items` only once the calls have
    // answered (settle).
    std::mutex mutex;
    std::map<std::string, std::string> items;
    std::atomic<bool> refuseStore = false;
    std::atomic<bool> refuseClear = false;
};

// Turns the default main context until `start` has called the answer it is handed; the answer.
template <typename Result>
Result awaitAnswer(std::function<void(std::function<void(Result)>)> const& start) {
    std::optional<Result> answer;
    start([&](Result result) { answer = std::move(result); });
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    return std::move(*answer);
}

// Waits until every password call the store has asked for so far has answered.
inline void settle(ConnectionProfileStore& store) {
    awaitAnswer<bool>([&](std::function<void(bool)> done) { store.afterPasswordCalls([done] { done(true); }); });
}

inline bool saveConnection(ConnectionProfileStore& store, std::string const& url, std::string const& profileId,
                           ConnectionSecuritySettings const& security, std::string const& mcp, bool recordSuccess,
                           std::string const* password) {
    return awaitAnswer<bool>([&](std::function<void(bool)> done) {
        store.saveConnection(url, profileId, security, mcp, recordSuccess,
                             password ? std::optional<std::string>(*password) : std::nullopt, std::move(done));
    });
}

inline bool removeProfile(ConnectionProfileStore& store, std::string const& profileId) {
    return awaitAnswer<bool>(
        [&](std::function<void(bool)> done) { store.removeProfile(profileId, std::move(done)); });
}

// True and `out` replaced when the profile has a password for this endpoint and security.
inline bool readPassword(ConnectionProfileStore& store, std::string const& profileId, std::string const& url,
                         ConnectionSecuritySettings const& security, std::string& out) {
    std::optional<std::string> const password = awaitAnswer<std::optional<std::string>>(
        [&](std::function<void(std::optional<std::string>)> done) {
            store.readPassword(profileId, url, security, std::move(done));
        });
    if (password) out = *password;
    return password.has_value();
}

}  // namespace xq::torvan::testing
