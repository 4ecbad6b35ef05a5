/*
 * Runs the profile store against real files in temporary folders and a fake password store, and
 * checks the list in memory, the bytes on disk and the stored secrets together. Tests often write
 * a file by hand, open a store on it and compare what was loaded. Others change the store and then
 * read the file or open a second store on the same path. Password work answers through callbacks,
 * so helpers and settle stand between a change and the checks on secrets. Further tests call the
 * parser and the write message directly, without a store.
 */
#include "store/connection_profile_store.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "datatype/json_document.hpp"
#include "store/mcp_settings.hpp"
#include "store/profiles_file.hpp"
#include "store/stored_file_problem.hpp"
#include "store_test_support.hpp"
#include "thread_cpu_clock.hpp"

namespace xq::torvan {
namespace {

using testing::FakePasswords;
using testing::modeOf;
using testing::otherEntries;
using testing::readFile;
using testing::ScopedEnv;
using testing::readPassword;
using testing::removeProfile;
using testing::saveConnection;
using testing::settle;
using testing::TempFolder;
using testing::writeFile;

// The default settings in written form. The parser fills in the same defaults when a profile has
// no "mcp" member, so the tests can compare against this text.
std::string const kMcp = McpSettings{}.json();
// Default security settings exactly as written, member order included, because the layout test
// compares the file byte for byte.
constexpr char kSecurity[] =
    R"({"messageSecurityMode":"None","securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None",)"
    R"("userTokenPolicyId":"","serverCertificateSha256":"","trustMode":"inherit","pkiFolderPath":"",)"
    R"("applicationCertificateMode":"none","applicationCertificatePath":"","applicationPrivateKeyPath":"",)"
    R"("userIdentityType":"anonymous","username":"","userCertificatePath":"","userPrivateKeyPath":""})";
// The security text inside every password binding; pinned, since a change would orphan the
// passwords already stored.
constexpr char kUserSecurity[] =
    R"({"messageSecurityMode":"None","securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None",)"
    R"("userTokenPolicyId":"","serverCertificateSha256":"","trustMode":"inherit","pkiFolderPath":"",)"
    R"("applicationCertificateMode":"none","applicationCertificatePath":"","applicationPrivateKeyPath":"",)"
    R"("userIdentityType":"username","username":"operator","userCertificatePath":"","userPrivateKeyPath":""})";
// A minimal workspace that updateWorkspace accepts: version 1 and the five lists, all empty.
constexpr char kWorkspace[] =
    R"({"schemaVersion":1,"shortcuts":[],"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[]})";

// Differs from the default settings in identity type and user name alone, so a password can be
// stored for it.
ConnectionSecuritySettings userSecurity(std::string const& name = "operator") {
    ConnectionSecuritySettings security;
    security.userIdentityType = "username";
    security.username = name;
    return security;
}

// A different n gives a different endpoint, which keeps the loader from dropping entries as
// duplicates.
std::string endpoint(int n) { return "opc.tcp://host" + std::to_string(n) + ":4840"; }

// A profile object in file form, with "mcp" unless told otherwise.
std::string profileJson(std::string const& id, std::string const& url, std::string const& credentialId = "",
                        bool withMcp = true) {
    // The arguments are pasted in without quoting, so a caller can pass a JSON escape as part of
    // an id. Name and security are left out: the loader then uses the endpoint as the name and the
    // default security.
    std::string text = R"({"id":")" + id + R"(","endpointUrl":")" + url + R"(")";
    if (withMcp) text += R"(,"mcp":)" + kMcp;
    if (!credentialId.empty()) text += R"(,"credentialId":")" + credentialId + R"(")";
    return text + "}";
}

// Recent ids and profiles are given separately, so a test can list ids without entries and entries
// without ids. The selected id is "p0" even where no such profile exists, which the loader
// accepts.
std::string fileWith(std::vector<std::string> const& recent, std::vector<std::string> const& profiles) {
    std::string text = R"({"schemaVersion":1,"recentProfileIds":[)";
    for (std::size_t i = 0; i < recent.size(); ++i) text += (i ? ",\"" : "\"") + recent[i] + "\"";
    text += R"(],"lastSelectedProfileId":"p0","profiles":[)";
    for (std::size_t i = 0; i < profiles.size(); ++i) text += (i ? "," : "") + profiles[i];
    return text + "]}";
}

// Each open() builds a new store on the same path and the same passwords, which is how the tests
// imitate a restart or a second running instance.
class ProfileStoreTest : public ::testing::Test {
protected:
    std::string path() const { return temp / "cfg/connections.json"; }
    // The empty second argument means no legacy file. The cast lets this const helper pass on the
    // member; the fixture object itself is not const, so changing passwords through it is allowed.
    ConnectionProfileStore open() const {
        return ConnectionProfileStore(path(), "", const_cast<FakePasswords&>(passwords));
    }

    TempFolder temp;
    // Outlives the stores, which are locals of the test bodies and hold on to it.
    FakePasswords passwords;
};

