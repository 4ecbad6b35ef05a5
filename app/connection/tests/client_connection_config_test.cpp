// Building client configurations without a server: the naming functions, the application
// description, every refusal of the security step, what each mode and policy installs, and
// the application logger.

#include <cstdarg>
#include <stdexcept>

#include <gtest/gtest.h>

#include <xq/types/status_code_exception.hpp>

#include "connection/application_logger.hpp"
#include "connection/client_connection_config.hpp"
#include "connection_session_test_support.hpp"
#include "store/tests/store_test_support.hpp"

namespace xq::torvan::testing {
namespace {

constexpr char const* kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";
// A raw literal, so "\\" is two characters here and the JSON reader turns them into one backslash.
// The check further down expects "xq\\Torvan Client" in an ordinary literal, which is that same
// single backslash. The applicationUri differs on purpose from the URI in identity(true), so a
// test can tell which of the two ended up in the client description.
constexpr char const* kDescription =
    R"({"applicationName":"xq\\Torvan Client","applicationNameLocale":"en","productUri":"https://example.invalid/torvan","applicationUri":"urn:xq-automation:xq-torvan:client"})";

std::string policy(char const* name) { return std::string(kPrefix) + name; }

// A None endpoint on the default address that offers these user token policies.
xq::EndpointDescription noneEndpoint(std::vector<xq::UserTokenPolicy> const& tokens) {
    xq::EndpointDescription endpoint;
    endpoint.endpointUrl = xq::String("opc.tcp://127.0.0.1:4840");
    endpoint.securityMode = xq::MessageSecurityMode::None;
    endpoint.securityPolicyUri = xq::String(policy("None"));
    endpoint.userIdentityTokens = xq::array<xq::UserTokenPolicy>(std::span<xq::UserTokenPolicy const>(tokens));
    return endpoint;
}

// Lists the URIs in the order they are installed, which the comparisons below rely on. A stack
// string carries its length and need not end in NUL, so the length is passed along with the
// pointer.
std::vector<std::string> policyUris(std::span<UA_SecurityPolicy const> policies) {
    std::vector<std::string> uris;
    for (auto const& p : policies)
        uris.emplace_back(reinterpret_cast<char const*>(p.policyUri.data), p.policyUri.length);
    return uris;
}

// Both identities are made on the first call, whichever is asked for, and kept for the rest of the
// run. Callers therefore share one key pair per kind and may hold the returned reference.
xq::test::Identity const& identity(bool withUri) {
    static auto make = [](bool uri) {
        xq::test::CertificateRequest request;
        request.commonName = uri ? "config test" : "config test without uri";
        request.applicationUri = uri ? "urn:xq:test:certificate-uri" : "";
        return xq::test::makeIdentity(request);
    };
    static xq::test::Identity const with = make(true);
    static xq::test::Identity const without = make(false);
    return withUri ? with : without;
}

// Each test starts from default settings with the trust mode already decided, because a mode still
// at "inherit" is refused. A test that assigns a fresh ConnectionSecuritySettings loses this and
// has to set trustMode again before it configures anything.
class ClientConnectionConfigTest : public ::testing::Test {
protected:
    ClientConnectionConfigTest() { settings.trustMode = "acceptAll"; }

    // Writes the certificate as DER and the key as PKCS#8 PEM and points the settings at them. The
    // two kinds use different file names, so one does not overwrite the other. It touches just the
    // three certificate settings: mode, policy and identity chosen earlier stay in force, and
    // assigning new settings afterwards undoes it.
    void useCertificate(bool withUri) {
        std::string const certificate = folder.path() + (withUri ? "/app.der" : "/plain.der");
        std::string const key = folder.path() + (withUri ? "/app-key.pem" : "/plain-key.pem");
        writeFile(certificate, xq::test::text(identity(withUri).certificateDer()));
        writeFile(key, xq::test::text(identity(withUri).privateKeyPkcs8Pem()));
        settings.applicationCertificateMode = "file";
        settings.applicationCertificatePath = certificate;
        settings.applicationPrivateKeyPath = key;
    }

    // Returns the message of the refusal, or an empty string where the settings were accepted, so
    // a comparison with "" is a check for success. The configuration is dropped on return; a test
    // that wants to inspect what was installed calls configureClientSecurity itself. A null
    // endpoint stands for one that is not known.
    std::string refusal(std::string const& url = "opc.tcp://127.0.0.1:4840", std::string const& password = "",
                        xq::EndpointDescription const* endpoint = nullptr) {
        xq::ClientConfig config;
        try {
            configureClientSecurity(config, settings, password, endpoint, url);
        } catch (std::runtime_error const& e) {
            return e.what();
        }
        return {};
    }

