/*
 * Pins the JSON text that connectionSecurityJson writes and the rules by which
 * decodeConnectionSecurity reads it back. The tests run the two functions against each other:
 * settings are written, parsed into a json::Document, decoded from its root and compared with
 * operator==. A table of texts then separates what decoding normalises, what it ignores and what
 * it refuses.
 */
#include "store/connection_security_settings.hpp"

#include <gtest/gtest.h>

#include "datatype/json_document.hpp"

namespace xq::torvan {
namespace {

// Stored passwords are bound to this exact text: it must never change.
constexpr char kDefaultSecurityJson[] =
    R"({"messageSecurityMode":"None","securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None",)"
    R"("userTokenPolicyId":"","serverCertificateSha256":"","trustMode":"inherit","pkiFolderPath":"",)"
    R"("applicationCertificateMode":"none","applicationCertificatePath":"","applicationPrivateKeyPath":"",)"
    R"("userIdentityType":"anonymous","username":"","userCertificatePath":"","userPrivateKeyPath":""})";

TEST(ConnectionSecuritySettings, WrittenFormIsPinned) {
    EXPECT_EQ(connectionSecurityJson(ConnectionSecuritySettings{}), kDefaultSecurityJson);

    ConnectionSecuritySettings odd;
    odd.username = "a\"b\\c\nd\x01";
    odd.messageSecurityMode = "SignAndEncrypt";
    std::string const text = connectionSecurityJson(odd);
    EXPECT_NE(text.find(R"("username":"a\"b\\c\nd\u0001")"), std::string::npos) << text;

    json::Document const document(text);
    ConnectionSecuritySettings back;
    ASSERT_TRUE(decodeConnectionSecurity(document.root(), back));
    EXPECT_EQ(back, odd);
}

TEST(ConnectionSecuritySettings, EqualityLooksAtEveryMember) {
    ConnectionSecuritySettings a;
    ConnectionSecuritySettings b;
    EXPECT_EQ(a, b);
    // This is the last member in the written form, so a comparison that stopped early would miss
    // it.
    b.userPrivateKeyPath = "/k.pem";
    EXPECT_FALSE(a == b);
}

struct DecodeCase {
    char const* text;
    bool accepted;
    char const* member;  // checked member, or null
    char const* value;
};

TEST(ConnectionSecuritySettings, DecodingAcceptsOnlyValidObjects) {
    // Short or spoken forms are rewritten to one stored form: "pki" becomes "pkiFolder", "files"
    // becomes "file". Matching is case-sensitive, so "PKI" is refused. An empty text is accepted
    // for the policy URI but not for the message mode.
    DecodeCase const cases[] = {
        {"{}", true, "messageSecurityMode", "None"},
        {R"({"username":"bob"})", true, "userIdentityType", "anonymous"},
        {R"({"trustMode":"pki"})", true, "trustMode", "pkiFolder"},
        {R"({"applicationCertificateMode":"files"})", true, "applicationCertificateMode", "file"},
        {R"({"messageSecurityMode":"Sign and encrypt"})", true, "messageSecurityMode", "SignAndEncrypt"},
        {R"({"securityPolicyUri":""})", true, "securityPolicyUri", ""},
        {R"({"unknown":1,"userIdentityType":"username"})", true, "userIdentityType", "username"},
        {R"({"trustMode":"PKI"})", false, nullptr, nullptr},
        {R"({"messageSecurityMode":"none"})", false, nullptr, nullptr},
        {R"({"messageSecurityMode":""})", false, nullptr, nullptr},
        {R"({"userIdentityType":"Username"})", false, nullptr, nullptr},
        {R"({"username":null})", false, nullptr, nullptr},
        {R"({"username":0})", false, nullptr, nullptr},
        {R"({"username":true})", false, nullptr, nullptr},
        {R"({"username":{}})", false, nullptr, nullptr},
        {R"({"username":"a\u0000b"})", false, nullptr, nullptr},
        {R"([])", false, nullptr, nullptr},
        {R"("text")", false, nullptr, nullptr},
        {R"({"username":)", false, nullptr, nullptr},
    };
    for (DecodeCase const& c : cases) {
        json::Document const document(c.text);
        ConnectionSecuritySettings out;
        // Values that differ from the defaults show both outcomes: a refusal must leave them,
        // while an accepted object that lacks the member must reset it.
        out.username = "previous";
        out.trustMode = "acceptAll";
        bool const ok = decodeConnectionSecurity(document.root(), out);
        EXPECT_EQ(ok, c.accepted) << c.text;
        if (!ok) {
            EXPECT_EQ(out.username, "previous") << c.text;  // untouched on refusal
            EXPECT_EQ(out.trustMode, "acceptAll") << c.text;
            continue;
        }
        // The search covers the whole text, so the row whose userIdentityType is "username" skips
        // this check as well.
        if (std::string(c.text).find("username") == std::string::npos) {
            EXPECT_EQ(out.username, "") << c.text;
        }
        // Writing the result out again lets the table name the member to check as text.
        json::Document const written(connectionSecurityJson(out));
        std::string value;
        ASSERT_TRUE(written.root().field(c.member).string(value));
        EXPECT_EQ(value, c.value) << c.text;
    }
}

}  // namespace
}  // namespace xq::torvan
