// The connection form model over in-memory stores (and a settings file where writing
// matters): applying forms, the stored password, effective security and settings updates.

#include <filesystem>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "connection/connection_preferences.hpp"
#include "connection_session_test_support.hpp"
#include "datatype/json_document.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::testing {
namespace {

// Checks the form model that turns a JSON connection form into an endpoint, security settings, a
// password and a pending password action. The fixture builds the model over profile and settings
// stores with empty paths and a password store in memory, and its helpers wait for asynchronous
// answers so that a test reads in sequence. Applying a form plans what happens to the stored
// password, and a draft save or a recorded success carries the plan out, so tests about stored
// passwords keep that order. Tests read the model's public fields directly and look into the
// profile store behind it. The settings tests set application defaults on the shared store or swap
// in one with a real file path.
constexpr char const* kNoneUri = "http://opcfoundation.org/UA/SecurityPolicy#None";

// Replaces the four characters 8765 in the default text, so 9000 gives the same JSON with
// "port":9000. The default must contain 8765: otherwise find returns npos and replace throws
// std::out_of_range.
std::string mcpWithPort(int port) {
    std::string text = defaultMcpSettingsJson();
    return text.replace(text.find("8765"), 4, std::to_string(port));
}

// gtest builds a new fixture for each test, so profiles, passwords and settings saved by one test
// are not seen by the next.
class ConnectionPreferencesTest : public ::testing::Test {
protected:
    using Configured = ConnectionPreferences::Configured;
    // Returns once configure has answered. The parsed document is a local that the form's root
    // belongs to, so waiting here keeps it alive while a form looks up its stored password.
    Configured configured(std::string const& form) {
        json::Document const document(form);
        return awaitAnswer<Configured>(
            [&](std::function<void(Configured)> done) { preferences->configure(document.root(), std::move(done)); });
    }
    // Reduces the outcome to applied or not. The optional flag separates a stored password that
    // could not be used from a malformed form, since both return false.
    bool configure(std::string const& form, bool* passwordUnavailable = nullptr) {
        Configured const outcome = configured(form);
        if (passwordUnavailable != nullptr) *passwordUnavailable = outcome == Configured::PasswordUnavailable;
        return outcome == Configured::Applied;
    }
    // Waits until the save has answered, which for a form with a password to remember comes after
    // the password store has answered.
    bool saveDraft() {
        return awaitAnswer<bool>([&](std::function<void(bool)> done) { preferences->saveConnectionDraft(done); });
    }
    // Does what follows a successful connection: the profile gets its time of last connection and
    // the pending password action is carried out.
    bool recordSuccess() {
        return awaitAnswer<bool>([&](std::function<void(bool)> done) { preferences->recordConnectionSuccess(done); });
    }
    bool update(std::string const& text) {
        json::Document const document(text);
        return preferences->update(document.root());
    }
    // Writes a profile straight into the store, past the model, and takes its id from the last
    // selected one. That works because saving a connection also selects it. A failed save is
    // reported but does not stop the test, and the id returned is then that of whatever was
    // selected before.
    std::string save(std::string const& url, ConnectionSecuritySettings const& security = {},
                     std::string const* password = nullptr) {
        EXPECT_TRUE(saveConnection(*profiles, url, "", security, defaultMcpSettingsJson(), false, password));
        return profiles->lastSelectedProfileId();
    }

