// xq::torvan::CertificateMaterial: an application or user identity as the certificate store
// loads or generates it, ready to hand to a client configuration.
//
//     xq::torvan::CertificateMaterial identity = store.applicationIdentity();
//     config.setSecurityPoliciesByName(names, identity.certificate, identity.privateKey);
//
// A plain value; copying copies the bytes. The private key is secret: never log or show it.
#pragma once

#include <string>

#include <xq/types/byte_string.hpp>

namespace xq::torvan {

struct CertificateMaterial {
    // The certificate in DER form (re-encoded from its file, which may hold DER or PEM).
    xq::ByteString certificate;
    // The key file's bytes unchanged (an unencrypted PKCS #8 PEM key for keys made here).
    xq::ByteString privateKey;
    // The certificate's first URI subject alternative name; empty when it has none.
    std::string applicationUri;
};

}  // namespace xq::torvan
