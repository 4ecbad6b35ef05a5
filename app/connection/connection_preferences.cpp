/*
 * Checks a submitted connection form in full before any of it reaches the object, then applies it
 * at once or after the password store has answered. Applying a form also picks the saved profile
 * it belongs to, and with that the MCP settings in force. Saving passes the current form and a
 * one-time password action to the profile store. Since answers can arrive late, callbacks first
 * check that the object still exists and then compare a generation number to see whether a newer
 * form has taken over.
 */
#include "connection/connection_preferences.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "connection/pki_file_name.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
#include "store/mcp_settings.hpp"
#include "store/password_store.hpp"
#include "store/private_config.hpp"

namespace xq::torvan {
namespace {

// Has to run before validSecurityModes, which does not accept these older spellings: a form with
// trust mode "pki" passes only because it has become "pkiFolder" here.
void replaceLegacyTexts(ConnectionSecuritySettings& settings) {
    if (settings.trustMode == "pki") settings.trustMode = "pkiFolder";
    if (settings.applicationCertificateMode == "files") settings.applicationCertificateMode = "file";
    if (settings.messageSecurityMode == "Sign and encrypt") settings.messageSecurityMode = "SignAndEncrypt";
}

// Absent is fine; present must be a boolean.
bool optionalBoolean(json::Value const& form, char const* key, bool& present, bool& value) {
    json::Value const member = form.field(key);
    present = member.valid();
    return !present || member.boolean(value);
}

// Works on the text of the path alone, so symbolic links are not resolved and the folder need not
// exist. "/srv/pki/own/.." becomes "/srv/pki/" and then "/srv/pki". The error code overload keeps
// a failure from throwing.
std::filesystem::path normalisedAbsolute(std::string const& path) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    absolute = absolute.lexically_normal();
    // "a/b/" and "a/b/." normalise to "a/b/": compare without the trailing separator.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();
    return absolute;
}

}  // namespace

std::string defaultMcpSettingsJson() { return McpSettings{}.json(); }

// The comparison is exact and case-sensitive, and all four texts must match. An empty text is
// refused.
bool validSecurityModes(ConnectionSecuritySettings const& settings) {
    auto const oneOf = [](std::string const& value, std::initializer_list<char const*> accepted) {
        for (char const* name : accepted)
            if (value == name) return true;
        return false;
    };
    return oneOf(settings.trustMode, {"inherit", "acceptAll", "pkiFolder"}) &&
           oneOf(settings.applicationCertificateMode, {"none", "file", "selfSigned"}) &&
           oneOf(settings.messageSecurityMode, {"None", "Sign", "SignAndEncrypt"}) &&
           oneOf(settings.userIdentityType, {"anonymous", "username", "certificate"});
}

// Replaces null stores before anything reads them. The form then starts from the last selected
// profile, else the first in the list, else the member defaults. The password is not loaded here.
ConnectionPreferences::ConnectionPreferences(std::shared_ptr<ConnectionProfileStore> profiles,
                                             std::shared_ptr<SettingsStore> settings)
    : profileStore(std::move(profiles)), settingsStore(std::move(settings)) {
    if (!profileStore) profileStore = std::make_shared<ConnectionProfileStore>("", "", systemPasswordStore());
    if (!settingsStore) settingsStore = std::make_shared<SettingsStore>("");
    // Serves as the fallback when there is no profile; a profile found below brings its own MCP
    // settings.
    mcpSettings = settingsStore->mcp.empty() ? defaultMcpSettingsJson() : settingsStore->mcp;

    auto const& list = profileStore->profiles();
    ConnectionProfile const* initial = nullptr;
    for (auto const& profile : list)
        if (profile.id == profileStore->lastSelectedProfileId()) {
            initial = &profile;
            break;
        }
    if (initial == nullptr && !list.empty()) initial = &list.front();
    if (initial != nullptr) {
        profileId = initial->id;
        endpointUrl = initial->endpointUrl;
        security = initial->security;
        mcpSettings = initial->mcp;
    }
}

// Holds the decoded form while it is checked and perhaps waits for a password, so the public
// members keep their old values until apply. hasRemember tells an absent "rememberPassword" from
// one that is false, which apply treats differently.
struct ConnectionPreferences::Form {
    std::string url;
    std::string profileId;
    ConnectionSecuritySettings security;
    std::string password;
    bool hasRemember = false;
    bool remember = false;
    bool useStored = false;
    bool allowClear = false;
};

