/*
 * Holds a certificate, a private key and an optional certificate verification for a TLS
 * connection, and releases what it owns. kind_ decides whether the verification is absent,
 * borrowed from the caller or owned here, and only an owned one is cleared. Moves go through
 * takeFrom, which overwrites without releasing, so the target has to be empty beforehand. The two
 * connection manager functions accept such a configuration but always throw.
 */
#include <xq/types/tls_config.hpp>

#include <xq/types/certificate_group.hpp>
#include <xq/types/logger.hpp>
#include <xq/types/status_code_exception.hpp>

namespace xq {

namespace {

// Transfers the bytes without copying; the source is reset so that its destructor does not free
// what the result now holds.
UA_ByteString take(ByteString& bytes) noexcept {
    UA_ByteString taken{bytes.length, bytes.data};
    bytes.length = 0;
    bytes.data = nullptr;
    return taken;
}

}  // namespace

TlsConfig::TlsConfig() noexcept
    : certificate_(UA_BYTESTRING_NULL), privateKey_(UA_BYTESTRING_NULL), kind_(VerificationKind::None), owned_{} {}

TlsConfig::TlsConfig(ByteString certificate, ByteString privateKey) noexcept : TlsConfig() {
    certificate_ = take(certificate);
    privateKey_ = take(privateKey);
}

TlsConfig::TlsConfig(TlsConfig&& other) noexcept : TlsConfig() { takeFrom(other); }

TlsConfig& TlsConfig::operator=(TlsConfig&& other) noexcept {
    if (this != &other) {
        clear();
        takeFrom(other);
    }
    return *this;
}

TlsConfig::~TlsConfig() { clear(); }

void TlsConfig::takeFrom(TlsConfig& other) noexcept {
    // Overwrites the members without freeing them: the move constructor starts from the empty
    // state and move assignment calls clear first.
    certificate_ = other.certificate_;
    privateKey_ = other.privateKey_;
    kind_ = other.kind_;
    // The owned group is a plain C record whose context does not point back at it, so a
    // bitwise move is a move; a borrowed pointer is copied as it is.
    owned_ = other.owned_;
    // Both objects now hold the same pointers, so the source must be reset or its destructor would
    // free them a second time.
    other.certificate_ = UA_BYTESTRING_NULL;
    other.privateKey_ = UA_BYTESTRING_NULL;
    other.kind_ = VerificationKind::None;
    other.owned_ = UA_CertificateVerification{};
}

void TlsConfig::clear() noexcept {
    UA_ByteString_clear(&certificate_);
    UA_ByteString_clear(&privateKey_);
    clearVerification();
}

void TlsConfig::clearVerification() noexcept {
    // The kind is tested before owned_ is touched, because a borrowed group still belongs to the
    // caller.
    if (kind_ == VerificationKind::Owned && owned_.clear != nullptr) owned_.clear(&owned_);
    kind_ = VerificationKind::None;
    owned_ = UA_CertificateVerification{};
}

void TlsConfig::borrowCertificateGroup(UA_CertificateVerification& group) noexcept {
    // Has to come first, since it sets kind_ back to None. The borrowed group must outlive its use
    // through this object.
    clearVerification();
    kind_ = VerificationKind::Borrowed;
    borrowed_ = &group;
}

void TlsConfig::ownCertificateGroup(CertificateGroup const& group, Logger const* logger) {
    // Built aside first, so a failure leaves the current verification in place.
    UA_CertificateVerification fresh{};
    try {
        group.applyTo(fresh, logger != nullptr ? logger->nativeHandle() : nullptr);
    } catch (...) {
        // applyTo may throw after filling in part of the record, so whatever already has a clear
        // function is released here.
        if (fresh.clear != nullptr) fresh.clear(&fresh);
        throw;
    }
    clearVerification();
    kind_ = VerificationKind::Owned;
    owned_ = fresh;
}

UA_CertificateVerification* TlsConfig::certificateGroup() noexcept {
    switch (kind_) {
        case VerificationKind::Borrowed: return borrowed_;
        // Points into this object, so the pointer is good only until the configuration is moved
        // from, changed or destroyed.
        case VerificationKind::Owned: return &owned_;
        default: return nullptr;
    }
}

UA_CertificateVerification const* TlsConfig::certificateGroup() const noexcept {
    // Casting const away is harmless here, as the other overload modifies nothing.
    return const_cast<TlsConfig*>(this)->certificateGroup();
}

UA_ConnectionManager* addHttpConnectionManager(UA_EventLoop& loop, TlsConfig tls) {
    (void)loop;
    (void)tls;
    // tls was taken by value, so a configuration moved in is destroyed on this throw and does not
    // return to the caller.
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED,
                              "The HTTP transport (opc.http, opc.https) is not supported by "
                              "this build");
}

UA_ConnectionManager* addWebSocketConnectionManager(UA_EventLoop& loop, TlsConfig tls) {
    (void)loop;
    (void)tls;
    throw StatusCodeException(UA_STATUSCODE_BADNOTSUPPORTED,
                              "The WebSocket transport (opc.ws, opc.wss) is not supported by "
                              "this build");
}

}  // namespace xq