TEST_F(ProfileStoreTest, WritesTheFileLayoutAndABridgeFormWithoutSecrets) {
    ConnectionProfileStore store = open();
    std::string const password = "hunter2";
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &password));
    ASSERT_TRUE(saveConnection(store, endpoint(2), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    ASSERT_EQ(store.profiles().size(), 2u);
    // References into the store's own list, good only until the next change. That is why the
    // second removal below asks the store for its first profile again instead of using older.
    ConnectionProfile const& newest = store.profiles()[0];
    ConnectionProfile const& older = store.profiles()[1];
    // The third group must start with 4 and the fourth with 8, 9, a or b, as the version and
    // variant bits set in randomUuid demand.
    EXPECT_TRUE(
        std::regex_match(newest.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(newest.name, endpoint(2));
    EXPECT_EQ(store.lastSelectedProfileId(), newest.id);

    std::string const userSecurityJson = kUserSecurity;
    // The connection saved last comes first, in the ids and in the profiles alike. Only the
    // profile with a password ends in a credentialId member, and neither has a workspace member.
    std::string const expected = "{\n"
                                 "  \"schemaVersion\": 1,\n"
                                 "  \"recentProfileIds\": [\"" +
                                 newest.id + "\", \"" + older.id +
                                 "\"],\n"
                                 "  \"lastSelectedProfileId\": \"" +
                                 newest.id +
                                 "\",\n"
                                 "  \"profiles\": [\n"
                                 "    {\"id\":\"" +
                                 newest.id + "\",\"name\":\"" + endpoint(2) + "\",\"endpointUrl\":\"" + endpoint(2) +
                                 "\",\"lastConnectedAt\":\"\",\"security\":" + kSecurity + ",\"mcp\":" + kMcp +
                                 "},\n"
                                 "    {\"id\":\"" +
                                 older.id + "\",\"name\":\"" + endpoint(1) + "\",\"endpointUrl\":\"" + endpoint(1) +
                                 "\",\"lastConnectedAt\":\"\",\"security\":" + userSecurityJson + ",\"mcp\":" + kMcp +
                                 ",\"credentialId\":\"" + older.credentialId +
                                 "\"}\n"
                                 "  ]\n"
                                 "}\n";
    EXPECT_EQ(readFile(path()), expected);
    EXPECT_EQ(modeOf(path()), 0600u);
    EXPECT_EQ(modeOf(temp / "cfg"), 0700u);
    // The lock file may stay beside the target, but a leftover temporary file would show up here.
    EXPECT_TRUE(otherEntries(temp / "cfg", {"connections.json", "connections.json.lock"}).empty());

    // The password lives only in the password store, behind its exact binding.
    EXPECT_EQ(passwords.items.at(older.credentialId),
              std::string("\"opc.tcp://host1:4840\"\n") + kUserSecurity + "\nhunter2");
    EXPECT_EQ(readFile(path()).find("hunter2"), std::string::npos);
    std::string const bridge = store.bridgeJson();
    EXPECT_EQ(bridge.find("credentialId"), std::string::npos);
    EXPECT_EQ(bridge.find("hunter2"), std::string::npos);
    // The closing brace right after true shows that the flag is the profile's last member, since
    // no workspace follows.
    EXPECT_NE(bridge.find(R"(,"hasStoredPassword":true})"), std::string::npos);
    // rfind with position 0 can match at the start alone, so this tests a prefix.
    EXPECT_EQ(
        bridge.rfind(R"({"schemaVersion":1,"lastSelectedProfileId":")" + newest.id + R"(","profiles":[{"id":)", 0), 0u);

    // Arguments that point into the store's own list survive the re-read before the change.
    ASSERT_TRUE(removeProfile(store, newest.id));
    ASSERT_TRUE(removeProfile(store, store.profiles()[0].id));
    EXPECT_TRUE(passwords.items.empty());
    EXPECT_EQ(store.lastSelectedProfileId(), "");
    // With no profiles left, the layout keeps an empty line between the brackets of the list.
    EXPECT_EQ(readFile(path()),
              "{\n  \"schemaVersion\": 1,\n  \"recentProfileIds\": [],\n  \"lastSelectedProfileId\": \"\",\n"
              "  \"profiles\": [\n\n  ]\n}\n");
}

TEST_F(ProfileStoreTest, PasswordsAreHandedOutOnlyForTheirEndpointAndSecurity) {
    ConnectionProfileStore store = open();
    std::string const password = "s3cret";
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, true, &password));
    // A copy, because the saves below replace the list while its id, credential id and time are
    // still needed.
    ConnectionProfile const profile = store.profiles()[0];
    EXPECT_TRUE(std::regex_match(profile.lastConnectedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));

    // The marker text shows that a refused read leaves out alone, and does not merely return
    // false.
    std::string out = "untouched";
    ASSERT_TRUE(readPassword(store, profile.id, endpoint(1), userSecurity(), out));
    EXPECT_EQ(out, "s3cret");

    out = "untouched";
    // Three refusals in turn: another endpoint, another user name and another identity type, each
    // with the right profile id.
    EXPECT_FALSE(readPassword(store, profile.id, endpoint(2), userSecurity(), out));
    EXPECT_FALSE(readPassword(store, profile.id, endpoint(1), userSecurity("other"), out));
    ConnectionSecuritySettings anonymous = userSecurity();
    anonymous.userIdentityType = "anonymous";
    EXPECT_FALSE(readPassword(store, profile.id, endpoint(1), anonymous, out));
    // A secret written for another endpoint is not handed out under this one.
    passwords.items[profile.credentialId] =
        "\"" + endpoint(9) + "\"\n" + connectionSecurityJson(userSecurity()) + "\nx";
    EXPECT_FALSE(readPassword(store, profile.id, endpoint(1), userSecurity(), out));
    EXPECT_EQ(out, "untouched");

    // Saved again with other security and no password: the old secret is forgotten.
    passwords.items[profile.credentialId] =
        "\"" + endpoint(1) + "\"\n" + connectionSecurityJson(userSecurity()) + "\ns3cret";
    ConnectionSecuritySettings signedSecurity = userSecurity();
    signedSecurity.messageSecurityMode = "Sign";
    // The id together with the same endpoint finds the profile although the security changed, so
    // id and connection time survive. The password was bound to the old security and cannot be
    // kept.
    ASSERT_TRUE(saveConnection(store, endpoint(1), profile.id, signedSecurity, kMcp, false, nullptr));
    EXPECT_EQ(store.profiles()[0].id, profile.id);
    EXPECT_EQ(store.profiles()[0].lastConnectedAt, profile.lastConnectedAt);
    EXPECT_TRUE(store.profiles()[0].credentialId.empty());
    EXPECT_TRUE(passwords.items.empty());
}

TEST_F(ProfileStoreTest, PasswordChoicesOnSave) {
    ConnectionProfileStore store = open();
    std::string const first = "one";
    std::string const second = "two";
    std::string const empty;
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &first));
    // Copied, since the next save replaces the profile this id is read from.
    std::string const firstId = store.profiles()[0].credentialId;

    // A changed password gets a new credential id; the old one is cleared.
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &second));
    std::string const secondId = store.profiles()[0].credentialId;
    EXPECT_NE(secondId, firstId);
    EXPECT_EQ(passwords.items.count(firstId), 0u);

    // A null pointer keeps it, an empty password forgets it.
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, nullptr));
    EXPECT_EQ(store.profiles()[0].credentialId, secondId);
    // Null and empty differ on purpose: null means the caller says nothing about the password, an
    // empty string asks for it to be forgotten.
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &empty));
    EXPECT_TRUE(store.profiles()[0].credentialId.empty());
    EXPECT_TRUE(passwords.items.empty());

    // A password for another identity type is not stored.
    ASSERT_TRUE(saveConnection(store, endpoint(2), "", ConnectionSecuritySettings{}, kMcp, false, &first));
    EXPECT_TRUE(store.profiles()[0].credentialId.empty());
    EXPECT_TRUE(passwords.items.empty());
    // The second endpoint is still saved as a profile; the password alone is left out.
    EXPECT_EQ(store.profiles().size(), 2u);
}