    TempFolder folder;
    ConnectionSecuritySettings settings;
};

TEST(ConnectionNames, NameModesIdentitiesAndWebTransports) {
    // The value-initialised mode is 0, below None, and must still have a printable name.
    EXPECT_STREQ(messageSecurityModeName(xq::MessageSecurityMode{}), "Invalid");
    EXPECT_STREQ(messageSecurityModeName(xq::MessageSecurityMode::None), "None");
    EXPECT_STREQ(messageSecurityModeName(xq::MessageSecurityMode::Sign), "Sign");
    EXPECT_STREQ(messageSecurityModeName(xq::MessageSecurityMode::SignAndEncrypt), "SignAndEncrypt");
    EXPECT_STREQ(userIdentityTypeName(xq::UserTokenType::Anonymous), "anonymous");
    EXPECT_STREQ(userIdentityTypeName(xq::UserTokenType::UserName), "username");
    EXPECT_STREQ(userIdentityTypeName(xq::UserTokenType::Certificate), "certificate");
    EXPECT_STREQ(userIdentityTypeName(xq::UserTokenType::IssuedToken), "issuedToken");
    // One past IssuedToken, the last value the standard defines (Anonymous is 0, IssuedToken 3),
    // so this reaches the fallback name.
    EXPECT_STREQ(userIdentityTypeName(static_cast<xq::UserTokenType>(4)), "unsupported");
    for (char const* url : {"opc.ws://h:1", "opc.wss://h:1", "opc.http://h:1", "opc.https://h:1"})
        EXPECT_TRUE(usesWebTransport(url)) << url;
    // The match is on the exact prefix: upper case, a missing "opc." and a single slash after the
    // colon each fail it, as does the empty string.
    for (char const* url : {"opc.tcp://h:1", "OPC.WSS://h:1", "http://h:1", "opc.wss:/h", ""})
        EXPECT_FALSE(usesWebTransport(url)) << url;
}

TEST_F(ClientConnectionConfigTest, FillsTheApplicationDescriptionOrRefusesIt) {
    xq::ClientConfig config;
    configureClientApplicationDescription(config, kDescription);
    auto const& description = config.clientDescription();
    EXPECT_EQ(description.applicationName.text.toStdString(), "xq\\Torvan Client");
    EXPECT_EQ(description.applicationName.locale.toStdString(), "en");
    EXPECT_EQ(description.productUri.toStdString(), "https://example.invalid/torvan");
    EXPECT_EQ(description.applicationUri.toStdString(), "urn:xq-automation:xq-torvan:client");
    // The JSON text has no member for the application type, so this value cannot have come from
    // it.
    EXPECT_EQ(description.applicationType, xq::ApplicationType::Client);
    // Five ways to be unusable: no text, valid JSON that is not an object, cut-off JSON, a missing
    // applicationUri, and a member that is a number instead of a string. They must end in the one
    // message below, so that neither a parser error nor a type error from the JSON library gets
    // through to the caller.
    for (char const* text :
         {"", "[]", "{", R"({"applicationName":"a","applicationNameLocale":"en","productUri":"p"})",
          R"({"applicationName":1,"applicationNameLocale":"en","productUri":"p","applicationUri":"u"})"}) {
        SCOPED_TRACE(text);
        xq::ClientConfig other;
        try {
            configureClientApplicationDescription(other, text);
            ADD_FAILURE() << "accepted";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), "Invalid client ApplicationDescription");
        }
    }
}