// Decodes and checks everything first, so a refusal at any point leaves the object as it was.
// Without a stored password, done runs before this returns.
void ConnectionPreferences::configure(json::Value const& value, std::function<void(Configured)> done) {
    Form form;
    if (!value.isObject() || !value.field("endpointUrl").string(form.url) || form.url.empty() ||
        form.url.find('\0') != std::string::npos)
        return done(Configured::Refused);

    // A missing or non-string profile id is not an error; it just means the form names no profile.
    if (!value.field("profileId").string(form.profileId)) form.profileId.clear();
    json::Value const securityValue = value.field("security");
    if (securityValue.valid() && !decodeConnectionSecurity(securityValue, form.security))
        return done(Configured::Refused);

    json::Value passwordValue = value.field("password");
    // The password may stand at the top level or inside "security", and the top level wins. A
    // top-level password of the wrong type is refused and does not fall back to the inner one.
    if (!passwordValue.valid() && securityValue.valid()) passwordValue = securityValue.field("password");
    if (passwordValue.valid() &&
        (!passwordValue.string(form.password) || form.password.find('\0') != std::string::npos))
        return done(Configured::Refused);

    replaceLegacyTexts(form.security);
    bool hasUseStored = false, hasAllowClear = false;
    if (!validSecurityModes(form.security) ||
        !optionalBoolean(value, "rememberPassword", form.hasRemember, form.remember) ||
        !optionalBoolean(value, "useStoredPassword", hasUseStored, form.useStored) ||
        !optionalBoolean(value, "allowUnencryptedPassword", hasAllowClear, form.allowClear))
        return done(Configured::Refused);

    // Counted only after all checks have passed, so a refused form does not displace an earlier
    // one that is still waiting.
    std::uint64_t const generation = ++configureGeneration_;
    if (!form.useStored) {
        apply(std::move(form));
        return done(Configured::Applied);
    }
    // Using the stored password requires "rememberPassword" to be present and true and no typed
    // password beside it.
    if (!form.password.empty() || !form.hasRemember || !form.remember) return done(Configured::PasswordUnavailable);
    ++configuresWaiting_;
    // Copies are needed because the same call moves the form into the callback, and C++ does not
    // fix the order in which arguments are evaluated.
    std::string const profileId = form.profileId, url = form.url;
    ConnectionSecuritySettings const security = form.security;
    profileStore->readPassword(
        profileId, url, security,
        [this, alive = lifetime_.ref(), generation, form = std::move(form),
         done = std::move(done)](std::optional<std::string> stored) mutable {
            // Must precede any use of a member, as the object may be gone by now. In that case
            // done is not called.
            if (!alive.alive()) return;
            // Lowered before done runs, so configuring() no longer counts this form when the
            // callback asks.
            --configuresWaiting_;
            if (generation != configureGeneration_) return done(Configured::Replaced);
            if (!stored) return done(Configured::PasswordUnavailable);
            form.password = std::move(*stored);
            apply(std::move(form));
            done(Configured::Applied);
        });
}

// Takes over a checked form, decides what the next save does with the password, and then links the
// form to a saved profile.
void ConnectionPreferences::apply(Form form) {
    // A password that came from the store, or a form silent about remembering, keeps what is
    // stored. Otherwise true stores the new password and false removes the old one.
    passwordAction = form.useStored || !form.hasRemember ? KeepPassword
                     : form.remember                      ? StorePassword
                                                          : ForgetPassword;
    // The old values are needed at the end to tell whether the connection really changed.
    std::string const previousUrl = endpointUrl;
    ConnectionSecuritySettings const previousSecurity = security;
    endpointUrl = std::move(form.url);
    profileId = std::move(form.profileId);
    security = std::move(form.security);
    password = std::move(form.password);
    allowUnencryptedPassword = form.allowClear;

    // The first pass wants the named profile at the same endpoint and ignores its security, so
    // edited security settings stay with their profile. Only if that fails does the second pass
    // accept a profile with equal endpoint and security.
    ConnectionProfile const* match = nullptr;
    for (auto const& profile : profileStore->profiles())
        if (profile.id == profileId && profile.endpointUrl == endpointUrl) {
            match = &profile;
            break;
        }
    if (match == nullptr)
        for (auto const& profile : profileStore->profiles())
            if (profile.endpointUrl == endpointUrl && profile.security == security) {
                match = &profile;
                break;
            }
    if (match != nullptr) {
        profileId = match->id;
        mcpSettings = match->mcp;
    } else {
        profileId.clear();
        // Applying the same unsaved form again keeps the MCP settings edited for it; a different
        // endpoint or security starts from the defaults.
        if (endpointUrl != previousUrl || !(security == previousSecurity)) mcpSettings = defaultMcpSettingsJson();
    }
}