TEST_F(ProfileStoreTest, SavingMatchesByIdAndEndpointThenByEndpointAndSecurity) {
    ConnectionProfileStore store = open();
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    std::string const firstId = store.profiles()[0].id;
    // Gives the profile MCP settings that differ from kMcp, so that a later save passing kMcp
    // would show if it replaced them.
    ASSERT_TRUE(store.updateMcpSettings(
        firstId, R"({"port":9000,"allowRemote":true,"requireToken":true,)"
                 R"("access":{"read":{"mode":"deny","nodes":[]},"write":{"mode":"deny","nodes":[]},)"
                 R"("methods":{"mode":"deny","nodes":[]}}})"));
    std::string const customMcp = store.profiles()[0].mcp;

    // The id of profile 1 with another endpoint creates a new profile and leaves profile 1.
    ASSERT_TRUE(saveConnection(store, endpoint(2), firstId, ConnectionSecuritySettings{}, kMcp, false, nullptr));
    ASSERT_EQ(store.profiles().size(), 2u);
    // An id alone is no match. Reusing it for another endpoint would turn profile 1 into a
    // different connection.
    EXPECT_NE(store.profiles()[0].id, firstId);
    EXPECT_EQ(store.profiles()[1].endpointUrl, endpoint(1));

    // Found by endpoint and security; the given MCP text is checked but does not replace the stored one.
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    EXPECT_EQ(store.profiles()[0].id, firstId);
    EXPECT_EQ(store.profiles()[0].mcp, customMcp);
    EXPECT_FALSE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, R"({"port":80})", false, nullptr));
    // An empty endpoint is refused on save. The loader would skip such an entry as unusable.
    EXPECT_FALSE(saveConnection(store, "", "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
}

TEST_F(ProfileStoreTest, TheTwentyFirstProfileDropsTheOldestAndClearsItsSecret) {
    ConnectionProfileStore store = open();
    std::string const password = "pw";
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(saveConnection(store, endpoint(i), "", userSecurity(), kMcp, false, &password));
    // New profiles go to the front, so after saving 0 to 19 the last one is endpoint 0.
    std::string const oldestCredential = store.profiles().back().credentialId;
    ASSERT_EQ(passwords.items.size(), 20u);

    ASSERT_TRUE(saveConnection(store, endpoint(20), "", userSecurity(), kMcp, false, &password));
    ASSERT_EQ(store.profiles().size(), 20u);
    // Endpoint 0 has gone and endpoint 1 is now the oldest. Twenty secrets, plus the new one,
    // minus the dropped one, leaves twenty again.
    EXPECT_EQ(store.profiles().back().endpointUrl, endpoint(1));
    EXPECT_EQ(passwords.items.count(oldestCredential), 0u);
    EXPECT_EQ(passwords.items.size(), 20u);
}

TEST_F(ProfileStoreTest, ProfilesDroppedAtLoadLoseTheirSecretsAfterTheFirstSave) {
    std::vector<std::string> recent;
    std::vector<std::string> profiles;
    // 21 listed profiles, one more than the limit, so p20 is the one left out.
    for (int i = 0; i < 21; ++i) {
        std::string const id = "p" + std::to_string(i);
        recent.push_back(id);
        profiles.push_back(profileJson(id, endpoint(i), "cred-" + std::to_string(i)));
        passwords.items["cred-" + std::to_string(i)] = "secret";
    }
    // One entry for each further way to be dropped: not in the recent list, same endpoint and
    // security as p0, and no id.
    profiles.push_back(profileJson("unlisted", endpoint(50), "cred-unlisted"));
    profiles.push_back(profileJson("duplicate", endpoint(0), "cred-duplicate"));
    profiles.push_back(profileJson("", endpoint(51), "cred-no-id"));
    profiles.push_back(profileJson("shared", endpoint(52), "cred-0"));  // still named by p0
    for (char const* id : {"cred-unlisted", "cred-duplicate", "cred-no-id"}) passwords.items[id] = "secret";
    // The file names 25 entries but 24 different credentials, because "shared" reuses cred-0.
    writeFile(path(), fileWith(recent, profiles));

    ConnectionProfileStore store = open();
    ASSERT_TRUE(store.writable());
    ASSERT_EQ(store.profiles().size(), 20u);
    settle(store);
    EXPECT_EQ(passwords.items.size(), 24u);  // nothing goes before the file stops naming it

    // Any change that writes the file would do here. The new file no longer names the dropped
    // entries, and after that their secrets may go.
    ASSERT_TRUE(store.updateWorkspace("p3", kWorkspace));
    settle(store);
    for (char const* id : {"cred-20", "cred-unlisted", "cred-duplicate", "cred-no-id"}) {
        EXPECT_EQ(passwords.items.count(id), 0u) << id;
    }
    // 24 secrets minus the four dropped ones. cred-0 stays although the unlisted entry "shared"
    // was dropped, because p0 still uses it.
    EXPECT_EQ(passwords.items.size(), 20u);
    EXPECT_EQ(passwords.items.count("cred-0"), 1u);
}

// The recent list decides both which entries load and in what order; the order of the entries in
// the file matters for duplicates alone.
TEST_F(ProfileStoreTest, LoadingFollowsTheRecentList) {
    struct Case {
        std::vector<std::string> recent;
        std::vector<std::string> profiles;
        std::vector<std::string> endpoints;  // loaded, in order
    };
    // In order: nothing is listed; the list reverses the file; one "a" takes the first of two; two
    // of them take both; "b" repeats the endpoint of "a" and is dropped; the unknown "x" is
    // skipped.
    Case const cases[] = {
        {{}, {profileJson("a", endpoint(1))}, {}},
        {{"b", "a"}, {profileJson("a", endpoint(1)), profileJson("b", endpoint(2))}, {endpoint(2), endpoint(1)}},
        {{"a"}, {profileJson("a", endpoint(1)), profileJson("a", endpoint(2))}, {endpoint(1)}},
        {{"a", "a"}, {profileJson("a", endpoint(1)), profileJson("a", endpoint(2))}, {endpoint(1), endpoint(2)}},
        {{"a", "b"}, {profileJson("a", endpoint(1)), profileJson("b", endpoint(1))}, {endpoint(1)}},
        {{"x", "a"}, {profileJson("a", endpoint(1))}, {endpoint(1)}},
    };
    for (Case const& c : cases) {
        // A new folder for each case, so no file or lock from the case before is found.
        TempFolder const folder;
        writeFile(folder / "connections.json", fileWith(c.recent, c.profiles));
        ConnectionProfileStore const store(folder / "connections.json", "", passwords);
        ASSERT_TRUE(store.writable());
        std::vector<std::string> loaded;
        for (ConnectionProfile const& p : store.profiles()) loaded.push_back(p.endpointUrl);
        EXPECT_EQ(loaded, c.endpoints);
        // The size test comes first because the recent list may hold fewer than two ids. Two
        // loaded profiles mean that two ids were listed.
        if (loaded.size() == 2 && c.recent[0] == c.recent[1]) {
            EXPECT_EQ(store.profiles()[0].id, "a");
            EXPECT_NE(store.profiles()[1].id, "a");  // a second "a" gets a fresh id
        }
    }
}

// Each text must give its own reason, block the save and still be in the file byte for byte
// afterwards.
TEST_F(ProfileStoreTest, AnUnusableFileMakesAnEmptyStoreThatNeverWritesAndSaysWhy) {
    // A valid document followed by 4 MiB of spaces. It would parse, so the size is the reason for
    // the refusal.
    std::string const tooLarge = fileWith({}, {}) + std::string(ConnectionProfileStore::kMaxFileBytes, ' ');
    struct Case {
        std::string text;
        std::string reason;
    };
    std::string const notLists = "has no \"profiles\" and \"recentProfileIds\" lists of profiles and ids";
    Case const unusable[] = {
        {"", "is empty"},
        {"{", "ends before its JSON is complete (line 1, column 2)"},
        {R"({"schemaVersion":2,"recentProfileIds":[],"profiles":[]})", "has no \"schemaVersion\" of 1"},
        {R"({"schemaVersion":1,"recentProfileIds":[1],"profiles":[]})", notLists},
        {R"({"schemaVersion":1,"recentProfileIds":["a"]})", notLists},
        {fileWith({"a"}, {R"({"id":"a","endpointUrl":"u","security":{"trustMode":"everything"}})"}),
         "holds a profile whose security settings are not valid"},
        {fileWith({"a"}, {R"({"id":"a","endpointUrl":"u","mcp":{"port":1}})"}),
         "holds a profile whose MCP settings are not valid"},
        // The store never writes such a key: reading past it would drop it at the next save.
        {fileWith({"a"}, {R"({"id":"a","endpointUrl":"u","na\u0000me":"x"})"}), "holds a key with a NUL character"},
        {fileWith({"a"}, {R"({"id":"a","endpointUrl":"u","workspace":{"shortcuts":[],"\u0000":1}})"}),
         "holds a key with a NUL character"},
        {tooLarge, "is larger than 4 MiB"},
    };
    for (Case const& c : unusable) {
        TempFolder const folder;
        std::string const file = folder / "connections.json";
        writeFile(file, c.text);
        ConnectionProfileStore store(file, "", passwords);
        EXPECT_FALSE(store.writable()) << c.text.substr(0, 80);
        EXPECT_EQ(store.loadProblem(),
                  "Saved connections could not be loaded. The existing file has been preserved. " + file + " " +
                      c.reason +
                      ". Until it is repaired or removed, the connection history stays empty and no connection "
                      "profile is saved in this run.")
            << c.text.substr(0, 80);
        // The one message at start takes it once, whichever window group asks first.
        EXPECT_EQ(store.takeLoadProblemForStartup(), store.loadProblem());
        EXPECT_EQ(store.takeLoadProblemForStartup(), "");
        EXPECT_TRUE(store.profiles().empty());
        EXPECT_FALSE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
        // The refused save above must not have replaced the file.
        EXPECT_EQ(readFile(file), c.text);
    }

    // Exactly 4 MiB still loads.
    std::string exact = fileWith({}, {});
    // Padding with spaces up to the limit keeps the document valid, and one byte more would refuse
    // it.
    exact += std::string(ConnectionProfileStore::kMaxFileBytes - exact.size(), ' ');
    TempFolder const folder;
    writeFile(folder / "connections.json", exact);
    EXPECT_TRUE(ConnectionProfileStore(folder / "connections.json", "", passwords).writable());
}

// The parser sets needsRewrite for such an entry, and opening the store is enough to bring the
// file up to date, without a save.
TEST_F(ProfileStoreTest, AProfileWithoutMcpSettingsIsRewrittenAtStart) {
    writeFile(path(), fileWith({"a"}, {profileJson("a", endpoint(1), "", false)}));
    ConnectionProfileStore const store = open();
    ASSERT_EQ(store.profiles().size(), 1u);
    EXPECT_EQ(store.profiles()[0].mcp, kMcp);
    // The brace after the settings shows that they end the profile, as it has neither a credential
    // nor a workspace.
    EXPECT_NE(readFile(path()).find(R"(,"mcp":)" + kMcp + "}"), std::string::npos);
}

// The id literal is split in two because a hex escape takes as many hex digits as follow, and "b"
// is one of them.
TEST_F(ProfileStoreTest, WhatTheStoreWritesLoadsAgainWithADeleteCharacterInAnId) {
    // DEL may stand raw in JSON; the file is written back with it raw (no "mcp" forces the
    // rewrite at start) and must load again at the next start.
    std::string const id = "a\x7F"
                           "b";
    // The doubled backslash puts the six characters of a JSON escape into the file, not the DEL
    // byte itself.
    writeFile(path(), fileWith({"a\\u007fb"}, {profileJson("a\\u007fb", endpoint(1), "", false)}));
    {
        ConnectionProfileStore const store = open();
        ASSERT_EQ(store.profiles().size(), 1u);
        EXPECT_EQ(store.profiles()[0].id, id);
    }
    // Without this the second load could pass by reading the hand-written file again.
    ASSERT_NE(readFile(path()).find(R"(,"mcp":)"), std::string::npos);  // written back
    ConnectionProfileStore const again = open();
    EXPECT_TRUE(again.writable());
    ASSERT_EQ(again.profiles().size(), 1u);
    EXPECT_EQ(again.profiles()[0].id, id);
}

TEST(ProfilesFile, ALargeFileLoadsInLinearTime) {
    // About the 4 MiB limit: 80,000 entries, every tenth a duplicate endpoint, every
    // hundredth a repeated id, and a recent list naming mostly ids that are not there. A
    // quadratic check took about 40 s here; linear takes well under a second (a few under ASan).
    constexpr int kEntries = 80000;
    std::vector<std::string> profiles;
    std::vector<std::string> recent;
    profiles.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        // Entry 9 has its own id but the endpoint of entry 8; entry 99 takes both id and endpoint
        // from entry 98.
        std::string const id = "p" + std::to_string(i % 100 == 99 ? i - 1 : i);
        profiles.push_back(R"({"id":")" + id + R"(","endpointUrl":")" + endpoint(i % 10 == 9 ? i - 1 : i) + R"("})");
        recent.push_back("r" + std::to_string(i));
    }
    // The matching ids come after 80,000 that match nothing, so the look-ups that miss are part of
    // the measured time. Of the 22 ids p0 to p21, two name dropped entries, which leaves exactly
    // the limit of 20.
    for (int i = 0; i <= 21; ++i) recent.push_back("p" + std::to_string(i));
    std::string const text = fileWith(recent, profiles);

    // The thread's own processor time: a loaded machine stretches the wall clock, not this.
    double const started = xq::test::threadCpuSeconds();
    // Calls the parser directly, so neither disk nor password store counts towards the time.
    ProfilesFile const file = parseProfilesFile(text);
    std::chrono::duration<double> const took(xq::test::threadCpuSeconds() - started);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.profiles.size(), ConnectionProfileStore::kMaxProfiles);
    EXPECT_EQ(file.profiles[0].id, "p0");
    EXPECT_EQ(file.profiles[19].id, "p21");     // p9 and p19 repeat an endpoint and were dropped
    EXPECT_LT(took, std::chrono::seconds(20));  // generous for sanitizer builds
}

