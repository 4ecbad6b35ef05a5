/*
 * Keeps the saved connections in memory and in one JSON file, and their passwords in a separate
 * password store. The constructor loads or imports the list; later edits run through changeOnDisk,
 * which locks, re-reads, applies and saves, apart from undoAfterFailedClear, which takes the lock
 * itself. Operations that may need a password also queue through takeTurn and end in nextTurn, so
 * one runs at a time even while it waits for an answer. A new secret is stored before the file
 * names it, and an old one is cleared only after the file has stopped naming it, so a failure
 * between the steps leaves a usable profile.
 */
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

// Only ENOENT counts as absent. A path that stat cannot examine for another reason, such as EACCES
// on a folder, counts as present, so the constructor does not import over a file it merely cannot
// see.
bool exists(std::string const& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 || errno != ENOENT;
}

// Adds a slash only where one is needed: "/home/u" and "/home/u/" both give "/home/u/.config" for
// ".config". An empty first part returns the second unchanged, which is then a relative path.
std::string joinPath(std::string const& first, std::string const& second) {
    if (first.empty()) return second;
    if (first.back() == '/') return first + second;
    return first + "/" + second;
}

// An unset variable and one set to nothing both come back as an empty string, so callers test only
// for empty.
std::string environment(char const* name) {
    char const* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// What a stored secret starts with: the password is handed out only for this endpoint and
// these security settings.
std::string passwordBinding(std::string const& endpointUrl, ConnectionSecuritySettings const& security) {
    // readPassword compares this text byte for byte with the start of the secret, so a change to
    // the quoting, the security JSON or the line breaks makes passwords stored earlier unreadable.
    // JSON quoting escapes a line break inside the URL, which keeps the first line end
    // unambiguous.
    return json::quote(endpointUrl) + "\n" + connectionSecurityJson(security) + "\n";
}

// The text is 20 characters for a four-digit year, well within the 32-byte buffer. strftime
// returns 0 if it does not fit, which would give an empty string.
std::string utcNow() {
    std::time_t const now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::size_t const length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

// Asked before a secret is cleared: two profiles may carry the same credential id, and the secret
// has to stay while either one does.
bool referencedBy(std::vector<ConnectionProfile> const& profiles, std::string const& credentialId) {
    return std::any_of(profiles.begin(), profiles.end(),
                       [&](ConnectionProfile const& p) { return p.credentialId == credentialId; });
}

// The iterator is good only until the list changes. A re-read, insert or erase invalidates it, so
// callers search again instead of keeping it.
std::vector<ConnectionProfile>::iterator findById(std::vector<ConnectionProfile>& profiles, std::string const& id) {
    return std::find_if(profiles.begin(), profiles.end(), [&](ConnectionProfile const& p) { return p.id == id; });
}

// The workspace arrays of a profile, each bounded so one profile cannot bloat the file.
constexpr char const* kWorkspaceArrays[] = {"shortcuts", "subscriptions", "dataChanges", "events", "namespaceColors"};

}  // namespace

// Imports the legacy file when the store's own file is absent, otherwise reads its own. When a
// load fails, or a save fails under the lock, writable_ turns false for the rest of the run and
// changeOnDisk then refuses every edit.
ConnectionProfileStore::ConnectionProfileStore(std::string path, std::string const& legacyPath,
                                               PasswordStore& passwords)
    : secrets_(passwords, g_main_context_get_thread_default()), path_(std::move(path)) {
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
        // The first test for the file ran without the lock, so it has to be repeated now that no
        // other instance can be writing.
        if (exists(path_)) {
            // Another instance imported meanwhile: its file wins.
            if (!refresh()) writable_ = false;
            return;
        }
        // If the write fails, the imported profiles can still be listed but not changed. As long
        // as the store's own file is absent, the next start imports again.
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
    // The refresh sets needsRewrite_ anew from the file as it is now. If another instance tidied
    // the file during the wait for the lock, the flag is false and no second write happens.
    if (!refresh() || (needsRewrite_ && !save())) {
        writable_ = false;
        return;
    }
    // Comes after the save because until then the file on disk could still name these ids, and a
    // failed write would leave profiles whose passwords are gone.
    forgetDroppedCredentials();
}

std::string ConnectionProfileStore::defaultPath() { return joinPath(configDirectory(), "connections.json"); }

std::string ConnectionProfileStore::legacyPath() {
    if (!environment("XQ_TORVAN_CONFIG_DIR").empty()) return {};
    std::string base = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one. With HOME "/home/u" the base is
    // then "/home/u/.config"; with "/data/cfg" in XDG_CONFIG_HOME it is that folder.
    if (base.empty() || base.front() != '/') base = joinPath(environment("HOME"), ".config");
    return joinPath(joinPath(base, "xq-melvar"), "connection-profiles.json");
}

// Replaces the whole list, so references and iterators into profiles_ do not survive it. Dropped
// ids are added to those already waiting, without duplicates, because earlier ones may still have
// to be cleared.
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
    // With no file there is nothing to merge, so the list in memory stands and the next save
    // creates the file from it. This is how an import that did not get the lock is written later.
    if (path_.empty() || !exists(path_)) return true;  // nothing newer than what is held
    ProfilesFile current = readProfilesFile(path_);
    if (!current.ok) return false;
    adopt(std::move(current), true);
    return true;
}

