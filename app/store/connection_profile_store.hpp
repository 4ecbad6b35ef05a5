// The user's saved connections, kept most recent first (at most 20) in connections.json in
// the configuration folder, with their passwords in the password store.
//
//     auto profiles = std::make_shared<ConnectionProfileStore>(
//         ConnectionProfileStore::defaultPath(), ConnectionProfileStore::legacyPath(), systemPasswordStore());
//     std::string const password = "secret";
//     profiles->saveConnection(url, "", security, mcpJson, /*recordSuccess=*/true, &password);
//     std::string again;
//     profiles->readPassword(profiles->profiles().front().id, url, security, again);
//     send(profiles->bridgeJson());            // never holds a password or a credential id
//
// Loading happens once, in the constructor: a missing file is an empty store; a file that
// cannot be used leaves the store empty and not writable for the whole run, so the file is
// never overwritten. When connections.json does not exist yet, the former product's
// connection-profiles.json is imported (and left untouched). Failures are reported only as
// false; every change is all-or-nothing.
//
// A password is stored as a binding (endpoint URL and security settings) followed by the
// password, and handed out only for the same endpoint and security settings.
//
// Several running instances share the file: each change takes ConfigFileLock, re-reads the
// file and applies itself to what is on disk, so no instance overwrites another's change.
// Secret Service items of profiles that a load dropped (duplicates, unlisted, beyond 20) are
// cleared once a save has written a file that no longer names them.
//
// Threads: the GTK main thread only; no internal locking. Held by shared pointer; the
// password store must outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <xq/types/sequence_checker.hpp>

#include "store/connection_profile.hpp"
#include "store/connection_security_settings.hpp"
#include "store/password_store.hpp"

namespace xq::torvan {

struct ProfilesFile;

class ConnectionProfileStore {
public:
    static constexpr std::size_t kMaxProfiles = 20;
    static constexpr std::size_t kMaxFileBytes = 4194304;
    static constexpr std::size_t kMaxWorkspaceBytes = 2097152;
    static constexpr std::size_t kMaxWorkspaceElements = 10000;

    // An empty path makes a store that lives in memory only.
    ConnectionProfileStore(std::string path, std::string const& legacyPath, PasswordStore& passwords);

    static std::string defaultPath();
    // Empty when XQ_TORVAN_CONFIG_DIR is set: no import for a chosen configuration folder.
    static std::string legacyPath();

    std::vector<ConnectionProfile> const& profiles() const { return profiles_; }
    std::string const& lastSelectedProfileId() const { return lastSelectedProfileId_; }
    bool writable() const { return writable_; }
    // When the file could not be loaded: the message that names it and what is wrong with it.
    std::string const& loadProblem() const { return loadProblem_; }
    // The same, the first time it is asked for in the run only (empty after), for the one
    // message at start that tells it: every window group shares the store.
    std::string takeLoadProblemForStartup() { return std::exchange(startupProblemPending_, false) ? loadProblem_ : ""; }

    // Writes what this store holds; true without writing for an empty path. The changing
    // operations below call it after re-reading the file under the lock.
    bool save() const;
    // {"schemaVersion":1,"lastSelectedProfileId":...,"profiles":[...]} with "hasStoredPassword"
    // in place of credential ids.
    std::string bridgeJson() const;

    // Creates or updates the profile of endpointUrl and moves it to the front. password null
    // keeps the stored password; otherwise a non-empty password with identity type
    // "username" is stored, anything else forgets the stored one. mcpJson seeds new profiles
    // only, but is validated always.
    bool saveConnection(std::string const& endpointUrl, std::string const& profileId,
                        ConnectionSecuritySettings const& security, std::string const& mcpJson, bool recordSuccess,
                        std::string const* password);
    bool recordSuccessfulConnection(std::string const& endpointUrl, std::string const& profileId,
                                    ConnectionSecuritySettings const& security, std::string const& mcpJson);
    bool removeProfile(std::string const& profileId);
    bool updateWorkspace(std::string const& profileId, std::string const& workspaceJson);
    bool updateMcpSettings(std::string const& profileId, std::string const& mcpJson);
    bool readPassword(std::string const& profileId, std::string const& endpointUrl,
                      ConnectionSecuritySettings const& security, std::string& password) const;

private:
    void adopt(ProfilesFile&& loaded, bool clearDroppedLater);
    bool refresh();
    void forgetDroppedCredentials();
    template <typename Change>
    bool changeOnDisk(Change&& change);

    PasswordStore& passwords_;
    std::string path_;
    std::string loadProblem_;
    bool startupProblemPending_ = true;
    std::vector<ConnectionProfile> profiles_;
    std::string lastSelectedProfileId_;
    bool writable_ = true;
    bool needsRewrite_ = false;
    // Credential ids of profiles a load dropped, cleared after the next successful save.
    std::vector<std::string> droppedCredentialIds_;
    // Debug builds abort when the store is used from a second thread.
    xq::SequenceChecker sequence_;
};

}  // namespace xq::torvan