TEST_F(ProfileStoreTest, TheLegacyFileIsImportedOnceAndLeftAlone) {
    // XQ_TORVAN_CONFIG_DIR is kept out of the way here, because with it set there is no legacy
    // path, as the end of this test shows.
    ScopedEnv const noOwnFolder("XQ_TORVAN_CONFIG_DIR", nullptr);
    ScopedEnv const xdg("XDG_CONFIG_HOME", temp.path().c_str());
    std::string const legacy = ConnectionProfileStore::legacyPath();
    ASSERT_EQ(legacy, temp / "xq-melvar/connection-profiles.json");
    // The former product's file keeps naming its unlisted entry, so that secret stays.
    std::string const legacyText = fileWith(
        {"old"}, {profileJson("old", endpoint(7), "", false), profileJson("unlisted", endpoint(8), "legacy-cred")});
    writeFile(legacy, legacyText);
    passwords.items["legacy-cred"] = "secret";

    {
        // connections.json does not exist yet, so the constructor turns to the legacy file. The
        // scope ends before the next store opens the same path.
        ConnectionProfileStore const store(path(), legacy, passwords);
        ASSERT_EQ(store.profiles().size(), 1u);
        EXPECT_EQ(store.profiles()[0].mcp, kMcp);
    }
    // The import is already on disk although nothing was saved. The old file stays byte for byte
    // as it was.
    EXPECT_NE(readFile(path()).find(endpoint(7)), std::string::npos);
    EXPECT_EQ(readFile(legacy), legacyText);
    // In a file of the store's own, the secret of an unlisted entry would go after a save. Here
    // the entry still stands in the legacy file.
    EXPECT_EQ(passwords.items.count("legacy-cred"), 1u);

    // Once connections.json exists the legacy file is not read again.
    writeFile(legacy, fileWith({"new"}, {profileJson("new", endpoint(8))}));
    ConnectionProfileStore const again(path(), legacy, passwords);
    ASSERT_EQ(again.profiles().size(), 1u);
    // Endpoint 7 comes from connections.json; the rewritten legacy file would have given endpoint
    // 8.
    EXPECT_EQ(again.profiles()[0].endpointUrl, endpoint(7));

    ScopedEnv const ownFolder("XQ_TORVAN_CONFIG_DIR", "/somewhere");
    EXPECT_EQ(ConnectionProfileStore::legacyPath(), "");
}

