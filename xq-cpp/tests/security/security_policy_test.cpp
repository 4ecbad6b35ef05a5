/*
 * Tests how lists of security policies are expanded and how a single policy is built into a stack
 * record. Expansion takes enumeration values or names, and the tables give the expected order, the
 * dropped entries and the exact warnings, which are captured through a recording logger. The
 * `ApplySecurityPolicy` tests then build records from one shared identity and check the URI, the
 * copied certificate, replacement and refusal. One test joins both halves by feeding the URI of a
 * built record back into the expansion by name.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <xq/types/security_policy.hpp>
#include <xq/types/status_code_exception.hpp>

#include "recording_logger.hpp"
#include "test_certificates.hpp"

namespace xq::test {
namespace {

using enum SecurityPolicy;
using Policies = std::vector<SecurityPolicy>;
using Texts = std::vector<std::string>;

// Front part of the policy URIs. The tests append either a short name or the standard spelling
// with underscores.
std::string const kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

// One expansion by value. `expected` is compared in order, and `warnings` must match completely,
// so an empty list also asserts silence.
struct ValueCase {
    char const* name;
    Policies given;
    Policies expected;
    Texts warnings;
};

TEST(SecurityPolicyExpansion, ValuesExpandInOrderWithoutDuplicates) {
    std::string const eccSkipped = "Ignoring security policy 'EccNistP256': not supported by this build";
    // Each policy keeps the place where it first appears. For {Basic256Sha256, All} the set would
    // add None, Basic256Sha256, Aes128Sha256RsaOaep and Aes256Sha256RsaPss; Basic256Sha256 is
    // already there, so it stays first and the other three follow. `AllSecure` differs from `All`
    // by leaving out None. Values outside the enumeration vanish without a warning, unlike unknown
    // names.
    ValueCase const cases[] = {
        {"a set after a member keeps the member first",
         {Basic256Sha256, All},
         {Basic256Sha256, None, Aes128Sha256RsaOaep, Aes256Sha256RsaPss},
         {}},
        {"a repeated set adds nothing",
         {AllSecure, AllSecure},
         {Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss},
         {}},
        {"deprecated policies only when named",
         {Basic256, Basic128Rsa15, None, Basic256},
         {Basic256, Basic128Rsa15, None},
         {}},
        {"values outside the enumeration",
         {static_cast<SecurityPolicy>(9), static_cast<SecurityPolicy>(0xFFFFFFFF)},
         {},
         {}},
        {"nothing", {}, {}, {}},
        {"elliptic curve next to others is dropped",
         {EccNistP256, All},
         {None, Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss},
         {eccSkipped}},
        {"elliptic curve alone stays, to be refused when built", {EccNistP256, EccNistP256}, {EccNistP256}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so warnings from one case cannot show up in the next.
        auto record = std::make_shared<LogRecord>();
        Logger logger = recordingLogger(record);
        EXPECT_EQ(expandSecurityPolicies(c.given, logger.nativeHandle()), c.expected);
        EXPECT_EQ(record->texts(), c.warnings);
    }
    // No values and no logger at once: the result is an empty list, not an error.
    EXPECT_EQ(expandSecurityPolicies({}, nullptr), Policies{});
}

// Like `ValueCase`, but with the input as text. The strings own their characters, which the views
// made in the loop refer to.
struct NameCase {
    char const* name;
    std::vector<std::string> given;
    Policies expected;
    Texts warnings;
};

TEST(SecurityPolicyExpansion, NamesMatchShortNamesAndUris) {
    // Sets and single policies mix in the order given: {"AllSecure", "Basic256", "All"} yields the
    // three secure policies, then Basic256, and `All` adds only None. Matching is exact, so case,
    // padding and a different URI scheme all make a name unknown. Warnings quote an unknown name
    // as it was given, whereas a recognised elliptic curve policy is reported by its short name
    // even when it was given as a URI.
    NameCase const cases[] = {
        {"short name and URI are one policy", {"None", kPrefix + "None"}, {None}, {}},
        {"sets by short name",
         {"AllSecure", "Basic256", "All"},
         {Basic256Sha256, Aes128Sha256RsaOaep, Aes256Sha256RsaPss, Basic256, None},
         {}},
        {"URI then short name", {kPrefix + "Aes256Sha256RsaPss", "Aes256Sha256RsaPss"}, {Aes256Sha256RsaPss}, {}},
        {"matching is case-sensitive",
         {"all", "none"},
         {},
         {"Ignoring security policy 'all': unknown value", "Ignoring security policy 'none': unknown value"}},
        {"the prefix alone", {kPrefix}, {}, {"Ignoring security policy '" + kPrefix + "': unknown value"}},
        {"sets have no URI",
         {kPrefix + "AllSecure", kPrefix + "All"},
         {},
         {"Ignoring security policy '" + kPrefix + "AllSecure': unknown value",
          "Ignoring security policy '" + kPrefix + "All': unknown value"}},
        {"a long name with another prefix",
         {"https://opcfoundation.org/UA/SecurityPolicy#None"},
         {},
         {"Ignoring security policy 'https://opcfoundation.org/UA/SecurityPolicy#None': "
          "unknown value"}},
        {"empty and padded names",
         {"", "Basic256Sha256 "},
         {},
         {"Ignoring security policy '': empty value", "Ignoring security policy 'Basic256Sha256 ': unknown value"}},
        {"unknown names do not stop the rest",
         {"Bogus", "Basic256Sha256"},
         {Basic256Sha256},
         {"Ignoring security policy 'Bogus': unknown value"}},
        {"elliptic curve next to others",
         {kPrefix + "EccNistP256", "None"},
         {None},
         {"Ignoring security policy 'EccNistP256': not supported by this build"}},
        {"elliptic curve alone", {"EccNistP256"}, {EccNistP256}, {}},
        // The URIs servers advertise spell three policies with underscores.
        {"standard URIs",
         {kPrefix + "Aes128_Sha256_RsaOaep", kPrefix + "Aes256_Sha256_RsaPss", kPrefix + "Basic256Sha256",
          "Aes128Sha256RsaOaep"},
         {Aes128Sha256RsaOaep, Aes256Sha256RsaPss, Basic256Sha256},
         {}},
        {"the standard spelling is part of a URI only",
         {"Aes128_Sha256_RsaOaep"},
         {},
         {"Ignoring security policy 'Aes128_Sha256_RsaOaep': unknown value"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<StringView> names(c.given.begin(), c.given.end());
        auto record = std::make_shared<LogRecord>();
        Logger logger = recordingLogger(record);
        EXPECT_EQ(expandSecurityPoliciesByName(names, logger.nativeHandle()), c.expected);
        EXPECT_EQ(record->texts(), c.warnings);
        // The texts were compared above; this checks that each of them was logged as an
        // application warning.
        for (auto const& entry : record->entries) {
            EXPECT_EQ(entry.level, LogLevel::Warning);
            EXPECT_EQ(entry.category, LogCategory::Application);
        }
        // Without a logger the outcome is the same.
        EXPECT_EQ(expandSecurityPoliciesByName(names, nullptr), c.expected);
    }
}

// Fixture with one identity for the whole suite, so a certificate and key are not generated again
// for each test.
class ApplySecurityPolicy : public ::testing::Test {
protected:
    static void SetUpTestSuite() { identity_ = new Identity(makeIdentity({.commonName = "policy test"})); }
    static void TearDownTestSuite() {
        delete identity_;
        identity_ = nullptr;
    }

    // Owns one stack policy for the length of a scope. The record starts zeroed, so if
    // `applySecurityPolicy` throws before filling it, `clear` is null and the destructor does
    // nothing.
    struct Record {
        UA_SecurityPolicy policy{};
        ~Record() {
            if (policy.clear != nullptr) policy.clear(&policy);
        }
        std::string uri() const {
            // Stack strings carry a length and need not end in a zero, so the length has to be
            // passed along.
            return std::string(reinterpret_cast<char const*>(policy.policyUri.data), policy.policyUri.length);
        }
    };

    static Identity* identity_;
};

Identity* ApplySecurityPolicy::identity_ = nullptr;

TEST_F(ApplySecurityPolicy, BuildsEachPolicyOfThisBuildWithItsUri) {
    struct Case {
        SecurityPolicy policy;
        char const* uriName;  // after the number sign of the standard URI
    };
    Case const cases[] = {{None, "None"},
                          {Basic128Rsa15, "Basic128Rsa15"},
                          {Basic256, "Basic256"},
                          {Basic256Sha256, "Basic256Sha256"},
                          {Aes128Sha256RsaOaep, "Aes128_Sha256_RsaOaep"},
                          {Aes256Sha256RsaPss, "Aes256_Sha256_RsaPss"}};
    // Kept in a variable because its data pointer is compared with that of the built policy below.
    ByteString const certificate = identity_->certificateDer();
    ByteString const key = identity_->privateKeyPkcs8Pem();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uriName);
        Record record;
        applySecurityPolicy(record.policy, c.policy, ApplicationType::Client, certificate, key, nullptr);
        // The enumeration name and the standard spelling can differ: Aes128Sha256RsaOaep must
        // report the prefix followed by "Aes128_Sha256_RsaOaep".
        EXPECT_EQ(record.uri(), kPrefix + c.uriName);
        // What the stack reports is accepted back as a name.
        std::string const uri = record.uri();
        // The view refers to `uri`, which therefore has to be a named string that outlives the
        // call.
        std::vector<StringView> const names{StringView{uri}};
        EXPECT_EQ(expandSecurityPoliciesByName(names, nullptr), Policies{c.policy});
        EXPECT_NE(record.policy.clear, nullptr);
        // None is left out because it does not depend on a local certificate.
        if (c.policy != None) {
            // The stack keeps its own copy of the local certificate.
            ASSERT_EQ(record.policy.localCertificate.length, certificate.length);
            EXPECT_NE(record.policy.localCertificate.data, certificate.data);
        }
    }
}

// Runs three builds over the same record: PEM certificate and key, then DER certificate and key,
// then None without either. The URI after each step shows that the newest policy has replaced the
// one before.
TEST_F(ApplySecurityPolicy, AcceptsPemAndDerKeysAndReplacesWhatTheRecordHeld) {
    Record record;
    applySecurityPolicy(record.policy, Basic256Sha256, ApplicationType::Client, identity_->certificatePem(),
                        identity_->privateKeyPkcs8Pem(), nullptr);
    EXPECT_EQ(record.uri(), kPrefix + "Basic256Sha256");
    // Building over a record that holds a policy releases the old one (ASan sees a leak
    // otherwise).
    applySecurityPolicy(record.policy, Aes256Sha256RsaPss, ApplicationType::Client, identity_->certificateDer(),
                        identity_->privateKeyDer(), nullptr);
    EXPECT_EQ(record.uri(), kPrefix + "Aes256_Sha256_RsaPss");
    // None builds without an identity, while the refusal test below shows that an RSA policy does
    // not.
    applySecurityPolicy(record.policy, None, ApplicationType::Client, ByteString{}, ByteString{}, nullptr);
    EXPECT_EQ(record.uri(), kPrefix + "None");
}

TEST_F(ApplySecurityPolicy, RefusesWhatItCannotBuild) {
    struct Case {
        char const* name;
        SecurityPolicy policy;
        bool withIdentity;
        UA_StatusCode code;
        std::string message;
    };
    // Sets are refused here although expansion accepts them: one record holds one policy, so a set
    // has to be expanded first. An elliptic curve policy that expansion let through on its own
    // ends up at this refusal, with a code that differs from the one for unknown values.
    Case const cases[] = {
        {"set value AllSecure", AllSecure, true, UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown SecurityPolicy value"},
        {"set value All", All, true, UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown SecurityPolicy value"},
        {"value outside the enumeration", static_cast<SecurityPolicy>(42), true, UA_STATUSCODE_BADINVALIDARGUMENT,
         "Unknown SecurityPolicy value"},
        {"elliptic curve", EccNistP256, true, UA_STATUSCODE_BADNOTSUPPORTED,
         "Security policy EccNistP256 is not supported by this build"},
        {"no certificate for an RSA policy", Basic256Sha256, false, UA_STATUSCODE_BADINVALIDARGUMENT,
         "Security policy initialisation failed"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Record record;
        ByteString const certificate = c.withIdentity ? identity_->certificateDer() : ByteString{};
        ByteString const key = c.withIdentity ? identity_->privateKeyDer() : ByteString{};
        try {
            applySecurityPolicy(record.policy, c.policy, ApplicationType::Client, certificate, key, nullptr);
            // Reached only when nothing was thrown. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no exception";
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.code(), c.code) << e.code().name();
            // The first three cases and the last share a status code, so only the message tells an
            // unknown value from a failed initialisation.
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

}  // namespace
}  // namespace xq::test
