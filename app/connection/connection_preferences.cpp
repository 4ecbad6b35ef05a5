#include "connection/connection_preferences.hpp"

#include <filesystem>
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

ConnectionPreferences::ConnectionPreferences(std::shared_ptr<ConnectionProfileStore> profiles,
                                             std::shared_ptr<SettingsStore> settings)
    : profileStore(std::move(profiles)), settingsStore(std::move(settings)) {
    if (!profileStore) profileStore = std::make_shared<ConnectionProfileStore>("", "", systemPasswordStore());
    if (!settingsStore) settingsStore = std::make_shared<SettingsStore>("");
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

bool ConnectionPreferences::configure(json::Value const& form, bool* passwordUnavailable) {
    std::string url;
    if (!form.isObject() || !form.field("endpointUrl").string(url) || url.empty() ||
        url.find('\0') != std::string::npos)
        return false;

    ConnectionSecuritySettings settings;
    std::string formProfileId;
    if (!form.field("profileId").string(formProfileId)) formProfileId.clear();
    json::Value const securityValue = form.field("security");
    if (securityValue.valid() && !decodeConnectionSecurity(securityValue, settings)) return false;

    std::string formPassword;
    json::Value passwordValue = form.field("password");
    if (!passwordValue.valid() && securityValue.valid()) passwordValue = securityValue.field("password");
    if (passwordValue.valid() && (!passwordValue.string(formPassword) || formPassword.find('\0') != std::string::npos))
        return false;

    replaceLegacyTexts(settings);
    bool hasRemember = false, remember = false, hasUseStored = false, useStored = false;
    bool hasAllowClear = false, allowClear = false;
    if (!validSecurityModes(settings) || !optionalBoolean(form, "rememberPassword", hasRemember, remember) ||
        !optionalBoolean(form, "useStoredPassword", hasUseStored, useStored) ||
        !optionalBoolean(form, "allowUnencryptedPassword", hasAllowClear, allowClear))
        return false;

    if (useStored) {
        std::string stored;
        if (!formPassword.empty() || !hasRemember || !remember ||
            !profileStore->readPassword(formProfileId, url, settings, stored)) {
            if (passwordUnavailable != nullptr) *passwordUnavailable = true;
            return false;
        }
        formPassword = std::move(stored);
    }

    passwordAction = useStored || !hasRemember ? KeepPassword : remember ? StorePassword : ForgetPassword;
    std::string const previousUrl = endpointUrl;
    ConnectionSecuritySettings const previousSecurity = security;
    endpointUrl = url;
    profileId = formProfileId;
    security = settings;
    password = std::move(formPassword);
    allowUnencryptedPassword = allowClear;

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
        if (endpointUrl != previousUrl || !(security == previousSecurity)) mcpSettings = defaultMcpSettingsJson();
    }
    return true;
}

ConnectionSecuritySettings ConnectionPreferences::effectiveSecurity(ConnectionSecuritySettings settings) const {
    if (settings.trustMode == "inherit") settings.trustMode = settingsStore->serverTrustMode;
    std::string const applicationFolder = !settingsStore->pkiFolderPath.empty()
                                              ? settingsStore->pkiFolderPath
                                              : (std::filesystem::path(configDirectory()) / "pki").string();
    bool sameFolder = true;
    if (settings.pkiFolderPath.empty())
        settings.pkiFolderPath = applicationFolder;
    else
        sameFolder = normalisedAbsolute(settings.pkiFolderPath) == normalisedAbsolute(applicationFolder);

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

bool ConnectionPreferences::update(json::Value const& value) {
    if (!value.isObject()) return false;
    nlohmann::ordered_json update = nlohmann::ordered_json::parse(value.raw(), nullptr, false);
    if (!update.is_object()) return false;

    SettingsStore check("");
    if (!check.apply(value)) return false;

    std::string const kept = settingsStore->json();
    bool const hasMcp = update.contains("mcp");
    nlohmann::ordered_json const mcp = hasMcp ? update["mcp"] : nlohmann::ordered_json();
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

std::string ConnectionPreferences::snapshotJson() const {
    nlohmann::ordered_json settings = nlohmann::ordered_json::parse(settingsStore->json(), nullptr, false);
    if (!settings.is_object()) settings = nlohmann::ordered_json::object();
    nlohmann::ordered_json mcp = nlohmann::ordered_json::parse(mcpSettings, nullptr, false);
    if (!mcp.is_discarded()) settings["mcp"] = std::move(mcp);
    return json::dump(settings);
}

bool ConnectionPreferences::saveProfile(bool recordSuccess) {
    std::string const empty;
    std::string const* passwordArgument = passwordAction == StorePassword    ? &password
                                          : passwordAction == ForgetPassword ? &empty
                                                                             : nullptr;
    bool const saved =
        profileStore->saveConnection(endpointUrl, profileId, security, mcpSettings, recordSuccess, passwordArgument);
    if (saved) {
        passwordAction = KeepPassword;
        profileId = profileStore->lastSelectedProfileId();
    }
    return saved;
}

}  // namespace xq::torvan
