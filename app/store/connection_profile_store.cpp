#include "store/connection_profile_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "store/config_file_lock.hpp"
#include "store/mcp_settings.hpp"
#include "store/private_config.hpp"
#include "store/profiles_file.hpp"
#include "store/stored_file_problem.hpp"

namespace xq::torvan {
namespace {

bool exists(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

std::string joinPath(std::string const& first, std::string const& second) {
    if (first.empty()) return second;
    if (first.back() == '/') return first + second;
    return first + "/" + second;
}

std::string environment(char const* name) {
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// What a stored secret starts with: the password is handed out only for this endpoint and
// these security settings.
std::string passwordBinding(std::string const& endpointUrl, ConnectionSecuritySettings const& security) {
    return json::quote(endpointUrl) + "\n" + connectionSecurityJson(security) + "\n";
}

std::string utcNow() {
    std::time_t const now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::size_t const length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

bool referencedBy(std::vector<ConnectionProfile> const& profiles, std::string const& credentialId) {
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](ConnectionProfile const& p) { return p.credentialId == credentialId; });
}

std::vector<ConnectionProfile>::iterator findById(std::vector<ConnectionProfile>& profiles, std::string const& id) {
    return std::find_if(profiles.begin(), profiles.end(), [&](ConnectionProfile const& p) { return p.id == id; });
}

// The workspace arrays of a profile, each bounded so one profile cannot bloat the file.
constexpr char const* kWorkspaceArrays[] = {"shortcuts", "subscriptions", "dataChanges", "events", "namespaceColors"};

}  // namespace

ConnectionProfileStore::ConnectionProfileStore(std::string path, std::string const& legacyPath,
                                               PasswordStore& passwords)
    : passwords_(passwords), path_(std::move(path)) {
    if (!path_.empty() && !legacyPath.empty() && !exists(path_) && exists(legacyPath)) {
        ProfilesFile legacy = readProfilesFile(legacyPath);
        if (!legacy.ok) {
            writable_ = false;  // the next start tries the import again
            loadProblem_ = storedFileMessage(StoredFile::Profiles, legacyPath, legacy.problem);
            return;
        }
        // The former product's file stays as it is and keeps naming its dropped entries, so
        // their secrets are not ours to clear.
        adopt(std::move(legacy), false);
        ConfigFileLock const lock(path_);
        if (!lock.held()) return;  // the first change saves, under the lock
        if (exists(path_)) {
            // Another instance imported meanwhile: its file wins.
            if (!refresh()) writable_ = false;
            return;
        }
        if (!save()) writable_ = false;
        return;
    }

    ProfilesFile own = readProfilesFile(path_);
    if (!own.ok) {
        writable_ = false;
        loadProblem_ = storedFileMessage(StoredFile::Profiles, path_, own.problem);
        return;
    }
    adopt(std::move(own), true);
    if (!needsRewrite_) return;
    ConfigFileLock const lock(path_);
    if (!lock.held()) return;  // the first change rewrites the file anyway
    if (!refresh() || (needsRewrite_ && !save())) {
        writable_ = false;
        return;
    }
    forgetDroppedCredentials();
}

std::string ConnectionProfileStore::defaultPath() { return joinPath(configDirectory(), "connections.json"); }

std::string ConnectionProfileStore::legacyPath() {
    if (!environment("XQ_TORVAN_CONFIG_DIR").empty()) return {};
    std::string base = environment("XDG_CONFIG_HOME");
    if (base.empty() || base.front() != '/') base = joinPath(environment("HOME"), ".config");
    return joinPath(joinPath(base, "xq-melvar"), "connection-profiles.json");
}

void ConnectionProfileStore::adopt(ProfilesFile&& loaded, bool clearDroppedLater) {
    profiles_ = std::move(loaded.profiles);
    lastSelectedProfileId_ = std::move(loaded.lastSelectedProfileId);
    needsRewrite_ = loaded.needsRewrite;
    if (!clearDroppedLater) return;
    for (std::string& id : loaded.droppedCredentialIds) {
        if (std::find(droppedCredentialIds_.begin(), droppedCredentialIds_.end(), id) == droppedCredentialIds_.end()) {
            droppedCredentialIds_.push_back(std::move(id));
        }
    }
}

bool ConnectionProfileStore::refresh() {
    if (path_.empty() || !exists(path_)) return true;  // nothing newer than what is held
    ProfilesFile current = readProfilesFile(path_);
    if (!current.ok) return false;
    adopt(std::move(current), true);
    return true;
}

void ConnectionProfileStore::forgetDroppedCredentials() {
    std::erase_if(droppedCredentialIds_,
                  [&](std::string const& id) { return referencedBy(profiles_, id) || passwords_.clear(id); });
}

template <typename Change>
bool ConnectionProfileStore::changeOnDisk(Change&& change) {
    sequence_.check("ConnectionProfileStore::changeOnDisk");
    if (!writable_) return false;
    ConfigFileLock const lock(path_);
    if (!lock.held() || !refresh()) return false;
    if (!change()) return false;
    forgetDroppedCredentials();
    return true;
}

bool ConnectionProfileStore::save() const {
    sequence_.check("ConnectionProfileStore::save");
    if (path_.empty()) return true;
    std::string const text = profilesFileText(profiles_, lastSelectedProfileId_);
    if (text.size() > kMaxFileBytes) return false;
    return writePrivateConfig(path_, text);
}

std::string ConnectionProfileStore::bridgeJson() const {
    sequence_.check("ConnectionProfileStore::bridgeJson");
    return profilesBridgeJson(profiles_, lastSelectedProfileId_);
}

bool ConnectionProfileStore::saveConnection(std::string const& endpointUrlArgument,
                                            std::string const& profileIdArgument,
                                            ConnectionSecuritySettings const& securityArgument,
                                            std::string const& mcpJson, bool recordSuccess,
                                            std::string const* password) {
    sequence_.check("ConnectionProfileStore::saveConnection");
    // Re-reading the file replaces the profile list, which the arguments may point into.
    std::string const endpointUrl = endpointUrlArgument;
    std::string const profileId = profileIdArgument;
    ConnectionSecuritySettings const security = securityArgument;
    std::string canonicalMcp;
    {
        json::Document const mcp(mcpJson);
        if (!normalizeMcpSettings(mcp.root(), canonicalMcp)) return false;
    }
    if (endpointUrl.empty()) return false;

    return changeOnDisk([&] {
        std::vector<ConnectionProfile> const backup = profiles_;
        std::string const backupSelected = lastSelectedProfileId_;
        auto const restore = [&] {
            profiles_ = backup;
            lastSelectedProfileId_ = backupSelected;
        };

        auto found = profiles_.end();
        if (!profileId.empty()) {
            found = std::find_if(profiles_.begin(), profiles_.end(), [&](ConnectionProfile const& p) {
                return p.id == profileId && p.endpointUrl == endpointUrl;
            });
        }
        if (found == profiles_.end()) {
            found = std::find_if(profiles_.begin(), profiles_.end(), [&](ConnectionProfile const& p) {
                return p.endpointUrl == endpointUrl && p.security == security;
            });
        }
        ConnectionProfile working;
        if (found != profiles_.end()) {
            working = *found;
            profiles_.erase(found);
        } else {
            working.id = randomUuid();
            working.name = endpointUrl;
            working.endpointUrl = endpointUrl;
            working.mcp = canonicalMcp;
        }
        // A password saved for other security choices is not handed to these ones.
        if (!(working.security == security)) working.credentialId.clear();
        working.security = security;

        std::string newCredentialId;
        if (password) {
            working.credentialId.clear();
            if (security.userIdentityType == "username" && !password->empty()) {
                newCredentialId = randomUuid();
                if (!passwords_.store(newCredentialId, passwordBinding(endpointUrl, security) + *password)) {
                    restore();
                    return false;
                }
                working.credentialId = newCredentialId;
            }
        }
        if (recordSuccess) working.lastConnectedAt = utcNow();

        profiles_.insert(profiles_.begin(), std::move(working));
        if (profiles_.size() > kMaxProfiles) profiles_.resize(kMaxProfiles);
        lastSelectedProfileId_ = profiles_.front().id;

        if (!save()) {
            if (!newCredentialId.empty()) passwords_.clear(newCredentialId);
            restore();
            return false;
        }
        // Only now that the file no longer names them may the old secrets go.
        for (ConnectionProfile const& old : backup) {
            if (old.credentialId.empty() || referencedBy(profiles_, old.credentialId)) continue;
            if (!passwords_.clear(old.credentialId)) {
                restore();
                if (save() && !newCredentialId.empty()) passwords_.clear(newCredentialId);
                return false;
            }
        }
        return true;
    });
}

bool ConnectionProfileStore::recordSuccessfulConnection(std::string const& endpointUrl, std::string const& profileId,
                                                        ConnectionSecuritySettings const& security,
                                                        std::string const& mcpJson) {
    return saveConnection(endpointUrl, profileId, security, mcpJson, true, nullptr);
}

bool ConnectionProfileStore::removeProfile(std::string const& profileIdArgument) {
    sequence_.check("ConnectionProfileStore::removeProfile");
    std::string const profileId = profileIdArgument;  // may point into the list a re-read replaces
    return changeOnDisk([&] {
        auto const found = findById(profiles_, profileId);
        if (found == profiles_.end()) return false;
        std::vector<ConnectionProfile> const backup = profiles_;
        std::string const backupSelected = lastSelectedProfileId_;
        std::string const credentialId = found->credentialId;
        profiles_.erase(found);
        if (lastSelectedProfileId_ == profileId) {
            lastSelectedProfileId_ = profiles_.empty() ? std::string() : profiles_.front().id;
        }
        if (!save()) {
            profiles_ = backup;
            lastSelectedProfileId_ = backupSelected;
            return false;
        }
        if (!credentialId.empty() && !passwords_.clear(credentialId)) {
            profiles_ = backup;
            lastSelectedProfileId_ = backupSelected;
            save();
            return false;
        }
        return true;
    });
}

bool ConnectionProfileStore::updateWorkspace(std::string const& profileIdArgument, std::string const& workspaceJson) {
    sequence_.check("ConnectionProfileStore::updateWorkspace");
    std::string const profileId = profileIdArgument;  // may point into the list a re-read replaces
    if (!writable_ || workspaceJson.size() > kMaxWorkspaceBytes) return false;
    std::string workspace;
    {
        json::Document const document(workspaceJson);
        json::Value const root = document.root();
        if (!root.isObject()) return false;
        unsigned long version = 0;
        if (!root.field("schemaVersion").unsignedInteger(version) || version != 1) return false;
        for (char const* key : kWorkspaceArrays) {
            json::Value const array = root.field(key);
            if (!array.isArray() || array.token()->size > kMaxWorkspaceElements) return false;
        }
        // The object's own text, brace to brace: anything around it (a trailing comment, say)
        // would corrupt the profile line it is written into.
        workspace = root.raw();
        if (workspace.empty() || workspace.front() != '{') return false;
    }
    return changeOnDisk([&] {
        auto const found = findById(profiles_, profileId);
        if (found == profiles_.end()) return false;
        std::string previous = std::exchange(found->workspace, workspace);
        if (save()) return true;
        findById(profiles_, profileId)->workspace = std::move(previous);
        return false;
    });
}

bool ConnectionProfileStore::updateMcpSettings(std::string const& profileIdArgument, std::string const& mcpJson) {
    sequence_.check("ConnectionProfileStore::updateMcpSettings");
    std::string const profileId = profileIdArgument;  // may point into the list a re-read replaces
    if (!writable_) return false;
    std::string canonical;
    {
        json::Document const document(mcpJson);
        if (!normalizeMcpSettings(document.root(), canonical)) return false;
    }
    return changeOnDisk([&] {
        auto const found = findById(profiles_, profileId);
        if (found == profiles_.end()) return false;
        std::string previous = std::exchange(found->mcp, canonical);
        if (save()) return true;
        findById(profiles_, profileId)->mcp = std::move(previous);
        return false;
    });
}

bool ConnectionProfileStore::readPassword(std::string const& profileId, std::string const& endpointUrl,
                                          ConnectionSecuritySettings const& security, std::string& password) const {
    sequence_.check("ConnectionProfileStore::readPassword");
    if (security.userIdentityType != "username") return false;
    auto const found = std::find_if(profiles_.begin(), profiles_.end(), [&](ConnectionProfile const& p) {
        return p.id == profileId && p.endpointUrl == endpointUrl && p.security == security && !p.credentialId.empty();
    });
    if (found == profiles_.end()) return false;
    std::string secret;
    if (!passwords_.lookup(found->credentialId, secret)) return false;
    std::string const binding = passwordBinding(found->endpointUrl, found->security);
    if (secret.size() < binding.size() || secret.compare(0, binding.size(), binding) != 0) return false;
    password = secret.substr(binding.size());
    return true;
}

}  // namespace xq::torvan
