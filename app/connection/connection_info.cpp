/*
 * Renders one connection snapshot in two ways: as JSON with typed values and nulls, and as a text
 * message made up almost wholly of display strings. Both start from a full set of members holding
 * closed, empty or configured values and overwrite them only when the snapshot carries a channel
 * record and a session record, so the member names stay the same in every state. They share the
 * state names and the certificate decoding but differ in their gate: the JSON gives live channel
 * values only for an open channel, the message as soon as both records exist. Nothing is kept
 * between calls.
 */
#include "connection/connection_info.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include <open62541/types.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <xq/types/status_code.hpp>

#include "connection/client_connection_config.hpp"
#include "datatype/display_text.hpp"
#include "datatype/json_writer.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// These two numbers are indexes into the name tables below and must stay in step with them: entry
// 11 of the channel table is "Open" and entry 4 of the session table is "Activated".
// publicConnectionInfo compares against them to decide which live values to give out.
constexpr std::uint32_t kChannelOpen = 11;
constexpr std::uint32_t kSessionActivated = 4;

// The raw state number is the index, so the order of the entries carries the meaning. State 12
// gives "Closing"; 13 and above give "Unknown" instead of reading past the array.
char const* secureChannelStateName(std::uint32_t state) {
    static constexpr std::array<char const*, 13> kNames{
        "Closed",   "Reverse listening", "Connecting", "Connected",    "Reverse connected", "RHE sent",
        "HEL sent", "HEL received",      "ACK sent",   "ACK received", "OPN sent",          "Open",
        "Closing"};
    return state < kNames.size() ? kNames[state] : "Unknown";
}

// Works like the channel table, with 5 as the last known state. A negative state cast to the
// unsigned parameter becomes a very large number and so also ends up as "Unknown".
char const* sessionStateName(std::uint32_t state) {
    static constexpr std::array<char const*, 6> kNames{"Closed",    "Create requested", "Created", "Activate requested",
                                                       "Activated", "Closing"};
    return state < kNames.size() ? kNames[state] : "Unknown";
}

// The fields come out in UTC, so both formatters below can append their zone mark without
// converting anything.
UA_DateTimeStruct calendar(xq::DateTime time) { return UA_DateTime_toStruct(time.ticks); }

// Zero ticks mean "no time" and give JSON null, so a caller that needs a string must test for zero
// first. The fraction has seven digits, the full 100 ns resolution of a tick: 123 ms, 456 µs and
// 700 ns print as ".1234567Z", the last digit being 700 / 100.
Json isoTimestamp(xq::DateTime time) {
    if (time.ticks == 0) return nullptr;
    UA_DateTimeStruct const t = calendar(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02uT%02u:%02u:%02u.%03u%03u%01uZ", unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.min), unsigned(t.sec),
                  unsigned(t.milliSec), unsigned(t.microSec), unsigned(t.nanoSec / 100));
    return buffer;
}

// Zero ticks give an empty string, which leaves the pane's entry blank. Fractions of a second are
// cut off, not rounded: 12:00:59.9 shows as 12:00:59.
std::string displayTimestamp(xq::DateTime time) {
    if (time.ticks == 0) return {};
    UA_DateTimeStruct const t = calendar(time);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u UTC", unsigned(t.year), unsigned(t.month),
                  unsigned(t.day), unsigned(t.hour), unsigned(t.min), unsigned(t.sec));
    return buffer;
}

// What the panes show of the server certificate; each detail is absent when it cannot be read.
struct CertificateDetails {
    std::optional<std::string> subject;
    // Kept as a time, not as text, because the two renderings format it differently.
    std::optional<xq::DateTime> expiresAt;
    std::optional<std::string> thumbprint;  // SHA-1, 40 upper-case hexadecimal digits
    std::optional<std::uint32_t> keySizeBits;
};

