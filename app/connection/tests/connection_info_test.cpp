// The two renderings of a connection snapshot, from hand-made snapshots: member order and
// types of the public form, the notification's exact text, certificate details, and that the
// authentication token and server nonce never appear.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "connection/connection_info.hpp"
#include "datatype/json_writer.hpp"
#include "test_certificates.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// A connection that is set up but has neither channel nor session: both optional parts stay empty.
// The status is 0x80AC0000, which the public form prints as the decimal 2158755840.
ConnectionSnapshot configuredSnapshot() {
    ConnectionSnapshot snapshot;
    snapshot.state = "disconnected";
    snapshot.endpointUrl = "opc.tcp://plc:4840";
    snapshot.messageSecurityMode = "None";
    snapshot.securityPolicyUri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    snapshot.userIdentityType = "anonymous";
    snapshot.userTokenPolicyId = "anon";
    snapshot.configured = true;
    snapshot.lastStatus = UA_STATUSCODE_BADCONNECTIONREJECTED;
    return snapshot;
}

// 2026-12-16 16:35:09.1234567 UTC
xq::DateTime sampleTime() {
    // OPC UA times count steps of 100 ns from 1601. The seconds are multiplied by 10,000,000, the
    // distance from 1601 to 1970 is added, and 1234567 steps make the fraction .1234567 s. The
    // 64-bit type matters, as the product is far beyond 32 bits.
    std::int64_t const seconds = 1797438909;  // since 1970
    return xq::DateTime(seconds * 10000000 + UA_DATETIME_UNIX_EPOCH + 1234567);
}

