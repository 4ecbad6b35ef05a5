// xq::torvan::ConnectionPreferences: the model behind one workbench session's connection
// form: the endpoint, the saved profile it belongs to, the connection's security settings,
// the password and what the next profile save does with it, and this connection's MCP
// settings. The connection session reads it for every attempt; the commands feed it.
//
//     ConnectionPreferences preferences(profileStore, settingsStore);
//     json::Document form(R"({"endpointUrl":"opc.tcp://plc:4840","security":{"trustMode":"acceptAll"}})");
//     preferences.configure(form.root(), [&](ConnectionPreferences::Configured outcome) {
//         if (outcome != ConnectionPreferences::Configured::Applied) { /* refused, unchanged */ }
//         auto effective = preferences.effectiveSecurity(preferences.security);
//     });
//
// A form that uses the stored password, and a profile save, wait for the password store (see
// ConnectionProfileStore); everything else answers before it returns.
//
// Runs on the GTK main thread only; no locks. The stores write their files themselves. Answers
// are not run once the preferences are gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "datatype/json_value.hpp"
#include "store/connection_profile_store.hpp"
#include "store/connection_security_settings.hpp"
#include "store/settings_store.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class ConnectionPreferences {
public:
    enum PasswordAction : std::int32_t { KeepPassword = 0, StorePassword = 1, ForgetPassword = 2 };

    // Empty pointers are replaced by stores that live in memory only and never touch files.
    // Loads the form of the last selected (else the most recent) profile.
    ConnectionPreferences(std::shared_ptr<ConnectionProfileStore> profileStore,
                          std::shared_ptr<SettingsStore> settingsStore);

    enum class Configured {
        Applied,
        Refused,              // not a valid form; nothing changed
        PasswordUnavailable,  // the stored password it asks for is not there; nothing changed
        Replaced,             // a later form came first while this one waited; nothing changed
    };
    // Applies the connection form; `form` is read before this returns.
    void configure(json::Value const& form, std::function<void(Configured)> done);
    // Whether a form is waiting for the stored password.
    bool configuring() const { return configuresWaiting_ > 0; }
    // Applies an application-settings update, "mcp" to this connection's MCP settings.
    // False: refused or not written; nothing changed.
    bool update(json::Value const& value);
    // Sets this connection's MCP settings, with its profile when the form has one.
    bool updateMcpSettings(json::Value const& value);
    // The settings a connection actually uses: "inherit" resolved, the application PKI folder
    // filled in, the application certificate of the settings substituted where the
    // connection names none. Throws std::runtime_error when the settings name a certificate
    // or key file that is not a plain file name.
    ConnectionSecuritySettings effectiveSecurity(ConnectionSecuritySettings settings) const;
    // The application settings JSON with this connection's MCP settings as "mcp".
    std::string snapshotJson() const;

    // done(false): not saved; the password the form asked to store is stored by the next save.
    void saveProfile(bool recordSuccess, std::function<void(bool)> done);
    void recordConnectionSuccess(std::function<void(bool)> done) { saveProfile(true, std::move(done)); }
    void saveConnectionDraft(std::function<void(bool)> done) { saveProfile(false, std::move(done)); }

    std::shared_ptr<ConnectionProfileStore> profileStore;
    std::shared_ptr<SettingsStore> settingsStore;
    std::string endpointUrl = "opc.tcp://localhost:4840";
    std::string profileId;
    std::string password;
    std::int32_t passwordAction = KeepPassword;
    ConnectionSecuritySettings security;
    std::string mcpSettings;
    // The user let this connection send its password over an endpoint without any
    // encryption of it (form member "allowUnencryptedPassword"; off unless the form says so).
    bool allowUnencryptedPassword = false;

private:
    struct Form;
    void apply(Form form);

    // Counts configure calls: a form that waited for its password is applied only when no
    // later one came meanwhile.
    std::uint64_t configureGeneration_ = 0;
    int configuresWaiting_ = 0;
    WeakAnchor lifetime_;
};

// True when the four enumerated security texts hold accepted values (no legacy spellings).
bool validSecurityModes(ConnectionSecuritySettings const& settings);

// The MCP settings of a connection that has none of its own.
std::string defaultMcpSettingsJson();

}  // namespace xq::torvan