// Reads each detail on its own, so one that fails leaves only its own member absent. If the bytes
// do not parse as a certificate, all four stay absent, the thumbprint included, even though
// hashing needs no parsing.
CertificateDetails certificateDetails(xq::ByteString const& der) {
    CertificateDetails details;
    // d2i_X509 moves the pointer it is given past the bytes it has read. Passing a copy keeps
    // der.data at the start for the digest further down.
    unsigned char const* cursor = der.data;
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.length));
    if (certificate == nullptr) return details;
    // With a null buffer OpenSSL allocates the line itself. The text is copied into the string,
    // and the allocation must then go back through OPENSSL_free.
    if (char* line = X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0)) {
        details.subject = line;
        OPENSSL_free(line);
    }
    std::tm expiry{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &expiry) == 1) {
        // timegm reads the broken-down time as UTC, where mktime would apply the local zone. The
        // seconds are then scaled to 100 ns ticks and moved from the Unix epoch to the OPC UA one:
        // one second past 1970 becomes 10,000,000 + UA_DATETIME_UNIX_EPOCH. The cast to 64 bits
        // comes before the multiplication so that the product is computed in that width.
        std::time_t const seconds = timegm(&expiry);
        details.expiresAt = xq::DateTime(static_cast<std::int64_t>(seconds) * 10000000 + UA_DATETIME_UNIX_EPOCH);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The thumbprint is the hash of the whole DER encoding as received, not of any field inside
    // it. The length test pins the result to 20 bytes and thus to 40 digits.
    if (EVP_Digest(der.data, der.length, digest, &length, EVP_sha1(), nullptr) == 1 && length == 20) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            // High half first: the byte 0xA7 adds 'A', then '7'.
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 0x0F];
        }
        details.thumbprint = std::move(hex);
    }
    if (EVP_PKEY* key = X509_get0_pubkey(certificate)) {
        // A size is reported for RSA and EC keys alone; a certificate with another kind of key
        // keeps its other details and leaves this one absent.
        int const type = EVP_PKEY_get_base_id(key);
        if (type == EVP_PKEY_RSA || type == EVP_PKEY_EC)
            details.keySizeBits = static_cast<std::uint32_t>(EVP_PKEY_get_bits(key));
    }
    // The subject name, expiry and key obtained above belong to the certificate and are not freed
    // separately, so this has to come after their last use.
    X509_free(certificate);
    return details;
}

// Both renderings dereference the two records without further tests, so this check must come
// first. One record alone counts as not connected.
bool bothRecords(ConnectionSnapshot const& snapshot) { return snapshot.secureChannel && snapshot.session; }

}  // namespace

// Builds the channel, session and configured parts separately and joins them at the end. Live
// values are added in two stages: an open channel unlocks the channel's values, and an activated
// session on top of it unlocks the session's.
nlohmann::ordered_json publicConnectionInfo(ConnectionSnapshot const& snapshot) {
    Json channel = Json::object();
    channel["state"] = "Closed";
    // Creating every key up front fixes its place in the ordered object and makes it null by
    // default. Later assignments change the value but not the position.
    for (char const* key : {"securityMode", "securityPolicyUri", "channelId", "tokenId", "requestedLifetimeMs",
                            "revisedLifetimeMs", "nextRenewalAt", "serverCertificate"})
        channel[key] = nullptr;
    Json session = Json::object();
    session["state"] = "Closed";
    for (char const* key : {"sessionId", "sessionName", "requestedTimeoutMs", "identityType", "userTokenPolicyId",
                            "authenticationSecurityPolicyUri"})
        session[key] = nullptr;
    Json configured = Json::object();
    configured["endpointUrl"] = snapshot.endpointUrl;
    // The security texts are null until the snapshot counts as configured, whereas the endpoint
    // URL above is written regardless.
    auto const configuredText = [&](std::string const& text) { return snapshot.configured ? Json(text) : Json(); };
    configured["securityMode"] = configuredText(snapshot.messageSecurityMode);
    configured["securityPolicyUri"] = configuredText(snapshot.securityPolicyUri);
    configured["identityType"] = configuredText(snapshot.userIdentityType);

    // The endpoint the open channel reports, kept apart from the configured one. It stays null
    // while the channel is not open or when the record names no endpoint.
    Json liveEndpoint = nullptr;
    if (bothRecords(snapshot)) {
        auto const& ch = *snapshot.secureChannel;
        auto const& se = *snapshot.session;
        auto const channelState = static_cast<std::uint32_t>(ch.state);
        auto const sessionState = static_cast<std::uint32_t>(se.state);
        channel["state"] = secureChannelStateName(channelState);
        // In any other state, such as "OPN sent" or "Closing", only the state name is reported and
        // the remaining members keep their nulls, so values of a channel that is not in use do not
        // look current.
        if (channelState == kChannelOpen) {
            if (ch.endpointUrl.length != 0) liveEndpoint = ch.endpointUrl.toStdString();
            channel["securityMode"] = messageSecurityModeName(ch.securityMode);
            channel["securityPolicyUri"] = ch.securityPolicyUri.toStdString();
            channel["channelId"] = ch.channelId;
            channel["tokenId"] = ch.tokenId;
            // The requested lifetime comes from the snapshot itself, the revised one from the
            // channel record.
            channel["requestedLifetimeMs"] = snapshot.secureChannelLifetime;
            channel["revisedLifetimeMs"] = ch.revisedLifetime;
            channel["nextRenewalAt"] = isoTimestamp(ch.nextRenewal);
            // Without certificate bytes the whole member stays null. With bytes that cannot be
            // decoded it is an object whose details are null, so a reader can tell the two cases
            // apart.
            if (ch.serverCertificate.length != 0) {
                Json certificate = Json::object();
                certificate["subject"] = nullptr;
                certificate["expiresAt"] = nullptr;
                certificate["thumbprint"] = nullptr;
                certificate["thumbprintAlgorithm"] = "SHA-1";
                certificate["keySizeBits"] = nullptr;
                CertificateDetails const details = certificateDetails(ch.serverCertificate);
                if (details.subject) certificate["subject"] = *details.subject;
                if (details.expiresAt) certificate["expiresAt"] = isoTimestamp(*details.expiresAt);
                if (details.thumbprint) certificate["thumbprint"] = *details.thumbprint;
                if (details.keySizeBits) certificate["keySizeBits"] = *details.keySizeBits;
                channel["serverCertificate"] = std::move(certificate);
            }
        }
        session["state"] = sessionStateName(sessionState);
        // A session that is merely "Created", or one activated over a channel that is no longer
        // open, shows its state but none of its values.
        if (channelState == kChannelOpen && sessionState == kSessionActivated) {
            session["sessionId"] = support::nodeIdText(se.sessionId);
            session["sessionName"] = se.sessionName.toStdString();
            session["requestedTimeoutMs"] = static_cast<double>(se.requestedSessionTimeout);
            session["identityType"] = se.identityType.toStdString();
            session["userTokenPolicyId"] = se.userTokenPolicyId.toStdString();
            session["authenticationSecurityPolicyUri"] = se.authenticationSecurityPolicyUri.toStdString();
        }
    }

    Json info = Json::object();
    info["state"] = snapshot.state;
    info["observedAt"] = isoTimestamp(snapshot.observedAt);
    info["configured"] = std::move(configured);
    info["endpointUrl"] = std::move(liveEndpoint);
    Json last = Json::object();
    last["code"] = snapshot.lastStatus;
    last["name"] = xq::StatusCode(snapshot.lastStatus).name();
    info["lastStatus"] = std::move(last);
    info["secureChannel"] = std::move(channel);
    info["session"] = std::move(session);
    return info;
}

