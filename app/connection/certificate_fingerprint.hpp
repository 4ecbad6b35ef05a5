// xq::torvan::support::sha256Hex: the SHA-256 fingerprint under which the certificate store
// lists certificates and names the ones trusted from the rejected list, and under which the
// discovery service shows endpoint certificates.
//
//     std::string name = xq::torvan::support::sha256Hex(certificateDer) + ".der";
//
// Stateless; any thread may call.
#pragma once

#include <string>

#include <xq/types/byte_string.hpp>

namespace xq::torvan::support {

// 64 lower-case hex digits; the empty text for an empty byte string or a failed digest.
std::string sha256Hex(xq::ByteString const& bytes);

}  // namespace xq::torvan::support