TEST_F(ClientConnectionConfigTest, RefusesSettingsThatCannotBeMet) {
    // The password stands beside the change because configureClientSecurity takes it as an
    // argument and not from the settings. It is a std::string, since a char pointer would end at
    // the embedded NUL that one case needs.
    struct Case {
        char const* what;
        std::function<void(ConnectionSecuritySettings&)> change;
        std::string password;
        char const* expected;
    };
    // The two strings with a NUL give their length explicitly: std::string("op\0x", 4) holds four
    // characters, whereas without the 4 it would stop at "op" and the case would test nothing.
    // Each entry changes one thing against otherwise acceptable settings, so the expected message
    // can have just one cause.
    Case const cases[] = {
        {"trust not resolved", [](auto& s) { s.trustMode = "inherit"; }, "",
         "Unresolved server certificate trust mode"},
        {"unknown mode", [](auto& s) { s.messageSecurityMode = "Encrypt"; }, "",
         "Unsupported connection security mode"},
        {"unknown identity", [](auto& s) { s.userIdentityType = "kerberos"; }, "",
         "Unsupported connection security mode"},
        {"NUL in user name", [](auto& s) { s.username = std::string("op\0x", 4); }, "",
         "Invalid embedded NUL in credentials"},
        {"NUL in password", [](auto&) {}, std::string("pa\0ss", 5), "Invalid embedded NUL in credentials"},
        {"secure without certificate", [](auto& s) { s.messageSecurityMode = "SignAndEncrypt"; }, "",
         "The selected security settings require an application certificate"},
        {"certificate identity without certificate", [](auto& s) { s.userIdentityType = "certificate"; }, "",
         "The selected security settings require an application certificate"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts over for each case, as the changes would otherwise add up. The trust mode is set
        // before the change is applied, because the first case overwrites it.
        settings = ConnectionSecuritySettings{};
        settings.trustMode = "acceptAll";
        c.change(settings);
        EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", c.password), c.expected);
    }

    settings = ConnectionSecuritySettings{};
    settings.trustMode = "acceptAll";
    settings.messageSecurityMode = "SignAndEncrypt";
    // The same mode was refused over opc.tcp in the table above for want of a certificate; here
    // the URL makes the difference.
    EXPECT_EQ(refusal("opc.https://127.0.0.1:4843"), "") << "web transports without a policy need no certificate";

    // SignAndEncrypt is still set from above, so the certificate is really needed and gets as far
    // as the check of its subject alternative name.
    useCertificate(false);
    EXPECT_EQ(refusal(), "Application certificate must contain a URI subject alternative name");
}

// The self-certificate chosen in Settings or a connection's own certificate files gone since
// they were chosen: the refusal says which file is missing and where to choose another.
TEST_F(ClientConnectionConfigTest, TellsAMissingApplicationCertificateAndWhereToChooseAnother) {
    // The folder is named but not created. Its path still matters: a missing file below it gets
    // the advice to go to Settings, a missing file elsewhere the advice to look at the
    // connection's own settings.
    std::string const pki = folder.path() + "/pki";
    std::string const own = pki + "/ApplCerts/own";
    std::string const inSettings = " Select or create a self-certificate in Settings, then connect again.";
    std::string const inConnection =
        " Choose existing certificate files in the connection's security settings, then connect again.";
    // Puts a real pair on disk, so that the second and third case miss exactly one file each. The
    // message mode stays at its default, so a certificate file that the settings name has to exist
    // even where message security is not asked for.
    useCertificate(true);
    std::string const presentCertificate = settings.applicationCertificatePath;
    std::string const presentKey = settings.applicationPrivateKeyPath;
    struct Case {
        char const* what;
        std::string certificate;
        std::string key;
        std::string expected;
    };
    // In the first case both files are missing and the message names the certificate, which shows
    // that it is looked at before the key. The third case has the certificate in place and so
    // reaches the check of the key.
    Case const cases[] = {
        {"the PKI folder removed", own + "/certs/app.der", own + "/private/app-key.pem",
         "The application certificate is missing: " + own + "/certs/app.der." + inSettings},
        {"a connection's certificate file", folder.path() + "/gone.der", presentKey,
         "The application certificate is missing: " + folder.path() + "/gone.der." + inConnection},
        {"a connection's key file", presentCertificate, folder.path() + "/gone-key.pem",
         "The private key of the application certificate is missing: " + folder.path() + "/gone-key.pem." +
             inConnection},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        settings.pkiFolderPath = pki;
        settings.applicationCertificatePath = c.certificate;
        settings.applicationPrivateKeyPath = c.key;
        EXPECT_EQ(refusal(), c.expected);
    }
}

TEST_F(ClientConnectionConfigTest, InstallsModePolicyAndCertificateUri) {
    useCertificate(true);
    settings.messageSecurityMode = "Sign and encrypt";  // legacy spellings still configure
    settings.applicationCertificateMode = "files";
    settings.securityPolicyUri = policy("Aes128_Sha256_RsaOaep");
    {
        xq::ClientConfig config;
        // The description goes in first and the security step after it, which replaces the
        // applicationUri with the one from the certificate. OPC UA servers compare the two, so a
        // client that announced the description's URI with this certificate could be turned away.
        configureClientApplicationDescription(config, kDescription);
        configureClientSecurity(config, settings, "", nullptr, "opc.tcp://127.0.0.1:4840");
        EXPECT_EQ(config.securityMode(), xq::MessageSecurityMode::SignAndEncrypt);
        EXPECT_EQ(config.securityPolicyUri().toStdString(), policy("Aes128_Sha256_RsaOaep"));
        // None stays installed next to the chosen policy, and in front of it: the list is compared
        // in order.
        EXPECT_EQ(policyUris(config.securityPolicies()),
                  (std::vector<std::string>{policy("None"), policy("Aes128_Sha256_RsaOaep")}));
        EXPECT_EQ(config.clientDescription().applicationUri.toStdString(), "urn:xq:test:certificate-uri")
            << "the certificate's URI wins over the description's";
    }
    // The certificate settings carry over from the block above; just the mode changes and the
    // policy is taken away.
    settings.messageSecurityMode = "Sign";
    settings.securityPolicyUri.clear();
    {
        xq::ClientConfig config;
        configureClientSecurity(config, settings, "", nullptr, "opc.tcp://127.0.0.1:4840");
        EXPECT_EQ(config.securityMode(), xq::MessageSecurityMode::Sign);
        EXPECT_TRUE(config.securityPolicyUri().toStdString().empty()) << "the stack chooses";
        // With no policy named, the URI is left empty and each RSA policy shown here is installed,
        // None first, so there is something to choose from when the server's endpoints are known.
        EXPECT_EQ(policyUris(config.securityPolicies()),
                  (std::vector<std::string>{policy("None"), policy("Basic256Sha256"), policy("Aes128_Sha256_RsaOaep"),
                                            policy("Aes256_Sha256_RsaPss")}));
    }
    // New settings, hence no certificate. Without message security an empty policy is not left
    // open as it was for Sign: it becomes the None URI.
    settings = ConnectionSecuritySettings{};
    settings.trustMode = "acceptAll";
    settings.securityPolicyUri.clear();
    {
        xq::ClientConfig config;
        configureClientSecurity(config, settings, "", nullptr, "opc.tcp://127.0.0.1:4840");
        EXPECT_EQ(config.securityMode(), xq::MessageSecurityMode::None);
        EXPECT_EQ(config.securityPolicyUri().toStdString(), policy("None"));
    }
    settings.messageSecurityMode = "SignAndEncrypt";
    settings.securityPolicyUri = policy("ECC_nistP256");
    // Needed again because the settings were replaced above. Without it the attempt would end at
    // the missing certificate and not get to the policy.
    useCertificate(true);
    xq::ClientConfig config;
    try {
        configureClientSecurity(config, settings, "", nullptr, "opc.tcp://127.0.0.1:4840");
        ADD_FAILURE() << "an elliptic-curve policy was accepted";
    } catch (xq::StatusCodeException const& e) {
        // An unsupported policy is reported as a status code and not as a plain message, so that
        // the session can answer a connect command with BadNotSupported.
        EXPECT_EQ(static_cast<std::uint32_t>(e.code()), UA_STATUSCODE_BADNOTSUPPORTED);
    }
}

TEST_F(ClientConnectionConfigTest, ChecksTheSelectedUserTokenPolicy) {
    // Neither token names a security policy of its own, so the endpoint's applies. That is None
    // here, which leaves a password sent under "user-clear" unprotected.
    xq::UserTokenPolicy anonymous;
    anonymous.policyId = xq::String("anonymous");
    anonymous.tokenType = xq::UserTokenType::Anonymous;
    xq::UserTokenPolicy clearUser;
    clearUser.policyId = xq::String("user-clear");
    clearUser.tokenType = xq::UserTokenType::UserName;
    xq::EndpointDescription endpoint = noneEndpoint({anonymous, clearUser});

    // The three refusals come one after the other as the settings get closer to valid: an id the
    // endpoint does not offer, an id of the wrong token type, then a matching token that would
    // expose the password. In the last, rfind(text, 0) == 0 holds just when the message starts
    // with that text.
    settings.userTokenPolicyId = "gone";
    EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", "", &endpoint), "Selected user token policy is no longer available");
    settings.userTokenPolicyId = "anonymous";
    settings.userIdentityType = "username";
    EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", "", &endpoint),
              "Selected user token policy does not match the user identity");
    settings.userTokenPolicyId = "user-clear";
    EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", "pw", &endpoint).rfind("The password would be sent unencrypted", 0),
              0u);

    xq::ClientConfig config;
    // The last argument permits the clear password. The same settings that were refused above are
    // now accepted, and the chosen token policy and the endpoint are found in the configuration.
    configureClientSecurity(config, settings, "pw", &endpoint, "opc.tcp://127.0.0.1:4840", true);
    EXPECT_EQ(config.userTokenPolicy().policyId.toStdString(), "user-clear");
    EXPECT_EQ(config.endpoint().endpointUrl.toStdString(), "opc.tcp://127.0.0.1:4840");
}