// Something that exists but is no regular file is refused, not treated as missing. The store must
// then not create connections.json, or the next start would pass over the legacy data.
TEST_F(ProfileStoreTest, ALegacyFolderInPlaceOfTheFileMakesTheStoreReadOnly) {
    std::filesystem::create_directories(temp / "xq-melvar/connection-profiles.json");
    ConnectionProfileStore store(path(), temp / "xq-melvar/connection-profiles.json", passwords);
    EXPECT_FALSE(store.writable());
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ProfileStoreTest, FailedChangesLeaveListFileAndSecretsAsTheyWere) {
    ConnectionProfileStore store = open();
    std::string const password = "pw";
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &password));
    std::string const before = readFile(path());
    // A copy of the whole map, so the later comparison covers ids and contents, not just the
    // number of secrets.
    auto const secretsBefore = passwords.items;

    // The password store refuses the new secret.
    passwords.refuseStore = true;
    EXPECT_FALSE(saveConnection(store, endpoint(2), "", userSecurity(), kMcp, false, &password));
    passwords.refuseStore = false;
    EXPECT_EQ(store.profiles().size(), 1u);
    EXPECT_EQ(readFile(path()), before);

    // The file cannot be written: the new secret is cleared again.
    std::filesystem::remove(path());
    // A folder at the file's path can neither be read as the profiles file nor be replaced by
    // renaming a file over it.
    std::filesystem::create_directories(path() + "/blocker");
    EXPECT_FALSE(saveConnection(store, endpoint(2), "", userSecurity(), kMcp, false, &password));
    EXPECT_EQ(store.profiles().size(), 1u);
    // Clearing the new secret is answered later, so the comparison has to wait for it.
    settle(store);
    EXPECT_EQ(passwords.items, secretsBefore);
    // The same blocked path for the other two kinds of change: the workspace and the removal must
    // not show in memory either.
    EXPECT_FALSE(store.updateWorkspace(store.profiles()[0].id, kWorkspace));
    EXPECT_TRUE(store.profiles()[0].workspace.empty());
    EXPECT_FALSE(removeProfile(store, store.profiles()[0].id));
    EXPECT_EQ(store.profiles().size(), 1u);
    std::filesystem::remove_all(path());

    // The lock beside the file cannot be made: the save tells why, and a later one that works
    // tells nothing.
    std::filesystem::remove(path() + ".lock");
    std::filesystem::create_directories(path() + ".lock");
    EXPECT_FALSE(saveConnection(store, endpoint(3), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    // The errno of the failed lock has no case of its own in profilesWriteMessage, so the text
    // falls back to the path and the system's wording.
    EXPECT_EQ(store.saveProblem(), "The connection profile could not be saved: " + path() +
                                       " could not be written (Is a directory). The saved connections are as they were.");
    std::filesystem::remove_all(path() + ".lock");

    // The old secret cannot be cleared: the list goes back and is written again.
    std::string const other = "other";
    // The save itself can succeed here: the new secret is stored, and the refusal comes when the
    // old one is to be cleared.
    passwords.refuseClear = true;
    EXPECT_FALSE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &other));
    settle(store);
    passwords.refuseClear = false;
    // The map held a single secret, so its first key is the credential id the profile had before.
    EXPECT_EQ(store.profiles()[0].credentialId, secretsBefore.begin()->first);
    // The file was removed further up, so finding the old text here shows that the list really was
    // written back.
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(store.saveProblem(), "") << "a refusal of the password store is no write problem";
}

