#pragma once
// xq::CertificateGroup: a description of how peer certificates are verified, installed into
// the stack's certificate verification record (UA_CertificateVerification) by `applyTo`.
//
// Three kinds:
//   - acceptAll: every certificate is accepted (no trust decision at all);
//   - memorystore: an in-memory trust list (trusted and issuer certificates, their
//     revocation lists), as the lists of a TrustListDataType select them;
//   - filestore: a PKI folder on disk, read afresh on every verification, with the group's
//     lists under a folder named after the certificate group ("ApplCerts" for the default
//     application group, "UserTokenCerts" and "HttpsCerts" for the other standard groups):
//       <folder>/ApplCerts/trusted/{certs,crl}, issuer/{certs,crl}, rejected/certs
//     Certificates the store refuses are copied into rejected/certs as "<sha256>.der" (the
//     SHA-256 of the DER form, lower-case hex), where a user can inspect and trust them.
//
//   auto group = xq::CertificateGroup::filestore(
//       xq::NodeId{xq::NodeId::Namespace0::
//           ServerConfiguration_CertificateGroups_DefaultApplicationGroup},
//       pkiFolder, {});
//   group.applyTo(config->certificateVerification, config->logging);
//
// Certificates and revocation lists may be DER or PEM. The description is a plain value:
// it can be copied and applied any number of times; each application builds an independent
// stack record, which the record's clear function releases. Parameters are kept with the
// group; the stores of this build take none.
//
// Failures throw xq::StatusCodeException. Not synchronised; the installed records may be
// used from any one thread at a time per record.

#include <cstdint>
#include <string>

#include <open62541/plugin/log.h>
#include <open62541/plugin/pki.h>

#include <xq/types/key_value_map.hpp>
#include <xq/types/node_id.hpp>
#include <xq/types/optional.hpp>
#include <xq/types/trust_list_data_type.hpp>

namespace xq {

class CertificateGroup {
public:
    enum class Kind : std::uint32_t {
        AcceptAll = 0,
        MemoryStore = 1,
        FileStore = 2,
    };

    // Accepts every certificate; null group id, no trust list, no path, no parameters.
    [[nodiscard]] static CertificateGroup acceptAll();
    // Verifies against `trustList` (absent: trusts nothing). The arguments are taken over.
    [[nodiscard]] static CertificateGroup memorystore(NodeId certificateGroupId, optional<TrustListDataType> trustList,
                                                      KeyValueMap parameters);
    // Verifies against the PKI folder `storePath`, in the sub-folder of the certificate
    // group `certificateGroupId` (one of the three standard groups of namespace 0).
    [[nodiscard]] static CertificateGroup filestore(NodeId certificateGroupId, std::string storePath,
                                                    KeyValueMap parameters);

    // Clears `group` (when it has a clear function), then installs this description in it;
    // entries are logged through `logger` (may be null). Throws the stack's status with
    // "UA_CertificateGroup_Memorystore failed" or "UA_CertificateGroup_Filestore failed";
    // a file store with an empty path or an unknown group id throws BadInvalidArgument.
    void applyTo(UA_CertificateVerification& group, UA_Logger const* logger) const;

    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    [[nodiscard]] NodeId const& certificateGroupId() const noexcept { return certificateGroupId_; }
    [[nodiscard]] optional<TrustListDataType> const& trustList() const noexcept { return trustList_; }
    [[nodiscard]] std::string const& storePath() const noexcept { return storePath_; }
    [[nodiscard]] KeyValueMap const& parameters() const noexcept { return parameters_; }

private:
    CertificateGroup(Kind kind, NodeId certificateGroupId, optional<TrustListDataType> trustList, std::string storePath,
                     KeyValueMap parameters) noexcept;

    Kind kind_;
    NodeId certificateGroupId_;
    optional<TrustListDataType> trustList_;
    std::string storePath_;
    KeyValueMap parameters_;
};

}  // namespace xq