// A None endpoint whose user name token is encrypted with a secure policy: without an
// application certificate the stack cannot load that policy, and the user is told what to do
// instead of the policy constructor's own failure.
TEST_F(ClientConnectionConfigTest, AnEncryptedUserTokenWithoutCertificateAsksForOne) {
    xq::UserTokenPolicy user;
    user.policyId = xq::String("username_basic256Sha256");
    user.tokenType = xq::UserTokenType::UserName;
    // The token's own policy overrides the endpoint's None: the channel stays unsecured while the
    // password is encrypted.
    user.securityPolicyUri = xq::String(policy("Basic256Sha256"));
    xq::EndpointDescription endpoint = noneEndpoint({user});
    settings.userIdentityType = "username";
    settings.username = "operator";
    // The id chosen outright and the choice left open must give the same advice, since the
    // endpoint offers no other token.
    for (std::string const chosen : {"username_basic256Sha256", ""}) {
        settings.userTokenPolicyId = chosen;
        EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", "pw", &endpoint).rfind("This endpoint encrypts the sign-in", 0), 0u)
            << "token policy chosen: '" << chosen << "'";
    }
    useCertificate(true);
    settings.userTokenPolicyId = "username_basic256Sha256";
    EXPECT_EQ(refusal("opc.tcp://127.0.0.1:4840", "pw", &endpoint), "") << "with a certificate the token is encrypted";
}