ConnectionSnapshot liveSnapshot(xq::ByteString certificate) {
    ConnectionSnapshot snapshot = configuredSnapshot();
    snapshot.state = "connected";
    snapshot.lastStatus = 0;
    // The states are held twice, as these numbers and as enumerations in the channel and session
    // below. A test that changes one changes the other with it.
    snapshot.secureChannelState = 11;
    snapshot.sessionState = 4;
    snapshot.secureChannelLifetime = 600000;
    snapshot.requestedSessionTimeout = 1200000;
    snapshot.sessionName = "configured name";
    snapshot.observedAt = sampleTime();
    xq::Client::SecureChannelInfo channel;
    channel.state = xq::SecureChannelState::Open;
    channel.securityMode = xq::MessageSecurityMode::SignAndEncrypt;
    channel.endpointUrl = xq::String("opc.tcp://127.0.0.1:4840");
    channel.securityPolicyUri = xq::String("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    channel.serverCertificate = std::move(certificate);
    channel.channelId = 5;
    channel.tokenId = 9;
    channel.revisedLifetime = 300000;
    channel.nextRenewal = sampleTime();
    snapshot.secureChannel = std::move(channel);
    xq::Client::SessionInfo session;
    session.state = xq::SessionState::Activated;
    session.sessionId = xq::NodeId(0, 5001);
    // A number that occurs nowhere else in the snapshot, so that finding its digits in a rendering
    // proves that the token leaked.
    session.authenticationToken = xq::NodeId(1, 424242);
    unsigned char nonce[32] = {1, 2, 3};
    session.serverNonce = xq::ByteString(nonce, sizeof nonce);
    session.sessionName = xq::String("xq\\Torvan");
    session.requestedSessionTimeout = 1200000;
    session.userTokenPolicyId = xq::String("user");
    session.authenticationSecurityPolicyUri = xq::String("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    session.identityType = xq::String("Username/password");
    snapshot.session = std::move(session);
    return snapshot;
}

// Takes the characters without the closing NUL: "not a certificate" gives 17 bytes, the size a
// test below expects to read.
xq::ByteString bytesOf(char const* text) {
    return xq::ByteString(reinterpret_cast<unsigned char const*>(text), std::strlen(text));
}

TEST(ConnectionInfo, WithoutClientGivesTheConfigurationAndClosedStates) {
    ConnectionSnapshot snapshot = configuredSnapshot();
    snapshot.observedAt = sampleTime();
    // The ordered JSON type keeps members in the order they were added, so comparing the dumped
    // text fixes the order as well as the values. In the public form whatever is not known is
    // null, and configured values stay under "configured" instead of standing in for live ones.
    Json const info = publicConnectionInfo(snapshot);
    EXPECT_EQ(
        info.dump(),
        R"({"state":"disconnected","observedAt":"2026-12-16T16:35:09.1234567Z","configured":{"endpointUrl":"opc.tcp://plc:4840","securityMode":"None","securityPolicyUri":"http://opcfoundation.org/UA/SecurityPolicy#None","identityType":"anonymous"},"endpointUrl":null,"lastStatus":{"code":2158755840,"name":"BadConnectionRejected"},"secureChannel":{"state":"Closed","securityMode":null,"securityPolicyUri":null,"channelId":null,"tokenId":null,"requestedLifetimeMs":null,"revisedLifetimeMs":null,"nextRenewalAt":null,"serverCertificate":null},"session":{"state":"Closed","sessionId":null,"sessionName":null,"requestedTimeoutMs":null,"identityType":null,"userTokenPolicyId":null,"authenticationSecurityPolicyUri":null}})");
    // The notification works the other way round: it has empty strings in place of null, and the
    // URL, mode, policy, identity and token policy fall back to the configured values. Whoever
    // reads it cannot tell a configured value from a live one except by the state.
    EXPECT_EQ(
        connectionInfoNotification(snapshot),
        R"j({"type":"connectionInfo","secureChannel":{"state":"Closed","status":"BadConnectionRejected (0x80AC0000)","endpointUrl":"opc.tcp://plc:4840","securityMode":"None","securityPolicy":"http://opcfoundation.org/UA/SecurityPolicy#None","requestedLifetime":"","revisedLifetime":"","nextRenewal":"","channelId":"","tokenId":"","remoteCertificateSubject":"","remoteCertificateExpires":"","remoteCertificateThumbprint":"","remoteCertificateKeySize":"","remoteCertificateSize":"","remoteCertificateBase64":""},"session":{"state":"Closed","status":"BadConnectionRejected (0x80AC0000)","sessionId":"","authenticationToken":"","sessionName":"","requestedTimeout":"","identityType":"anonymous","userTokenPolicyId":"anon","authenticationSecurityPolicy":"","serverNonceSize":"","serverNonceBase64":""},"silentForMs":0,"lastAnswerAt":null})j");

    // An unconfigured connection loses its security members but keeps the URL. A time of 0 counts
    // as not set and becomes null instead of a date in 1601, and a status without a name keeps its
    // number in the notification.
    snapshot.configured = false;
    snapshot.observedAt = xq::DateTime(0);
    snapshot.lastStatus = 0x81230000;  // no standard name
    Json const unconfigured = publicConnectionInfo(snapshot);
    EXPECT_TRUE(unconfigured["configured"]["securityMode"].is_null());
    EXPECT_EQ(unconfigured["configured"]["endpointUrl"], "opc.tcp://plc:4840");
    EXPECT_TRUE(unconfigured["observedAt"].is_null());
    EXPECT_EQ(unconfigured["lastStatus"]["name"], "Unknown StatusCode");
    EXPECT_NE(connectionInfoNotification(snapshot).find(R"j("status":"Unknown StatusCode (0x81230000)")j"),
              std::string::npos);
}

TEST(ConnectionInfo, LiveSessionWithCertificateKeepsTokenAndNonceNative) {
    // The defaults give the subject "/CN=xq test" and a key of 2048 bits, which the checks below
    // rely on.
    xq::test::Identity const server = xq::test::makeIdentity({});
    xq::ByteString const der = server.certificateDer();
    ConnectionSnapshot snapshot = liveSnapshot(der);

    // Works the thumbprint out independently of the code under test: the 20 bytes of the SHA-1
    // digest become 40 upper-case hexadecimal digits. The three characters of hex hold two digits
    // and the closing NUL.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_Digest(der.data, der.length, digest, &length, EVP_sha1(), nullptr), 1);
    std::string thumbprint;
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        thumbprint += hex;
    }

    Json const info = publicConnectionInfo(snapshot);
    EXPECT_EQ(info["endpointUrl"], "opc.tcp://127.0.0.1:4840");
    Json const& channel = info["secureChannel"];
    EXPECT_EQ(channel["state"], "Open");
    EXPECT_EQ(channel["securityMode"], "SignAndEncrypt");
    EXPECT_EQ(channel["channelId"], 5);
    // The requested lifetime comes from the snapshot, the revised one from the channel. Mixing
    // them up would swap 600000 and 300000.
    EXPECT_EQ(channel["requestedLifetimeMs"], 600000);
    EXPECT_EQ(channel["revisedLifetimeMs"], 300000);
    EXPECT_EQ(channel["nextRenewalAt"], "2026-12-16T16:35:09.1234567Z");
    Json const& certificate = channel["serverCertificate"];
    EXPECT_EQ(certificate["subject"], "/CN=xq test");
    EXPECT_EQ(certificate["thumbprint"], thumbprint);
    EXPECT_EQ(certificate["thumbprintAlgorithm"], "SHA-1");
    EXPECT_EQ(certificate["keySizeBits"], 2048);
    EXPECT_TRUE(certificate["expiresAt"].is_string());
    Json const& session = info["session"];
    EXPECT_EQ(session["sessionId"], "ns=0;i=5001");
    EXPECT_EQ(session["identityType"], "Username/password");
    // Looks at the text, because comparing JSON numbers would treat 1200000 and 1200000.0 as
    // equal.
    EXPECT_NE(info.dump().find(R"("requestedTimeoutMs":1200000.0)"), std::string::npos) << "a floating-point number";

    // Gives the last answer the same instant as the next renewal, so the two formats can be
    // compared: the answer is in ISO form with its seven decimals, the renewal to the second with
    // " UTC".
    snapshot.silentForMs = 7250;
    snapshot.lastAnswerAt = snapshot.secureChannel->nextRenewal;
    std::string const notification = connectionInfoNotification(snapshot);
    // The token and the nonce keep their members with an empty value, and the nonce still tells
    // its size. In these raw literals "xq\\Torvan" is the JSON escape of a single backslash.
    for (char const* expected :
         {R"("silentForMs":7250)", R"("lastAnswerAt":"2026-12-16T16:35:09.1234567Z")", R"("state":"Open")", R"("endpointUrl":"opc.tcp://127.0.0.1:4840")", R"("securityMode":"SignAndEncrypt")",
          R"("requestedLifetime":"600000 ms")", R"("revisedLifetime":"300000 ms")",
          R"("nextRenewal":"2026-12-16 16:35:09 UTC")", R"("channelId":"5")", R"("tokenId":"9")",
          R"("remoteCertificateSubject":"/CN=xq test")", R"("remoteCertificateKeySize":"2048 bits")",
          R"("sessionId":"ns=0;i=5001")", R"("authenticationToken":"")", R"("sessionName":"xq\\Torvan")",
          R"("requestedTimeout":"1200000 ms")", R"("identityType":"Username/password")",
          R"("serverNonceSize":"32 bytes")", R"("serverNonceBase64":"")"}) {
        EXPECT_NE(notification.find(expected), std::string::npos) << expected;
    }
    // The closing quote belongs to the text searched for, so a longer value that merely begins
    // with the expected one does not pass.
    EXPECT_NE(notification.find(R"("remoteCertificateThumbprint":")" + thumbprint + "\""), std::string::npos);
    EXPECT_NE(notification.find(R"("remoteCertificateSize":")" + std::to_string(der.length) + " bytes\""),
              std::string::npos);
    EXPECT_NE(notification.find(R"("remoteCertificateBase64":")" + der.toBase64().toStdString() + "\""),
              std::string::npos);
    // Neither the token (ns=1;i=424242) nor the nonce's Base64 appear anywhere.
    std::string const nonce = snapshot.session->serverNonce.toBase64().toStdString();
    // Searches for the bare digits of the token, which finds it in whatever notation a node id
    // might be printed.
    for (std::string const& text : {info.dump(), notification}) {
        EXPECT_EQ(text.find("424242"), std::string::npos);
        EXPECT_EQ(text.find(nonce), std::string::npos);
    }
}