void ConnectionProfileStore::forgetDroppedCredentials() {
    // Behind the change that dropped them, and without holding it up: an id whose clearing
    // fails stays listed for the next change.
    std::erase_if(droppedCredentialIds_, [&](std::string const& id) { return referencedBy(profiles_, id); });
    for (std::string const& id : droppedCredentialIds_) {
        secrets_.clear(id, [this, alive = lifetime_.ref(), id](bool cleared) {
            // The store may be gone when the answer arrives, so the liveness test has to come
            // before any member is touched.
            if (!alive.alive() || !cleared) return;
            std::erase(droppedCredentialIds_, id);
        });
    }
}

// Runs `change` under the file lock on a freshly read list. `change` must look its profile up
// itself, call save, and put the members back before it returns false, since nothing here undoes
// its edits. A false result can still leave the list newer than before, because the re-read stays.
template <typename Change>
bool ConnectionProfileStore::changeOnDisk(Change&& change) {
    sequence_.check("ConnectionProfileStore::changeOnDisk");
    saveProblem_.clear();
    if (!writable_) return false;
    // Cleared so that an old errno is not reported as the reason for a lock that was not obtained.
    // EWOULDBLOCK means another holder kept the lock, which is not a write problem.
    errno = 0;
    ConfigFileLock const lock(path_);
    if (!lock.held()) {
        // The lock file is created beside the profiles: an unwritable folder fails here first.
        if (errno != 0 && errno != EWOULDBLOCK) saveProblem_ = profilesWriteMessage(path_, errno);
        return false;
    }
    if (!refresh()) return false;
    if (!change()) return false;
    forgetDroppedCredentials();
    return true;
}

bool ConnectionProfileStore::save() const {
    sequence_.check("ConnectionProfileStore::save");
    if (path_.empty()) return true;
    std::string const text = profilesFileText(profiles_, lastSelectedProfileId_);
    // The limit covers all profiles together. Two workspaces of 2097152 bytes already use up the
    // 4194304 allowed, so the text around them makes the save fail. No saveProblem_ is set for
    // this case.
    if (text.size() > kMaxFileBytes) return false;
    errno = 0;
    if (writePrivateConfig(path_, text)) return true;
    if (errno != 0) saveProblem_ = profilesWriteMessage(path_, errno);
    return false;
}

std::string ConnectionProfileStore::bridgeJson() {
    sequence_.check("ConnectionProfileStore::bridgeJson");
    std::string text = profilesBridgeJson(profiles_, lastSelectedProfileId_);
    handOutWorkspaces();
    return text;
}

std::string ConnectionProfileStore::notificationJson() {
    sequence_.check("ConnectionProfileStore::notificationJson");
    // The text has to be built before handOutWorkspaces updates the record; the other way round
    // every workspace would look already delivered. After an edit the digest differs and the
    // workspace goes out whole once; the next notification, with no further edit, carries only the
    // digest.
    std::string text = profilesBridgeJson(profiles_, lastSelectedProfileId_, [this](ConnectionProfile const& profile) {
        auto const handed = handedOutWorkspaces_.find(profile.id);
        return handed != handedOutWorkspaces_.end() && handed->second == workspaceDigest(profile.workspace);
    });
    handOutWorkspaces();
    return text;
}