// Works on its own copy, so the form keeps texts such as "inherit" and later changes to the
// application settings take effect at the next call.
ConnectionSecuritySettings ConnectionPreferences::effectiveSecurity(ConnectionSecuritySettings settings) const {
    if (settings.trustMode == "inherit") settings.trustMode = settingsStore->serverTrustMode;
    std::string const applicationFolder = !settingsStore->pkiFolderPath.empty()
                                              ? settingsStore->pkiFolderPath
                                              : (std::filesystem::path(configDirectory()) / "pki").string();
    // Stays true when the connection names no folder, since it then uses the application's.
    bool sameFolder = true;
    if (settings.pkiFolderPath.empty())
        settings.pkiFolderPath = applicationFolder;
    else
        sameFolder = normalisedAbsolute(settings.pkiFolderPath) == normalisedAbsolute(applicationFolder);

    // Mode "none" takes the application's certificate whatever the folder, "selfSigned" only if
    // the connection uses the application folder, and "file" keeps its own paths. With no
    // certificate file in the settings, nothing is substituted.
    bool const substitute = settings.applicationCertificateMode == "none" ||
                            (settings.applicationCertificateMode == "selfSigned" && sameFolder);
    if (substitute && !settingsStore->pkiCertificateFile.empty()) {
        // Names from the settings file: only plain file names inside the own folders.
        settings.applicationCertificateMode = "file";
        settings.applicationCertificatePath =
            ownCertificatePath(applicationFolder, settingsStore->pkiCertificateFile).string();
        settings.applicationPrivateKeyPath =
            ownPrivateKeyPath(applicationFolder, settingsStore->pkiPrivateKeyFile).string();
    }
    return settings;
}

// Splits the update: "mcp" goes to this connection, the rest to the application settings. An empty
// object succeeds without writing anything.
bool ConnectionPreferences::update(json::Value const& value) {
    if (!value.isObject()) return false;
    nlohmann::ordered_json update = nlohmann::ordered_json::parse(value.raw(), nullptr, false);
    if (!update.is_object()) return false;

    // A trial run of the whole update on a store without a file, so that content it refuses is
    // caught before the real settings are touched.
    SettingsStore check("");
    if (!check.apply(value)) return false;

    // Taken before the first write, to be put back if the MCP part fails afterwards.
    std::string const kept = settingsStore->json();
    bool const hasMcp = update.contains("mcp");
    nlohmann::ordered_json const mcp = hasMcp ? update["mcp"] : nlohmann::ordered_json();
    // The MCP part was copied out above; removing it keeps it out of the application settings and
    // leaves the object empty if there was nothing else.
    update.erase("mcp");
    bool const changedSettings = !update.empty();
    if (changedSettings) {
        json::Document const rest(json::dump(update));
        if (!settingsStore->update(rest.root())) return false;
    }
    if (hasMcp) {
        json::Document const mcpDocument(json::dump(mcp));
        if (!updateMcpSettings(mcpDocument.root())) {
            if (changedSettings) {
                json::Document const previous(kept);
                settingsStore->update(previous.root());
            }
            return false;
        }
    }
    return true;
}

// The profile is written first and the member changed only after that succeeds. Without a profile
// matching both id and endpoint, just the member changes, and the next saveProfile passes it on.
bool ConnectionPreferences::updateMcpSettings(json::Value const& value) {
    std::string normalised;
    if (!normalizeMcpSettings(value, normalised)) return false;
    for (auto const& profile : profileStore->profiles()) {
        if (profile.id != profileId || profile.endpointUrl != endpointUrl) continue;
        if (!profileStore->updateMcpSettings(profileId, normalised)) return false;
        break;
    }
    mcpSettings = std::move(normalised);
    return true;
}

// Settings that do not parse are replaced by an empty object, and MCP text that does not parse is
// not inserted, so the result is still an object.
std::string ConnectionPreferences::snapshotJson() const {
    nlohmann::ordered_json settings = nlohmann::ordered_json::parse(settingsStore->json(), nullptr, false);
    if (!settings.is_object()) settings = nlohmann::ordered_json::object();
    nlohmann::ordered_json mcp = nlohmann::ordered_json::parse(mcpSettings, nullptr, false);
    if (!mcp.is_discarded()) settings["mcp"] = std::move(mcp);
    return json::dump(settings);
}

void ConnectionPreferences::saveProfile(bool recordSuccess, std::function<void(bool)> done) {
    // Three cases go to the store: no value keeps the stored password, a text replaces it, and an
    // empty text removes it.
    std::optional<std::string> passwordArgument;
    if (passwordAction == StorePassword) passwordArgument = password;
    if (passwordAction == ForgetPassword) passwordArgument = std::string();
    // The save carries the password action; a second save made before it answers keeps the
    // stored password rather than store it twice.
    std::int32_t const action = std::exchange(passwordAction, KeepPassword);
    profileStore->saveConnection(
        endpointUrl, profileId, security, mcpSettings, recordSuccess, std::move(passwordArgument),
        [this, alive = lifetime_.ref(), generation = configureGeneration_, action,
         done = std::move(done)](bool saved) {
            if (!alive.alive()) return;
            // If a newer form was accepted while the save was running, its profile id and password
            // action must not be overwritten by this older answer.
            if (generation == configureGeneration_) {
                // The store may have created a profile for the form, so its id is read back. After
                // a failure the action is put back for the next save, unless another one has been
                // set meanwhile.
                if (saved)
                    profileId = profileStore->lastSelectedProfileId();
                else if (passwordAction == KeepPassword)
                    passwordAction = action;
            }
            if (done) done(saved);
        });
}

}  // namespace xq::torvan
