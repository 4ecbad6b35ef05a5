// The user's saved connections, kept most recent first (at most 20) in connections.json in
// the configuration folder, with their passwords in the password store.
//
//     auto profiles = std::make_shared<ConnectionProfileStore>(
//         ConnectionProfileStore::defaultPath(), ConnectionProfileStore::legacyPath(), systemPasswordStore());
//     profiles->saveConnection(url, "", security, mcpJson, /*recordSuccess=*/true, "secret", [=](bool saved) {
//         if (!saved) return;                  // refused: file and password store unchanged
//         profiles->readPassword(profiles->profiles().front().id, url, security,
//                                [](std::optional<std::string> password) { ... });
//     });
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
// The operations that may touch the password store (saveConnection, removeProfile,
// readPassword) answer through a callback: the Secret Service is called on the store's
// PasswordQueue, never on the main thread, so a locked keyring's prompt or a service that does
// not answer leaves the windows turning. These operations take turns in the order they were
// asked for (a password read after a save sees the save); one that needs no password call and
// finds no earlier one waiting answers before it returns. The others (updateWorkspace,
// updateMcpSettings) answer at once; the secrets of dropped profiles are cleared behind them.
//
// Threads: the GTK main thread only (the thread of the main context it was made on); no
// internal locking. Held by shared pointer; the password store must outlive it. Answers are
// not run once the store is gone.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <xq/types/sequence_checker.hpp>

#include "store/connection_profile.hpp"
#include "store/connection_security_settings.hpp"
#include "store/password_queue.hpp"
#include "store/password_store.hpp"
#include "support/weak_anchor.hpp"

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

    // After a change that could not be written to the file: why, in the user's words (see
    // profilesWriteMessage); empty after one that was, or that failed for another reason.
    std::string const& saveProblem() const { return saveProblem_; }

    // Writes what this store holds; true without writing for an empty path. The changing
    // operations below call it after re-reading the file under the lock.
    bool save() const;
    // {"schemaVersion":1,"lastSelectedProfileId":...,"profiles":[...]} with "hasStoredPassword"
    // in place of credential ids and a "workspaceDigest" beside each workspace, for a page that
    // lists the profiles.
    std::string bridgeJson();
    // The same for the notification that every page gets after a change: a workspace the pages
    // were handed already, by a list or an earlier notification, goes as its digest only. A
    // page that does not hold the workspace of that digest lists the profiles again.
    std::string notificationJson();

    // Creates or updates the profile of endpointUrl and moves it to the front. password
    // nullopt keeps the stored password; otherwise a non-empty password with identity type
    // "username" is stored, anything else forgets the stored one. mcpJson seeds new profiles
    // only, but is validated always. done(false): refused, nothing changed.
    void saveConnection(std::string const& endpointUrl, std::string const& profileId,
                        ConnectionSecuritySettings const& security, std::string const& mcpJson, bool recordSuccess,
                        std::optional<std::string> password, std::function<void(bool)> done);
    void recordSuccessfulConnection(std::string const& endpointUrl, std::string const& profileId,
                                    ConnectionSecuritySettings const& security, std::string const& mcpJson,
                                    std::function<void(bool)> done);
    // done(false): no such profile, or nothing could be changed.
    void removeProfile(std::string const& profileId, std::function<void(bool)> done);
    bool updateWorkspace(std::string const& profileId, std::string const& workspaceJson);
    bool updateMcpSettings(std::string const& profileId, std::string const& mcpJson);
    // Runs `done` once every password store call asked for so far has answered, those behind
    // a change included (the secrets of dropped profiles).
    void afterPasswordCalls(std::function<void()> done) { secrets_.afterCalls(std::move(done)); }
    // The password stored with this profile for exactly this endpoint and these security
    // settings; nullopt when there is none or the password store failed.
    void readPassword(std::string const& profileId, std::string const& endpointUrl,
                      ConnectionSecuritySettings const& security,
                      std::function<void(std::optional<std::string>)> done);

private:
    // What a committed change left to do in the password store: the secrets it no longer
    // names, and how to put the change back should one of them not go.
    struct SecretsToClear {
        std::vector<std::string> ids;
        std::vector<ConnectionProfile> before;
        std::string beforeSelected;
        std::string committedText;
        std::string newCredentialId;
    };

    void adopt(ProfilesFile&& loaded, bool clearDroppedLater);
    bool refresh();
    void forgetDroppedCredentials();
    template <typename Change>
    bool changeOnDisk(Change&& change);
    // Runs `operation` now when no earlier one is waiting, else after them; every operation
    // ends by calling one of the finish functions below exactly once.
    void takeTurn(std::function<void()> operation);
    void finish(std::function<void(bool)> const& done, bool result);
    void nextTurn();
    bool commitConnection(std::string const& endpointUrl, std::string const& profileId,
                          ConnectionSecuritySettings const& security, std::string const& canonicalMcp,
                          bool recordSuccess, bool replacePassword, std::string const& newCredentialId,
                          SecretsToClear& secrets);
    void clearThenFinish(SecretsToClear secrets, std::function<void(bool)> done);
    void undoAfterFailedClear(SecretsToClear const& secrets, std::vector<std::string> const& kept,
                              std::function<void(bool)> const& done);
    std::string fileText() const;
    void handOutWorkspaces();

    PasswordQueue secrets_;
    std::string path_;
    std::string loadProblem_;
    // Set by save(), which is const: what the last write's failure was.
    mutable std::string saveProblem_;
    bool startupProblemPending_ = true;
    std::vector<ConnectionProfile> profiles_;
    std::string lastSelectedProfileId_;
    bool writable_ = true;
    bool needsRewrite_ = false;
    // Credential ids of profiles a load dropped, cleared after the next successful save.
    std::vector<std::string> droppedCredentialIds_;
    // Profile id to the digest of the workspace the pages were last handed whole.
    std::unordered_map<std::string, std::string> handedOutWorkspaces_;
    bool turnTaken_ = false;
    std::deque<std::function<void()>> waitingTurns_;
    // Debug builds abort when the store is used from a second thread.
    xq::SequenceChecker sequence_;
    WeakAnchor lifetime_;
};

}  // namespace xq::torvan