// A page that was handed an older workspace, or none, finds out by the digest: what is noted
// here only spares the pages workspaces they have.
void ConnectionProfileStore::handOutWorkspaces() {
    // Starting from nothing drops the entries of removed profiles. Profiles with an empty
    // workspace get no entry.
    handedOutWorkspaces_.clear();
    for (ConnectionProfile const& profile : profiles_) {
        if (!profile.workspace.empty()) handedOutWorkspaces_[profile.id] = workspaceDigest(profile.workspace);
    }
}

// Must use the same serialiser as save(), because undoAfterFailedClear compares this text to tell
// whether the file still holds a given change.
std::string ConnectionProfileStore::fileText() const { return profilesFileText(profiles_, lastSelectedProfileId_); }

void ConnectionProfileStore::takeTurn(std::function<void()> operation) {
    if (turnTaken_) {
        waitingTurns_.push_back(std::move(operation));
        return;
    }
    // Set before the call, since an operation may finish before it returns and nextTurn then
    // resets the flag. Setting it afterwards would leave it true with nothing running, and later
    // operations would wait forever.
    turnTaken_ = true;
    operation();
}

void ConnectionProfileStore::nextTurn() {
    // Has to be false before takeTurn below; otherwise the operation just removed would go to the
    // back of the queue with nobody left to start it.
    turnTaken_ = false;
    if (waitingTurns_.empty()) return;
    std::function<void()> next = std::move(waitingTurns_.front());
    waitingTurns_.pop_front();
    takeTurn(std::move(next));
}

void ConnectionProfileStore::finish(std::function<void(bool)> const& done, bool result) {
    // `done` may release the last shared pointer to the store, so the reference is taken first and
    // tested before nextTurn uses any member.
    AnchorRef const alive = lifetime_.ref();
    // A call made from `done` waits for the turns already waiting.
    if (done) done(result);
    if (alive.alive()) nextTurn();
}

void ConnectionProfileStore::saveConnection(std::string const& endpointUrl, std::string const& profileId,
                                            ConnectionSecuritySettings const& security, std::string const& mcpJson,
                                            bool recordSuccess, std::optional<std::string> password,
                                            std::function<void(bool)> done) {
    sequence_.check("ConnectionProfileStore::saveConnection");
    std::string canonicalMcp;
    {
        json::Document const mcp(mcpJson);
        // Refused arguments are answered directly, ahead of waiting operations. finish must not be
        // used here: no turn has been taken yet, and it would end the turn of another operation.
        if (!normalizeMcpSettings(mcp.root(), canonicalMcp)) return done(false);
    }
    if (endpointUrl.empty()) return done(false);

    // Everything the turn needs is copied: the arguments may point into the profile list.
    takeTurn([this, endpointUrl, profileId, security, canonicalMcp = std::move(canonicalMcp), recordSuccess,
              password = std::move(password), done = std::move(done)] {
        if (!writable_) return finish(done, false);
        // Holds its own copies because it may run from the password store's answer, after the
        // turn's own function object has been destroyed.
        auto const commit = [this, endpointUrl, profileId, security, canonicalMcp, recordSuccess,
                             replace = password.has_value(), done](std::string const& newCredentialId) {
            SecretsToClear secrets;
            if (!commitConnection(endpointUrl, profileId, security, canonicalMcp, recordSuccess, replace,
                                  newCredentialId, secrets)) {
                // The secret was stored a moment ago but no saved profile names it, so it is
                // removed again rather than left behind.
                if (!newCredentialId.empty()) secrets_.clear(newCredentialId, nullptr);
                return finish(done, false);
            }
            clearThenFinish(std::move(secrets), done);
        };
        // Three cases need no store call. With nullopt, `replace` is false and the profile keeps
        // its credential id. With an empty password, or an identity type other than "username",
        // `replace` is true and the empty id makes the profile forget its password.
        if (!password || security.userIdentityType != "username" || password->empty()) return commit("");
        // Stored first, under a fresh id that nothing names yet: until the file names it, a
        // failure anywhere leaves the saved profile as it was.
        std::string const newCredentialId = randomUuid();
        secrets_.store(newCredentialId, passwordBinding(endpointUrl, security) + *password,
                       [this, alive = lifetime_.ref(), newCredentialId, commit, done](bool stored) {
                           if (!alive.alive()) return;
                           if (!stored) return finish(done, false);
                           commit(newCredentialId);
                       });
    });
}