// A server's text that is not UTF-8 (a session name, say) reaches the page as U+FFFD, in the
// notification and in the operation's answer alike, instead of bytes no JSON reader takes.
TEST(ConnectionInfo, ServerTextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    xq::test::Identity const server = xq::test::makeIdentity({});
    ConnectionSnapshot snapshot = liveSnapshot(server.certificateDer());
    // 0xFF cannot occur in UTF-8. The blank after it also ends the hexadecimal escape, which would
    // otherwise take in any further hexadecimal digits.
    snapshot.session->sessionName = xq::String("bad \xFF name");

    std::string const notification = connectionInfoNotification(snapshot);
    // The one bad byte becomes the three bytes of U+FFFD and the text around it is kept.
    EXPECT_NE(notification.find("\"sessionName\":\"bad \xEF\xBF\xBD name\""), std::string::npos) << notification;
    EXPECT_TRUE(Json::accept(notification));
    // Goes through json::dump, because the plain dump() of the JSON library throws on text that is
    // not UTF-8.
    EXPECT_TRUE(Json::accept(json::dump(publicConnectionInfo(snapshot))));
}

TEST(ConnectionInfo, PartialAndUnreadableStatesFallBack) {
    // Bytes that are no certificate differ from having none. The public form keeps the object with
    // null members, the notification says "Unavailable", and the size is still told because it
    // needs no parsing.
    ConnectionSnapshot snapshot = liveSnapshot(bytesOf("not a certificate"));
    Json info = publicConnectionInfo(snapshot);
    EXPECT_EQ(
        info["secureChannel"]["serverCertificate"].dump(),
        R"({"subject":null,"expiresAt":null,"thumbprint":null,"thumbprintAlgorithm":"SHA-1","keySizeBits":null})");
    std::string notification = connectionInfoNotification(snapshot);
    for (char const* member : {"remoteCertificateSubject", "remoteCertificateExpires", "remoteCertificateThumbprint",
                               "remoteCertificateKeySize"})
        EXPECT_NE(notification.find(std::string("\"") + member + R"(":"Unavailable")"), std::string::npos) << member;
    EXPECT_NE(notification.find(R"("remoteCertificateSize":"17 bytes")"), std::string::npos);

    // Handshake: only the state is named publicly; the notification still fills the numbers.
    snapshot = liveSnapshot(xq::ByteString());
    // The snapshot was rebuilt just above, so no change from the first part carries over. An empty
    // certificate gives null here and "Not provided" in the notification.
    snapshot.secureChannel->state = xq::SecureChannelState::OpnSent;
    snapshot.session->state = xq::SessionState::Closed;
    snapshot.secureChannelState = 10;
    snapshot.sessionState = 0;
    snapshot.secureChannel->channelId = 0;
    snapshot.secureChannel->tokenId = 0;
    snapshot.secureChannel->revisedLifetime = 0;
    snapshot.secureChannel->nextRenewal = xq::DateTime(0);
    info = publicConnectionInfo(snapshot);
    // While the channel is still opening, the public form withholds its numbers, the certificate
    // and even the URL, although the snapshot has one. The notification prints the zeros as they
    // are, "0" and "0 ms", and leaves out a renewal time of 0.
    EXPECT_EQ(info["secureChannel"]["state"], "OPN sent");
    EXPECT_TRUE(info["secureChannel"]["channelId"].is_null());
    EXPECT_TRUE(info["secureChannel"]["serverCertificate"].is_null());
    EXPECT_TRUE(info["session"]["sessionId"].is_null());
    EXPECT_TRUE(info["endpointUrl"].is_null());
    notification = connectionInfoNotification(snapshot);
    for (char const* expected :
         {R"("state":"OPN sent")", R"("channelId":"0")", R"("revisedLifetime":"0 ms")", R"("nextRenewal":"")",
          R"("remoteCertificateSize":"Not provided")", R"("remoteCertificateSubject":"")"})
        EXPECT_NE(notification.find(expected), std::string::npos) << expected;

    // Open channel, session only created.
    snapshot = liveSnapshot(xq::ByteString());
    // Channel and session are judged separately: a session that is created but not yet activated
    // hides its name, while the open channel already shows its id 5.
    snapshot.session->state = xq::SessionState::Created;
    info = publicConnectionInfo(snapshot);
    EXPECT_EQ(info["session"]["state"], "Created");
    EXPECT_TRUE(info["session"]["sessionName"].is_null());
    EXPECT_EQ(info["secureChannel"]["channelId"], 5);

    // States outside the tables; a session id outside namespace 0 as the stack prints it.
    snapshot = liveSnapshot(xq::ByteString());
    // Values that the tables of names do not know must give "Unknown" in both renderings rather
    // than read beyond a table.
    snapshot.secureChannel->state = static_cast<xq::SecureChannelState>(13);
    snapshot.session->state = static_cast<xq::SessionState>(6);
    snapshot.secureChannelState = 13;
    snapshot.sessionState = 6;
    snapshot.session->sessionId = xq::NodeId(1, xq::String("Session"));
    // A session time-out of 0 counts as not told, so the notification falls back to the snapshot's
    // 1200000 ms.
    snapshot.session->requestedSessionTimeout = 0;
    info = publicConnectionInfo(snapshot);
    EXPECT_EQ(info["secureChannel"]["state"], "Unknown");
    EXPECT_EQ(info["session"]["state"], "Unknown");
    notification = connectionInfoNotification(snapshot);
    EXPECT_NE(notification.find(R"("secureChannel":{"state":"Unknown")"), std::string::npos);
    EXPECT_NE(notification.find(R"("session":{"state":"Unknown")"), std::string::npos);
    EXPECT_NE(notification.find(R"("sessionId":"ns=1;s=Session")"), std::string::npos);
    EXPECT_NE(notification.find(R"("requestedTimeout":"1200000 ms")"), std::string::npos) << "the configured timeout";
}

}  // namespace
}  // namespace xq::torvan
