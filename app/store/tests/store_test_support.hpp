// Small helpers shared by the store tests: a throwaway folder, file reading and writing, an
// environment variable set for one scope, and an in-memory password store whose failures a
// test can switch on.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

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
        auto const found = items.find(id);
        if (found == items.end()) return false;
        out = found->second;
        return true;
    }
    bool store(std::string const& id, std::string const& secret) override {
        if (refuseStore) return false;
        items[id] = secret;
        return true;
    }
    bool clear(std::string const& id) override {
        if (refuseClear) return false;
        items.erase(id);
        return true;
    }

    std::map<std::string, std::string> items;
    bool refuseStore = false;
    bool refuseClear = false;
};

}  // namespace xq::torvan::testing