bool ConnectionProfileStore::commitConnection(std::string const& endpointUrl, std::string const& profileId,
                                              ConnectionSecuritySettings const& security,
                                              std::string const& canonicalMcp, bool recordSuccess,
                                              bool replacePassword, std::string const& newCredentialId,
                                              SecretsToClear& secrets) {
    return changeOnDisk([&] {
        // Taken after changeOnDisk has re-read the file, so restoring gives back what is on disk,
        // including changes by other instances.
        std::vector<ConnectionProfile> const backup = profiles_;
        std::string const backupSelected = lastSelectedProfileId_;
        auto const restore = [&] {
            profiles_ = backup;
            lastSelectedProfileId_ = backupSelected;
        };

        auto found = profiles_.end();
        // An id matches only together with its endpoint, so new security choices update that
        // profile in place. If the endpoint was edited, the id is passed over: a profile with the
        // new endpoint and equal security is used, or a new one is made and the old one stays.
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
        // Assigned after the comparison above, which needs the old settings to decide whether the
        // stored password still applies.
        working.security = security;
        if (replacePassword) working.credentialId = newCredentialId;
        if (recordSuccess) working.lastConnectedAt = utcNow();

        profiles_.insert(profiles_.begin(), std::move(working));
        // The front is the most recent, so the cut removes the oldest: adding to 20 profiles gives
        // 21, and the last one goes.
        if (profiles_.size() > kMaxProfiles) profiles_.resize(kMaxProfiles);
        lastSelectedProfileId_ = profiles_.front().id;

        if (!save()) {
            restore();
            return false;
        }
        // Only now that the file no longer names them may the old secrets go.
        secrets = SecretsToClear{{}, backup, backupSelected, fileText(), newCredentialId};
        // Compares the whole earlier list with the new one, which catches both a replaced password
        // and the password of a profile pushed out by the limit.
        for (ConnectionProfile const& old : backup) {
            if (old.credentialId.empty() || referencedBy(profiles_, old.credentialId)) continue;
            if (std::find(secrets.ids.begin(), secrets.ids.end(), old.credentialId) == secrets.ids.end())
                secrets.ids.push_back(old.credentialId);
        }
        return true;
    });
}

void ConnectionProfileStore::clearThenFinish(SecretsToClear secrets, std::function<void(bool)> done) {
    // With nothing to clear no answer would ever arrive, so the turn has to be ended here.
    if (secrets.ids.empty()) return finish(done, true);
    struct Progress {
        SecretsToClear secrets;
        std::size_t answered = 0;
        std::vector<std::string> kept;
    };
    auto progress = std::make_shared<Progress>(Progress{std::move(secrets), 0, {}});
    for (std::string const& id : progress->secrets.ids) {
        secrets_.clear(id, [this, alive = lifetime_.ref(), progress, id, done](bool cleared) {
            if (!alive.alive()) return;
            if (!cleared) progress->kept.push_back(id);
            // Only the last answer decides. With two ids the first raises the count to 1 and
            // returns; the second reaches 2 and either finishes or starts the undo.
            if (++progress->answered < progress->secrets.ids.size()) return;
            if (progress->kept.empty()) return finish(done, true);
            undoAfterFailedClear(progress->secrets, progress->kept, done);
        });
    }
}

void ConnectionProfileStore::undoAfterFailedClear(SecretsToClear const& secrets, std::vector<std::string> const& kept,
                                                  std::function<void(bool)> const& done) {
    // The change is taken back only while the file still holds exactly what it wrote; after
    // another change (here or in another instance) the file stands, and the secrets it no
    // longer names are tried again after the next change.
    {
        ConfigFileLock const lock(path_);
        // refresh() loads the file into the members first, so fileText() describes the disk and
        // not what this store remembered.
        if (lock.held() && refresh() && fileText() == secrets.committedText) {
            std::vector<ConnectionProfile> committed = std::move(profiles_);
            std::string committedSelected = std::move(lastSelectedProfileId_);
            profiles_ = secrets.before;
            lastSelectedProfileId_ = secrets.beforeSelected;
            if (save()) {
                // The restored file names the earlier credential again, so the secret stored for
                // the withdrawn change has no user left.
                if (!secrets.newCredentialId.empty()) secrets_.clear(secrets.newCredentialId, nullptr);
                return finish(done, false);
            }
            // The write failed, so the members go back to the committed state, which is what the
            // file was last read as holding.
            profiles_ = std::move(committed);
            lastSelectedProfileId_ = std::move(committedSelected);
        }
    }
    for (std::string const& id : kept)
        if (std::find(droppedCredentialIds_.begin(), droppedCredentialIds_.end(), id) == droppedCredentialIds_.end())
            droppedCredentialIds_.push_back(id);
    finish(done, false);
}

