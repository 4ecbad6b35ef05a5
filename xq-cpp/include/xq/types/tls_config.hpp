#pragma once
// xq::TlsConfig: the TLS settings of the HTTP and WebSocket transports (opc.http, opc.https,
// opc.ws, opc.wss) — the local certificate and key, and how peer certificates are verified.
//
//   xq::TlsConfig tls;                                         // no certificate, no checks
//   tls.borrowCertificateGroup(clientConfig.certificateVerification());
//   xq::addWebSocketConnectionManager(*eventLoop, std::move(tls));
//
// This build of the stack has neither transport: the two add functions report
// BadNotSupported ("... not supported by this build") and add nothing. The record is kept
// so that configurations that prepare it build and behave the same everywhere.
//
// Ownership: the configuration owns its certificate, its private key and, when it owns its
// verification, that certificate group. A borrowed group belongs to someone else and must
// outlive every user of the configuration; clearing or replacing the verification only
// forgets it. Move-only; a moved-from configuration is all zero.

#include <cstdint>

#include <open62541/plugin/eventloop.h>
#include <open62541/plugin/pki.h>

#include <xq/types/byte_string.hpp>

namespace xq {

class CertificateGroup;
class Logger;

class TlsConfig {
public:
    enum class VerificationKind : std::uint32_t {
        None = 0,      // peers are not verified by this configuration
        Borrowed = 1,  // a certificate group someone else owns
        Owned = 2,     // a certificate group held inside this configuration
    };

    TlsConfig() noexcept;
    // Takes both byte strings over; the arguments are left empty. No verification.
    TlsConfig(ByteString certificate, ByteString privateKey) noexcept;

    TlsConfig(TlsConfig const&) = delete;
    TlsConfig& operator=(TlsConfig const&) = delete;
    TlsConfig(TlsConfig&& other) noexcept;
    TlsConfig& operator=(TlsConfig&& other) noexcept;
    ~TlsConfig();

    // Releases the verification (an owned group is cleared, a borrowed one forgotten).
    // Certificate and key stay.
    void clearVerification() noexcept;
    // Verifies peers with `group`, which the caller keeps alive.
    void borrowCertificateGroup(UA_CertificateVerification& group) noexcept;
    // Builds a certificate group of its own from `group`; on failure the exception of
    // CertificateGroup::applyTo propagates and this configuration is unchanged.
    void ownCertificateGroup(CertificateGroup const& group, Logger const* logger);

    [[nodiscard]] UA_ByteString const& certificate() const noexcept { return certificate_; }
    [[nodiscard]] UA_ByteString const& privateKey() const noexcept { return privateKey_; }
    [[nodiscard]] VerificationKind verificationKind() const noexcept { return kind_; }
    // The group peers are verified with: the borrowed one, the owned one, or null.
    [[nodiscard]] UA_CertificateVerification* certificateGroup() noexcept;
    [[nodiscard]] UA_CertificateVerification const* certificateGroup() const noexcept;

private:
    void clear() noexcept;
    void takeFrom(TlsConfig& other) noexcept;

    UA_ByteString certificate_;
    UA_ByteString privateKey_;
    VerificationKind kind_;
    union {
        UA_CertificateVerification* borrowed_;
        UA_CertificateVerification owned_;
    };
};

// Would add an HTTP connection manager named "http" with `tls` to `loop`. This build has no
// HTTP transport: throws xq::StatusCodeException BadNotSupported; `tls` is released.
UA_ConnectionManager* addHttpConnectionManager(UA_EventLoop& loop, TlsConfig tls);

// Would add a WebSocket connection manager named "websocket" with `tls` to `loop`. This
// build has no WebSocket transport: throws xq::StatusCodeException BadNotSupported; `tls` is
// released.
UA_ConnectionManager* addWebSocketConnectionManager(UA_EventLoop& loop, TlsConfig tls);

}  // namespace xq