TEST_F(ClientConnectionConfigTest, TrustsThePkiFolderThroughTheGuard) {
    settings.trustMode = "pki";  // legacy spelling of "pkiFolder"
    settings.pkiFolderPath = folder.path() + "/pki";
    xq::ClientConfig config;
    configureClientSecurity(config, settings, "", nullptr, "opc.tcp://127.0.0.1:4840");
    EXPECT_NE(config.certificateVerification().verifyCertificate, nullptr);
    // The test does not create this folder, so configuring the client has to lay out the PKI tree
    // itself.
    EXPECT_TRUE(std::filesystem::is_directory(folder.path() + "/pki/ApplCerts/trusted/certs"));
}

// Keeps what the logger passes on, in order. clear() does nothing, so the entries stay for the
// checks whatever calls it.
class CollectingLogger final : public LogSink {
public:
    void append(xq::LogLevel level, xq::LogCategory category, std::string message) override {
        entries.push_back({level, category, std::move(message)});
    }
    void clear() override {}
    std::vector<LogEntry> entries;
};

TEST(ApplicationLogger, FormatsEntriesAndDropsTrace) {
    auto sink = std::make_shared<CollectingLogger>();
    ApplicationLogger logger(sink);
    logger.logf(xq::LogLevel::Trace, xq::LogCategory::Network, "dropped %d", 1);
    logger.logf(xq::LogLevel::Warning, xq::LogCategory::SecureChannel, "channel %u renewed in %.1f s (%s)", 7u, 2.5,
                "ok");
    // "%.*s" takes two arguments, the precision 3 and then the text, so the result is "abc". It
    // would come out wrong if the argument list were handed on out of step.
    logger.logf(xq::LogLevel::Info, xq::LogCategory::Client, "%.*s", 3, "abcdef");
    ASSERT_EQ(sink->entries.size(), 2u);
    EXPECT_EQ(sink->entries[0].level, xq::LogLevel::Warning);
    EXPECT_EQ(sink->entries[0].category, xq::LogCategory::SecureChannel);
    EXPECT_EQ(sink->entries[0].message, "channel 7 renewed in 2.5 s (ok)");
    EXPECT_EQ(sink->entries[1].message, "abc");

    // Around the length that still fits the line buffer, and far beyond it.
    for (std::size_t const length : {511u, 512u, 513u, 5000u}) {
        std::string const long_(length, 'x');
        logger.logf(xq::LogLevel::Error, xq::LogCategory::Application, "%s", long_.c_str());
        EXPECT_EQ(sink->entries.back().message, long_) << length;
    }

    // A logger without a sink has to drop the entry; getting past this call without a crash is the
    // whole check.
    ApplicationLogger withoutSink(nullptr);
    withoutSink.logf(xq::LogLevel::Error, xq::LogCategory::Application, "nowhere");
}

}  // namespace
}  // namespace xq::torvan::testing
