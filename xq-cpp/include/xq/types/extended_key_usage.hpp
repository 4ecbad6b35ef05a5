#pragma once
// xq::certificateExtendedKeyUsage: which purposes a certificate's extended-key-usage
// extension permits, as a bit set of xq::ExtendedKeyUsage flags.
//
//   std::uint32_t usage = xq::certificateExtendedKeyUsage(serverCertificate);
//   if (!(usage & xq::ExtendedKeyUsage::ServerAuth)) reject();
//
// A certificate without the extension is not restricted to any purpose: it reports every
// bit set (ExtendedKeyUsage::Unrestricted), so the test above accepts it. A certificate
// whose extension names anyExtendedKeyUsage reports `Any` in addition to the purposes it
// lists.
//
// Stateless; any thread may call.

#include <cstdint>

#include <xq/types/byte_string.hpp>

namespace xq {

struct ExtendedKeyUsage {
    static constexpr std::uint32_t ServerAuth = 0x001;
    static constexpr std::uint32_t ClientAuth = 0x002;
    static constexpr std::uint32_t EmailProtection = 0x004;
    static constexpr std::uint32_t CodeSigning = 0x008;
    static constexpr std::uint32_t ServerGatedCrypto = 0x010;
    static constexpr std::uint32_t OcspSigning = 0x020;
    static constexpr std::uint32_t TimeStamping = 0x040;
    static constexpr std::uint32_t Dvcs = 0x080;
    static constexpr std::uint32_t Any = 0x100;
    static constexpr std::uint32_t Unrestricted = 0xFFFFFFFF;
};

// Reads a DER or PEM certificate. A certificate that cannot be decoded (also an empty one)
// throws xq::StatusCodeException BadCertificateInvalid
// "UA_CertificateUtils_getExtendedKeyUsage failed".
[[nodiscard]] std::uint32_t certificateExtendedKeyUsage(ByteString const& certificate);

}  // namespace xq