// Why the profiles file could not be written, as the user reads it.
TEST(ProfilesWriteMessage, NamesTheCauseOfTheFailedWrite) {
    std::string const tail = ". The saved connections are as they were.";
    struct Case {
        int error;
        std::string expected;
    };
    // EACCES and EPERM share one wording, and so do ENOSPC and EDQUOT. EIO stands for errors
    // without a case of their own and names the file instead of the folder.
    for (Case const& c : {
             Case{EACCES, "the folder /cfg is not writable"},
             Case{EPERM, "the folder /cfg is not writable"},
             Case{EROFS, "the folder /cfg is on a read-only file system"},
             Case{ENOSPC, "the disk that holds /cfg is full"},
             Case{EDQUOT, "the disk that holds /cfg is full"},
             Case{EIO, "/cfg/connections.json could not be written (Input/output error)"},
         }) {
        // Adds the errno value to a failure, since several rows expect the same text.
        SCOPED_TRACE(c.error);
        EXPECT_EQ(profilesWriteMessage("/cfg/connections.json", c.error),
                  "The connection profile could not be saved: " + c.expected + tail);
    }
}

// The password store answers later; a read asked for while a save waits for it sees the save,
// and the save answers first.
TEST_F(ProfileStoreTest, AReadAskedForDuringASaveSeesTheSave) {
    ConnectionProfileStore store = open();
    std::string const first = "first";
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", userSecurity(), kMcp, false, &first));
    std::string const id = store.profiles()[0].id;

    // Empty until the save has answered, so an answer of false can be told from no answer yet.
    std::optional<bool> saved;
    // The outer optional says that the read has answered, the inner one whether it got a password.
    std::optional<std::optional<std::string>> read;
    store.saveConnection(endpoint(1), id, userSecurity(), kMcp, false, std::string("second"),
                         [&](bool result) { saved = result; });
    // Asked for before the save has finished. Getting "first" here would mean that the read had
    // overtaken it.
    store.readPassword(id, endpoint(1), userSecurity(), [&](std::optional<std::string> password) {
        EXPECT_TRUE(saved.has_value()) << "the read answered before the save";
        read = std::move(password);
    });
    // Neither call may answer before it returns; the answers come from the main loop that runs
    // next. The callbacks refer to locals, so the loop has to finish before the test ends.
    EXPECT_FALSE(saved.has_value());
    while (!read) g_main_context_iteration(nullptr, TRUE);
    EXPECT_TRUE(saved.value_or(false));
    EXPECT_EQ(read->value_or("(none)"), "second");
    // The save may answer before the first password has been cleared, so the count waits for that.
    settle(store);
    EXPECT_EQ(passwords.items.size(), 1u) << "the first password is cleared";
}