    // The order of these members matters: the profile store is built with the password store, and
    // the preferences with both stores. Moving one above what it uses would hand over an object
    // that is not built yet.
    TempFolder folder;
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>("", "", passwords);
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    std::unique_ptr<ConnectionPreferences> preferences = std::make_unique<ConnectionPreferences>(profiles, settings);
};

// The fixture's model was built before a profile existed, so it shows the defaults, while a model
// built after two saves starts from the later one.
TEST_F(ConnectionPreferencesTest, StartsFromTheLastSelectedProfileOrTheDefaults) {
    EXPECT_EQ(preferences->endpointUrl, "opc.tcp://localhost:4840");
    EXPECT_EQ(preferences->security, ConnectionSecuritySettings{});
    EXPECT_EQ(preferences->mcpSettings, defaultMcpSettingsJson());
    // Pins the text character by character, key order included. mcpWithPort and the snapshot check
    // further down search this JSON as text and depend on its form.
    EXPECT_EQ(
        defaultMcpSettingsJson(),
        R"({"port":8765,"allowRemote":false,"requireToken":false,"access":{"read":{"mode":"everywhere","nodes":[]},"write":{"mode":"deny","nodes":[]},"methods":{"mode":"deny","nodes":[]}}})");

    ConnectionSecuritySettings signing;
    signing.messageSecurityMode = "Sign";
    std::string const first = save("opc.tcp://a:4840", signing);
    save("opc.tcp://b:4840");  // most recent and selected
    ConnectionPreferences fromSelected(profiles, settings);
    EXPECT_EQ(fromSelected.endpointUrl, "opc.tcp://b:4840");
    EXPECT_TRUE(fromSelected.password.empty());

    // With null stores the model has to bring its own empty ones, as the two checks after the next
    // dereference both.
    ConnectionPreferences constructedWithoutStores(nullptr, nullptr);
    EXPECT_EQ(constructedWithoutStores.endpointUrl, "opc.tcp://localhost:4840");
    EXPECT_TRUE(constructedWithoutStores.profileStore->profiles().empty());
    EXPECT_TRUE(constructedWithoutStores.settingsStore->path.empty()) << "an in-memory store never touches files";
    (void)first;
}

TEST_F(ConnectionPreferencesTest, RefusesMalformedFormsAndChangesNothing) {
    // Gives the model values to lose. A refused form that had already written its URL or password
    // before the fault was found would show in the last two checks of the loop.
    ASSERT_TRUE(configure(R"({"endpointUrl":"opc.tcp://kept:4840","password":"p"})"));
    char const* const refused[] = {
        R"([])",
        R"({})",
        R"({"endpointUrl":""})",
        R"({"endpointUrl":7})",
        R"({"endpointUrl":"opc.tcp://x:1\u0000"})",
        R"({"endpointUrl":"opc.tcp://x:1","security":{"trustMode":"sometimes"}})",
        R"({"endpointUrl":"opc.tcp://x:1","security":[]})",
        R"({"endpointUrl":"opc.tcp://x:1","password":5})",
        R"({"endpointUrl":"opc.tcp://x:1","password":"a\u0000b"})",
        R"({"endpointUrl":"opc.tcp://x:1","rememberPassword":"yes"})",
        R"({"endpointUrl":"opc.tcp://x:1","useStoredPassword":1})",
        R"({"endpointUrl":"opc.tcp://x:1","allowUnencryptedPassword":"true"})",
    };
    for (char const* form : refused) {
        SCOPED_TRACE(form);
        bool unavailable = false;
        EXPECT_FALSE(configure(form, &unavailable));
        // A malformed form must not be taken for a missing stored password, which is a separate
        // outcome.
        EXPECT_FALSE(unavailable);
        EXPECT_EQ(preferences->endpointUrl, "opc.tcp://kept:4840");
        EXPECT_EQ(preferences->password, "p");
    }
}

TEST_F(ConnectionPreferencesTest, AppliesAFormAndFindsItsProfile) {
    ConnectionSecuritySettings encrypted;
    encrypted.messageSecurityMode = "SignAndEncrypt";
    encrypted.trustMode = "pkiFolder";
    std::string const other = save("opc.tcp://other:4840");
    std::string const id = save("opc.tcp://plc:4840", encrypted);
    // Port 9000 marks the matching profile. Finding it in the model afterwards shows that the MCP
    // settings came from this profile and not from the defaults with 8765.
    ASSERT_TRUE(profiles->updateMcpSettings(id, mcpWithPort(9000)));

    // Legacy spellings are read as their current form; the profile id of another URL gives
    // way to the profile with this URL and these settings.
    ASSERT_TRUE(configure(
        R"({"endpointUrl":"opc.tcp://plc:4840","profileId":")" + other +
        R"(","security":{"messageSecurityMode":"Sign and encrypt","trustMode":"pki"},"allowUnencryptedPassword":true})"));
    EXPECT_EQ(preferences->security.messageSecurityMode, "SignAndEncrypt");
    EXPECT_EQ(preferences->security.trustMode, "pkiFolder");
    EXPECT_EQ(preferences->profileId, id);
    EXPECT_NE(preferences->mcpSettings.find("9000"), std::string::npos);
    EXPECT_TRUE(preferences->allowUnencryptedPassword);

    // Only an endpoint URL: default security, no password, no profile, default MCP settings.
    ASSERT_TRUE(configure(R"({"endpointUrl":"opc.tcp://new:4840"})"));
    EXPECT_EQ(preferences->security, ConnectionSecuritySettings{});
    EXPECT_TRUE(preferences->password.empty());
    EXPECT_TRUE(preferences->profileId.empty());
    EXPECT_EQ(preferences->mcpSettings, defaultMcpSettingsJson());
    EXPECT_FALSE(preferences->allowUnencryptedPassword) << "each form says it anew";
    // A form that says nothing about a password plans no change to the stored one.
    EXPECT_EQ(preferences->passwordAction, ConnectionPreferences::KeepPassword);
}

// Follows one password through its life: typed and to be remembered (StorePassword), written by
// the draft save, read back for a later form, and removed after a form that no longer wants it
// remembered. The settings in `user` repeat the form's identity because the stored password is
// read with the URL and these settings.
TEST_F(ConnectionPreferencesTest, UsesRemembersAndForgetsTheStoredPassword) {
    ConnectionSecuritySettings user;
    user.userIdentityType = "username";
    user.username = "operator";
    std::string const url = "opc.tcp://plc:4840";
    ASSERT_TRUE(configure(
        R"({"endpointUrl":"opc.tcp://plc:4840","security":{"userIdentityType":"username","username":"operator"},"password":"secret","rememberPassword":true})"));
    EXPECT_EQ(preferences->passwordAction, ConnectionPreferences::StorePassword);
    ASSERT_TRUE(saveDraft());
    // The save has used up the plan, so a later save does not write the password again.
    EXPECT_EQ(preferences->passwordAction, ConnectionPreferences::KeepPassword);
    std::string const id = preferences->profileId;
    ASSERT_FALSE(id.empty());
    std::string stored;
    ASSERT_TRUE(readPassword(*profiles, id, url, user, stored));
    EXPECT_EQ(stored, "secret");

    std::string const base = R"({"endpointUrl":"opc.tcp://plc:4840","profileId":")" + id +
                             R"(","security":{"userIdentityType":"username","username":"operator"})";
    // A row that is not accepted must be reported as PasswordUnavailable, not as a malformed form.
    struct Case {
        std::string tail;
        bool accepted;
    };
    // The stored password is used where the form also has rememberPassword true and brings no
    // typed password. The first three rows break this in turn: a typed password, rememberPassword
    // false, rememberPassword left out. The accepted row stands last because the checks after the
    // loop read the state it leaves behind.
    Case const cases[] = {
        {R"(,"useStoredPassword":true,"password":"typed","rememberPassword":true})", false},
        {R"(,"useStoredPassword":true,"rememberPassword":false})", false},
        {R"(,"useStoredPassword":true})", false},
        {R"(,"useStoredPassword":true,"rememberPassword":true})", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.tail);
        bool unavailable = false;
        EXPECT_EQ(configure(base + c.tail, &unavailable), c.accepted);
        EXPECT_EQ(unavailable, !c.accepted);
    }
    EXPECT_EQ(preferences->password, "secret");
    EXPECT_EQ(preferences->passwordAction, ConnectionPreferences::KeepPassword)
        << "a connect with the stored password never rewrites it";

    // Applying this form plans the removal, and recording the success carries it out: the password
    // can then no longer be read, while the profile stays.
    ASSERT_TRUE(configure(base + R"(,"rememberPassword":false})"));
    EXPECT_EQ(preferences->passwordAction, ConnectionPreferences::ForgetPassword);
    ASSERT_TRUE(recordSuccess());
    EXPECT_FALSE(readPassword(*profiles, id, url, user, stored));
    EXPECT_FALSE(profiles->profiles().front().lastConnectedAt.empty());
}

// A form that waits for its stored password does not overtake a form sent after it, and a
// second save made while the first one stores the password does not store it again.
TEST_F(ConnectionPreferencesTest, FormsAndSavesKeepTheirOrderWhileThePasswordStoreAnswers) {
    std::string const user = R"("security":{"userIdentityType":"username","username":"operator"})";
    ASSERT_TRUE(configure(R"({"endpointUrl":"opc.tcp://plc:4840",)" + user +
                          R"(,"password":"secret","rememberPassword":true})"));
    std::optional<bool> draft, recorded;
    // Both saves start before the main loop turns, so the second begins while the first still
    // waits for the password store. Their callbacks write to the locals above, and the loop below
    // runs until the second has answered.
    preferences->saveConnectionDraft([&](bool saved) { draft = saved; });
    preferences->recordConnectionSuccess([&](bool saved) { recorded = saved; });
    EXPECT_FALSE(draft.has_value()) << "storing the password answers later";
    while (!recorded) g_main_context_iteration(nullptr, TRUE);
    // The first save has answered by the time the second has. Had the second overtaken it, `draft`
    // would still be empty and value_or would give false.
    EXPECT_TRUE(draft.value_or(false));
    EXPECT_TRUE(*recorded);
    EXPECT_EQ(passwords.items.size(), 1u);
    std::string const id = preferences->profileId;

    std::string const stored = R"({"endpointUrl":"opc.tcp://plc:4840","profileId":")" + id + R"(",)" + user +
                               R"(,"useStoredPassword":true,"rememberPassword":true})";
    // This document has to outlive the open configure call, so it stays in scope until the first
    // outcome is in.
    json::Document const first(stored);
    std::optional<Configured> firstOutcome;
    preferences->configure(first.root(), [&](Configured outcome) { firstOutcome = outcome; });
    EXPECT_FALSE(firstOutcome.has_value());
    // This form needs nothing from the password store and is applied while the first still waits.
    // The first then ends as Replaced and leaves the other URL and the empty password as they are.
    ASSERT_TRUE(configure(R"({"endpointUrl":"opc.tcp://other:4840"})"));
    while (!firstOutcome) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(*firstOutcome, Configured::Replaced);
    EXPECT_EQ(preferences->endpointUrl, "opc.tcp://other:4840");
    EXPECT_TRUE(preferences->password.empty());

    // The same form with nothing sent after it is applied, so Replaced came from the order of the
    // two and not from the form.
    EXPECT_EQ(configured(stored), Configured::Applied);
    EXPECT_EQ(preferences->password, "secret");
}

TEST_F(ConnectionPreferencesTest, ResolvesEffectiveSecurityFromTheApplicationSettings) {
    std::string const appFolder = folder.path() + "/pki";
    settings->pkiFolderPath = appFolder;
    settings->serverTrustMode = "acceptAll";
    settings->pkiCertificateFile = "workbench.der";
    settings->pkiPrivateKeyFile = "workbench-key.pem";
    // The settings name bare files, and the expected paths place them below the PKI folder:
    // workbench.der becomes <folder>/pki/ApplCerts/own/certs/workbench.der, and the key goes to
    // own/private.
    std::string const certificate = appFolder + "/ApplCerts/own/certs/workbench.der";
    std::string const key = appFolder + "/ApplCerts/own/private/workbench-key.pem";

    struct Case {
        char const* mode;
        std::string folder;
        char const* expectedMode;
    };
    // The same folder in another spelling. Together with the row ending in "/." it shows that
    // folders are compared by location, not by text.
    std::string const relative = std::filesystem::relative(appFolder).string();
    // In these rows the application's certificate takes the place of "none" in either folder, but
    // of "selfSigned" only where the folder is empty or the application's own. A self-signed
    // certificate in another folder stays in use, so "selfSigned" with /elsewhere remains
    // "selfSigned".
    Case const cases[] = {
        {"none", "", "file"},
        {"none", folder.path() + "/elsewhere", "file"},
        {"selfSigned", "", "file"},
        {"selfSigned", appFolder + "/.", "file"},
        {"selfSigned", relative, "file"},
        {"selfSigned", folder.path() + "/elsewhere", "selfSigned"},
        {"file", "", "file"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " in " + c.folder);
        ConnectionSecuritySettings given;
        given.applicationCertificateMode = c.mode;
        given.pkiFolderPath = c.folder;
        given.messageSecurityMode = "Sign";
        ConnectionSecuritySettings const effective = preferences->effectiveSecurity(given);
        EXPECT_EQ(effective.trustMode, "acceptAll");
        // An empty folder takes the application's, while a given one comes back in the spelling it
        // was given, "/." included.
        EXPECT_EQ(effective.pkiFolderPath, c.folder.empty() ? appFolder : c.folder);
        EXPECT_EQ(effective.applicationCertificateMode, c.expectedMode);
        EXPECT_EQ(effective.messageSecurityMode, "Sign");
        if (std::string(c.mode) != "file" && std::string(c.expectedMode) == "file") {
            EXPECT_EQ(effective.applicationCertificatePath, certificate);
            EXPECT_EQ(effective.applicationPrivateKeyPath, key);
        }
    }

    // Names from the settings file stay inside the own folders.
    for (char const* name : {"../../etc/passwd", "a/b.der", "..", "/tmp/x.der"}) {
        SCOPED_TRACE(name);
        settings->pkiCertificateFile = name;
        // Names with a separator, an absolute path or ".." could lead out of the own folders, so
        // the call throws instead of returning a path.
        EXPECT_THROW(preferences->effectiveSecurity(ConnectionSecuritySettings{}), std::runtime_error);
    }
    // Without a certificate file name there is nothing to put in place of the connection's mode,
    // and the default "none" stays, although a key file is still named.
    settings->pkiCertificateFile.clear();
    ConnectionSecuritySettings const untouched = preferences->effectiveSecurity(ConnectionSecuritySettings{});
    EXPECT_EQ(untouched.applicationCertificateMode, "none");
}

TEST_F(ConnectionPreferencesTest, UpdatesSettingsAndMcpAllOrNothing) {
    std::string const path = folder.path() + "/settings.json";
    settings = std::make_shared<SettingsStore>(path);
    // The preferences have to be built again: the earlier object still holds the store without a
    // file.
    preferences = std::make_unique<ConnectionPreferences>(profiles, settings);

    ASSERT_TRUE(update(R"({"appearance":"dark"})"));
    std::string const written = readFile(path);
    EXPECT_NE(written.find("\"dark\""), std::string::npos);

    // An invalid "mcp" leaves file and MCP settings alone.
    std::string const mcpBefore = preferences->mcpSettings;
    // The appearance is valid by itself, so applying the update part by part would have written
    // "light" before the "mcp" part was refused.
    EXPECT_FALSE(update(R"({"appearance":"light","mcp":{"port":80}})"));
    EXPECT_EQ(readFile(path), written);
    EXPECT_EQ(preferences->mcpSettings, mcpBefore);

    // "mcp" alone: the connection's MCP settings change, the file does not.
    ASSERT_TRUE(update(R"({"mcp":)" + mcpWithPort(9100) + "}"));
    EXPECT_EQ(readFile(path), written);
    EXPECT_NE(preferences->mcpSettings.find("9100"), std::string::npos);
    std::string const snapshot = preferences->snapshotJson();
    // The snapshot joins two sources: port 9100 from the connection's MCP settings and "dark" from
    // the settings store. The search expects "port" to be the first key of "mcp".
    EXPECT_NE(snapshot.find(R"("mcp":{"port":9100)"), std::string::npos) << snapshot;
    EXPECT_NE(snapshot.find(R"("appearance":"dark")"), std::string::npos);

    // A root that is no object and a history limit of 99 are refused, and the file keeps its
    // earlier content.
    EXPECT_FALSE(update(R"([1])"));
    EXPECT_FALSE(update(R"({"historyLimit":99})"));
    EXPECT_EQ(readFile(path), written);
}

TEST(ValidSecurityModes, AcceptsTheCurrentTextsOnly) {
    ConnectionSecuritySettings settings;
    EXPECT_TRUE(validSecurityModes(settings));
    for (auto member :
         {&ConnectionSecuritySettings::trustMode, &ConnectionSecuritySettings::applicationCertificateMode,
          &ConnectionSecuritySettings::messageSecurityMode, &ConnectionSecuritySettings::userIdentityType}) {
        ConnectionSecuritySettings changed;
        // "pki" is a spelling that configure() still reads as "pkiFolder"; this check takes the
        // current texts and does no such translation. A new object in each round leaves one bad
        // field at a time, so a mode that went unchecked would show.
        changed.*member = "pki";
        EXPECT_FALSE(validSecurityModes(changed));
    }
    settings.messageSecurityMode = "Sign and encrypt";
    EXPECT_FALSE(validSecurityModes(settings));
    (void)kNoneUri;
}

}  // namespace
}  // namespace xq::torvan::testing