void ConnectionProfileStore::recordSuccessfulConnection(std::string const& endpointUrl, std::string const& profileId,
                                                        ConnectionSecuritySettings const& security,
                                                        std::string const& mcpJson, std::function<void(bool)> done) {
    saveConnection(endpointUrl, profileId, security, mcpJson, true, std::nullopt, std::move(done));
}

void ConnectionProfileStore::removeProfile(std::string const& profileId, std::function<void(bool)> done) {
    sequence_.check("ConnectionProfileStore::removeProfile");
    takeTurn([this, profileId, done = std::move(done)] {
        SecretsToClear secrets;
        bool const removed = changeOnDisk([&] {
            auto const found = findById(profiles_, profileId);
            if (found == profiles_.end()) return false;
            std::vector<ConnectionProfile> const backup = profiles_;
            std::string const backupSelected = lastSelectedProfileId_;
            // Copied because the erase below destroys the profile it belongs to.
            std::string const credentialId = found->credentialId;
            profiles_.erase(found);
            // Removing the selected profile selects the most recent one left, or none when the
            // list is empty. Removing another profile leaves the selection alone.
            if (lastSelectedProfileId_ == profileId) {
                lastSelectedProfileId_ = profiles_.empty() ? std::string() : profiles_.front().id;
            }
            if (!save()) {
                profiles_ = backup;
                lastSelectedProfileId_ = backupSelected;
                return false;
            }
            secrets = SecretsToClear{{}, backup, backupSelected, fileText(), ""};
            if (!credentialId.empty() && !referencedBy(profiles_, credentialId)) secrets.ids.push_back(credentialId);
            return true;
        });
        if (!removed) return finish(done, false);
        clearThenFinish(std::move(secrets), done);
    });
}

// Takes no turn, so it can run while a saveConnection waits for the password store. That save
// later works on the list as it is then and keeps this workspace, and an undo finds a different
// file text and leaves the file alone.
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
            // All five arrays have to be present, even if empty. One with 10000 elements passes
            // and one with 10001 refuses the whole workspace.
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
        // Puts the old text back so that listings do not show a workspace the file does not hold.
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
        // Stores the normalised text rather than the caller's.
        std::string previous = std::exchange(found->mcp, canonical);
        if (save()) return true;
        findById(profiles_, profileId)->mcp = std::move(previous);
        return false;
    });
}

void ConnectionProfileStore::readPassword(std::string const& profileId, std::string const& endpointUrl,
                                          ConnectionSecuritySettings const& security,
                                          std::function<void(std::optional<std::string>)> done) {
    sequence_.check("ConnectionProfileStore::readPassword");
    // Does the work of finish for an answer that carries a password: it answers while the turn is
    // still held, then starts the next one if the store still exists.
    auto const answer = [this, done](std::optional<std::string> password) {
        AnchorRef const alive = lifetime_.ref();
        done(std::move(password));
        if (alive.alive()) nextTurn();
    };
    takeTurn([this, profileId, endpointUrl, security, answer] {
        if (security.userIdentityType != "username") return answer(std::nullopt);
        // Searches the list in memory without a lock or a re-read, so a profile saved by another
        // instance is found only after this store has refreshed.
        auto const found = std::find_if(profiles_.begin(), profiles_.end(), [&](ConnectionProfile const& p) {
            return p.id == profileId && p.endpointUrl == endpointUrl && p.security == security &&
                   !p.credentialId.empty();
        });
        if (found == profiles_.end()) return answer(std::nullopt);
        // The expected binding is copied now, because the profile may be changed or removed before
        // the answer comes.
        secrets_.lookup(found->credentialId,
                        [alive = lifetime_.ref(), binding = passwordBinding(found->endpointUrl, found->security),
                         answer](std::optional<std::string> secret) {
                            if (!alive.alive()) return;
                            if (!secret || secret->size() < binding.size() ||
                                secret->compare(0, binding.size(), binding) != 0)
                                return answer(std::nullopt);
                            // Cuts by length, not at a line break, so a password may itself
                            // contain line breaks. For the password "abc" the secret is three
                            // bytes longer than the binding, and those three are returned.
                            answer(secret->substr(binding.size()));
                        });
    });
}

}  // namespace xq::torvan