// Fills two ordered lists of name and text, overwrites entries from the live records, then writes
// them out. Entries that get no live value keep their configured or empty text.
std::string connectionInfoNotification(ConnectionSnapshot const& snapshot) {
    // The same status text goes into both panes, since the snapshot holds a single last status.
    std::string const status = support::statusText(snapshot.lastStatus);
    // Member name and initial value, in the order the panes list them.
    std::vector<std::pair<char const*, std::string>> channel{
        {"state", "Closed"},
        {"status", status},
        {"endpointUrl", snapshot.endpointUrl},
        {"securityMode", snapshot.messageSecurityMode},
        {"securityPolicy", snapshot.securityPolicyUri},
        {"requestedLifetime", ""},
        {"revisedLifetime", ""},
        {"nextRenewal", ""},
        {"channelId", ""},
        {"tokenId", ""},
        {"remoteCertificateSubject", ""},
        {"remoteCertificateExpires", ""},
        {"remoteCertificateThumbprint", ""},
        {"remoteCertificateKeySize", ""},
        {"remoteCertificateSize", ""},
        {"remoteCertificateBase64", ""},
    };
    std::vector<std::pair<char const*, std::string>> session{
        {"state", "Closed"},
        {"status", status},
        {"sessionId", ""},
        {"authenticationToken", ""},  // never filled: the token stays on the native side
        {"sessionName", ""},
        {"requestedTimeout", ""},
        {"identityType", snapshot.userIdentityType},
        {"userTokenPolicyId", snapshot.userTokenPolicyId},
        {"authenticationSecurityPolicy", ""},
        {"serverNonceSize", ""},
        {"serverNonceBase64", ""},  // never filled: only the nonce's length is shown
    };
    // Finds the entry by name and replaces its text in place, so the order of the list is kept. A
    // name that is not in the list changes nothing and raises no error, so a misspelt key goes
    // unnoticed. Moving the value inside the loop relies on each name occurring once.
    auto const set = [](auto& members, std::string_view key, std::string value) {
        for (auto& member : members)
            if (key == member.first) member.second = std::move(value);
    };

    // Unlike the JSON rendering, this does not wait for the open or activated state: values appear
    // as soon as both records exist.
    if (bothRecords(snapshot)) {
        auto const& ch = *snapshot.secureChannel;
        auto const& se = *snapshot.session;
        set(channel, "state", secureChannelStateName(snapshot.secureChannelState));
        // An empty text in the record does not wipe out the configured value placed in the list
        // above. The same holds for the security policy, the identity type and the token policy
        // below.
        if (ch.endpointUrl.length != 0) set(channel, "endpointUrl", ch.endpointUrl.toStdString());
        // Mode 0 is treated as "not known yet" and leaves the configured mode standing.
        if (static_cast<std::int32_t>(ch.securityMode) != 0)
            set(channel, "securityMode", messageSecurityModeName(ch.securityMode));
        if (ch.securityPolicyUri.length != 0) set(channel, "securityPolicy", ch.securityPolicyUri.toStdString());
        set(channel, "requestedLifetime", std::to_string(snapshot.secureChannelLifetime) + " ms");
        set(channel, "revisedLifetime", std::to_string(ch.revisedLifetime) + " ms");
        set(channel, "nextRenewal", displayTimestamp(ch.nextRenewal));
        set(channel, "channelId", std::to_string(ch.channelId));
        set(channel, "tokenId", std::to_string(ch.tokenId));
        if (ch.serverCertificate.length == 0) {
            set(channel, "remoteCertificateSize", "Not provided");
        } else {
            CertificateDetails const details = certificateDetails(ch.serverCertificate);
            // Marks a detail that could not be read from a certificate that was sent, as opposed
            // to "Not provided" for no certificate at all. Size and Base64 need no decoding and
            // are filled even then.
            std::string const unavailable = "Unavailable";
            set(channel, "remoteCertificateSubject", details.subject.value_or(unavailable));
            set(channel, "remoteCertificateExpires",
                details.expiresAt ? displayTimestamp(*details.expiresAt) : unavailable);
            set(channel, "remoteCertificateThumbprint", details.thumbprint.value_or(unavailable));
            set(channel, "remoteCertificateKeySize",
                details.keySizeBits ? std::to_string(*details.keySizeBits) + " bits" : unavailable);
            set(channel, "remoteCertificateSize", std::to_string(ch.serverCertificate.length) + " bytes");
            set(channel, "remoteCertificateBase64", ch.serverCertificate.toBase64().toStdString());
        }

        set(session, "state", sessionStateName(snapshot.sessionState));
        set(session, "sessionId", support::nodeIdText(se.sessionId));
        set(session, "sessionName", se.sessionName.length != 0 ? se.sessionName.toStdString() : snapshot.sessionName);
        std::string timeout;
        // A nonzero timeout in the session record wins; otherwise the configured request is shown.
        // "%.0f" prints no decimals, so 1200000.0 gives "1200000 ms".
        if (se.requestedSessionTimeout != 0) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.0f ms", se.requestedSessionTimeout);
            timeout = buffer;
        } else {
            double const requested = snapshot.requestedSessionTimeout;
            // Converting a double outside the range of the target integer is undefined in C++, so
            // the value is bounded first. Negative numbers and NaN fail the first test and give 0,
            // anything from 4294967295 up gives that maximum, and 1500.7 is cut to 1500.
            std::uint32_t const whole =
                requested > 0 ? (requested >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(requested)) : 0;
            timeout = std::to_string(whole) + " ms";
        }
        set(session, "requestedTimeout", timeout);
        if (se.identityType.length != 0) set(session, "identityType", se.identityType.toStdString());
        if (se.userTokenPolicyId.length != 0) set(session, "userTokenPolicyId", se.userTokenPolicyId.toStdString());
        set(session, "authenticationSecurityPolicy", se.authenticationSecurityPolicyUri.toStdString());
        set(session, "serverNonceSize", std::to_string(se.serverNonce.length) + " bytes");
    }

    // The server's texts are written as they came; bytes that are not UTF-8 become U+FFFD.
    using namespace json::literals;
    json::Writer out;
    // Writes one list as an object in list order. Every value goes out as a string, including
    // numbers, which were turned into text with their units above.
    auto const write = [&out](auto const& members) {
        out.beginObject();
        for (auto const& [key, value] : members) {
            out.key(key);
            out.string(value);
        }
        out.endObject();
    };
    out.beginObject();
    out.key("type"_key);
    out.string("connectionInfo");
    out.key("secureChannel"_key);
    write(channel);
    out.key("session"_key);
    write(session);
    // While connected: how long the server has not answered (0 while it answers) and when it
    // last did, for the window's note and the stale marks of monitored values.
    out.key("silentForMs"_key);
    out.number(snapshot.silentForMs);
    out.key("lastAnswerAt"_key);
    // isoTimestamp gives null for zero ticks, and get<std::string>() on a null throws, so zero has
    // to be handled before the call.
    if (snapshot.lastAnswerAt.ticks == 0)
        out.null();
    else
        out.string(isoTimestamp(snapshot.lastAnswerAt).get<std::string>());
    out.endObject();
    return out.take();
}

}  // namespace xq::torvan