TEST_F(ProfileStoreTest, WorkspaceRules) {
    ConnectionProfileStore store = open();
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    std::string const id = store.profiles()[0].id;

    // The events are plain zeros: the rule tested is their number, and the accepted case below
    // shows that the elements need not be objects.
    auto withEvents = [](std::size_t count) {
        std::string events = "[";
        for (std::size_t i = 0; i < count; ++i) events += i ? ",0" : "0";
        return R"({"schemaVersion":1,"shortcuts":[],"subscriptions":[],"dataChanges":[],"events":)" + events +
               R"(],"namespaceColors":[]})";
    };
    // In order: a wrong version, a missing "events" list, "shortcuts" as an object, one event over
    // the limit of 10000, and a text that is not an object.
    std::string const refused[] = {
        R"({"schemaVersion":2,"shortcuts":[],"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[]})",
        R"({"schemaVersion":1,"shortcuts":[],"subscriptions":[],"dataChanges":[],"namespaceColors":[]})",
        R"({"schemaVersion":1,"shortcuts":{},"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[]})",
        withEvents(10001),
        "[]",
    };
    for (std::string const& text : refused) EXPECT_FALSE(store.updateWorkspace(id, text)) << text.substr(0, 60);
    EXPECT_FALSE(store.updateWorkspace("missing", kWorkspace));
    EXPECT_TRUE(store.updateWorkspace(id, withEvents(10000)));

    std::string largest = kWorkspace;
    // Inserted after the opening brace, the member adds nine characters besides its padding: seven
    // in "pad":" and two in the closing quote and comma. That is the 9 subtracted here. An unknown
    // member is accepted.
    largest.insert(1, R"("pad":")" + std::string(ConnectionProfileStore::kMaxWorkspaceBytes - largest.size() - 9, 'x') +
                          R"(",)");
    ASSERT_EQ(largest.size(), ConnectionProfileStore::kMaxWorkspaceBytes);
    EXPECT_TRUE(store.updateWorkspace(id, largest));
    // One blank more is too much, so the limit applies to the text as given, before it is cut down
    // to the object.
    EXPECT_FALSE(store.updateWorkspace(id, largest + " "));

    // Only the object itself is kept: a trailing comment would break the file's profile line.
    ASSERT_TRUE(store.updateWorkspace(id, std::string(kWorkspace) + " // note"));
    EXPECT_EQ(store.profiles()[0].workspace, kWorkspace);
    // Opens the written file again, which would fail if the comment had hidden the rest of the
    // profile's line.
    ConnectionProfileStore const reloaded = open();
    ASSERT_TRUE(reloaded.writable());
    EXPECT_EQ(reloaded.profiles()[0].workspace, kWorkspace);
}

TEST_F(ProfileStoreTest, TwoInstancesKeepEachOthersProfiles) {
    ConnectionProfileStore first = open();
    // Both stores are opened before anything is saved, so each starts with an empty list of its
    // own.
    ConnectionProfileStore second = open();
    std::string const password = "pw";
    ASSERT_TRUE(saveConnection(first, endpoint(1), "", userSecurity(), kMcp, false, &password));
    ASSERT_TRUE(saveConnection(second, endpoint(2), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    // second learned of the first profile by reading the file again before its own change.
    EXPECT_EQ(second.profiles().size(), 2u);
    EXPECT_EQ(passwords.items.size(), 1u);  // first's secret is still referenced

    // The id belongs to endpoint 2, which second saved after first had last read the file. The
    // removal can find it only by reading again.
    ASSERT_TRUE(removeProfile(first, second.profiles()[0].id));
    ConnectionProfileStore const third = open();
    ASSERT_EQ(third.profiles().size(), 1u);
    EXPECT_EQ(third.profiles()[0].endpointUrl, endpoint(1));
}

// Per profile of a page's list or notification, by endpoint: the workspace's digest, and
// " whole" when the workspace itself came along.
std::map<std::string, std::string> handedWorkspaces(std::string const& text) {
    json::Document const document(text);
    std::map<std::string, std::string> out;
    for (json::Value const profile : document.root().field("profiles").elements()) {
        std::string url;
        std::string digest;
        profile.field("endpointUrl").string(url);
        profile.field("workspaceDigest").string(digest);
        out[url] = digest + (profile.field("workspace").isObject() ? " whole" : "");
    }
    return out;
}

// Different node ids give different workspace texts, and with them different digests.
std::string workspaceWithShortcut(std::string const& nodeId) {
    return R"({"schemaVersion":1,"shortcuts":[{"nodeId":")" + nodeId +
           R"(","nodeClass":2}],"subscriptions":[],"dataChanges":[],"events":[],"namespaceColors":[]})";
}

// Ids are random, so the tests look them up by endpoint. An unknown endpoint gives an empty id.
std::string idOf(ConnectionProfileStore const& store, std::string const& url) {
    for (ConnectionProfile const& profile : store.profiles())
        if (profile.endpointUrl == url) return profile.id;
    return "";
}

TEST_F(ProfileStoreTest, NotificationsSendOnlyTheWorkspacesThePagesWereNotHandedYet) {
    {
        // Prepares the file and is gone before the stores under test open, so those have handed
        // nothing out yet.
        ConnectionProfileStore store = open();
        for (int n : {1, 2, 3}) ASSERT_TRUE(saveConnection(store, endpoint(n), "", {}, kMcp, false, nullptr));
        ASSERT_TRUE(store.updateWorkspace(idOf(store, endpoint(1)), workspaceWithShortcut("i=1")));
        ASSERT_TRUE(store.updateWorkspace(idOf(store, endpoint(2)), workspaceWithShortcut("i=2")));
    }
    ConnectionProfileStore store = open();
    ConnectionProfileStore other = open();
    // Computed from the text given to updateWorkspace, so a match also shows that the workspace
    // was stored unchanged.
    auto const digest = [](std::string const& nodeId) { return workspaceDigest(workspaceWithShortcut(nodeId)); };
    ASSERT_EQ(digest("i=1").size(), 16u);
    ASSERT_NE(digest("i=1"), digest("i=2"));
    using Handed = std::map<std::string, std::string>;
    // Endpoint 3 has no workspace, and so neither digest nor text in any of the expectations.
    Handed const allWhole{{endpoint(1), digest("i=1") + " whole"}, {endpoint(2), digest("i=2") + " whole"}, {endpoint(3), ""}};

    // Nothing handed out yet in this run: the first notification carries every workspace.
    EXPECT_EQ(handedWorkspaces(store.notificationJson()), allWhole);
    // A list always does; a recorded connection changes no workspace.
    EXPECT_EQ(handedWorkspaces(store.bridgeJson()), allWhole);
    // The sixth argument, true, records a connection. It moves the profile to the front and
    // changes its time, but the workspaces already handed out stay named by digest.
    ASSERT_TRUE(saveConnection(store, endpoint(2), "", {}, kMcp, true, nullptr));
    EXPECT_EQ(handedWorkspaces(store.notificationJson()),
              (Handed{{endpoint(1), digest("i=1")}, {endpoint(2), digest("i=2")}, {endpoint(3), ""}}));

    // A workspace saved here, and one that a second instance saved and the next change read.
    ASSERT_TRUE(store.updateWorkspace(idOf(store, endpoint(1)), workspaceWithShortcut("i=3")));
    // Endpoint 1 has a new digest, so its workspace is sent whole once more. The unchanged one of
    // endpoint 2 is still named only.
    EXPECT_EQ(handedWorkspaces(store.notificationJson()),
              (Handed{{endpoint(1), digest("i=3") + " whole"}, {endpoint(2), digest("i=2")}, {endpoint(3), ""}}));
    ASSERT_TRUE(other.updateWorkspace(idOf(other, endpoint(2)), workspaceWithShortcut("i=4")));
    // A change to endpoint 3 makes store read the file again, and with it the workspace that other
    // wrote for endpoint 2.
    ASSERT_TRUE(saveConnection(store, endpoint(3), "", {}, kMcp, true, nullptr));
    // i=3 went out whole in the notification before, so it is down to its digest now, while i=4 is
    // new to these pages.
    EXPECT_EQ(handedWorkspaces(store.notificationJson()),
              (Handed{{endpoint(1), digest("i=3")}, {endpoint(2), digest("i=4") + " whole"}, {endpoint(3), ""}}));
}

// With an empty path a write reports success without writing, so saving, updating and removing
// work on the list in memory just as they do with a file.
TEST(ConnectionProfileStoreInMemory, NeverTouchesTheDisk) {
    FakePasswords passwords;
    ConnectionProfileStore store("", "", passwords);
    EXPECT_TRUE(store.save());
    ASSERT_TRUE(saveConnection(store, endpoint(1), "", ConnectionSecuritySettings{}, kMcp, false, nullptr));
    EXPECT_TRUE(store.updateWorkspace(store.profiles()[0].id, kWorkspace));
    EXPECT_TRUE(removeProfile(store, store.profiles()[0].id));
}

}  // namespace
}  // namespace xq::torvan
