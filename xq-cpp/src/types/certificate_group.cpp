/*
 * Holds a description of how certificates are to be verified and turns it into a working
 * UA_CertificateVerification record on request. The factory functions fix the kind and the data
 * that goes with it, without touching a stack record. applyTo then releases what the record held
 * and hands over to the stack or to the installers in detail, according to the kind. For a file
 * store it first maps the group's node id to a folder name below the store path.
 */
#include <xq/types/certificate_group.hpp>

#include <array>
#include <filesystem>
#include <string_view>

#include <open62541/nodeids.h>
#include <open62541/plugin/pki_default.h>

#include <xq/types/status_code_exception.hpp>

#include "types/certificate_stores.hpp"

namespace xq {

namespace {

constexpr char const* kMemorystoreFailed = "UA_CertificateGroup_Memorystore failed";
constexpr char const* kFilestoreFailed = "UA_CertificateGroup_Filestore failed";

struct GroupFolder {
    std::uint32_t nodeId;  // namespace 0
    std::string_view folder;
};

// The folder names of the standard certificate groups in a file store.
constexpr std::array<GroupFolder, 3> kGroupFolders{{
    {UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP, "ApplCerts"},
    {UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTUSERTOKENGROUP, "UserTokenCerts"},
    {UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTHTTPSGROUP, "HttpsCerts"},
}};

// An empty result means that the id names none of the three groups, which applyTo turns into an
// error. The views point at string literals, so they stay valid.
std::string_view groupFolder(NodeId const& id) {
    // The identifier type is tested before the numeric member is read below, since that member
    // only has a meaning for numeric ids.
    if (id.namespaceIndex != 0 || id.identifierType != UA_NODEIDTYPE_NUMERIC) return {};
    for (auto const& entry : kGroupFolders)
        if (entry.nodeId == id.identifier.numeric) return entry.folder;
    return {};
}

// The lists a trust list selects through its mask; unselected lists are not part of it.
detail::TrustListView viewOf(TrustListDataType const* trustList) {
    // The view borrows the arrays of trustList and copies nothing, so it must not outlive that
    // object.
    detail::TrustListView view;
    if (trustList == nullptr) return view;
    // With specifiedLists 5, which is 1 (trusted certificates) plus 4 (issuer certificates), both
    // certificate lists are taken and both revocation list sizes stay 0.
    auto const selects = [&](UA_TrustListMasks mask) { return (trustList->specifiedLists & mask) != 0; };
    auto const items = [](auto const& list) { return reinterpret_cast<UA_ByteString const*>(list.begin()); };
    if (selects(UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES)) {
        view.trusted = items(trustList->trustedCertificates);
        view.trustedSize = trustList->trustedCertificates.size;
    }
    if (selects(UA_TRUSTLISTMASKS_TRUSTEDCRLS)) {
        view.trustedCrls = items(trustList->trustedCrls);
        view.trustedCrlsSize = trustList->trustedCrls.size;
    }
    if (selects(UA_TRUSTLISTMASKS_ISSUERCERTIFICATES)) {
        view.issuers = items(trustList->issuerCertificates);
        view.issuersSize = trustList->issuerCertificates.size;
    }
    if (selects(UA_TRUSTLISTMASKS_ISSUERCRLS)) {
        view.issuerCrls = items(trustList->issuerCrls);
        view.issuerCrlsSize = trustList->issuerCrls.size;
    }
    return view;
}

}  // namespace

CertificateGroup::CertificateGroup(Kind kind, NodeId certificateGroupId, optional<TrustListDataType> trustList,
                                   std::string storePath, KeyValueMap parameters) noexcept
    : kind_(kind),
      certificateGroupId_(std::move(certificateGroupId)),
      trustList_(std::move(trustList)),
      storePath_(std::move(storePath)),
      parameters_(std::move(parameters)) {}

CertificateGroup CertificateGroup::acceptAll() { return CertificateGroup(Kind::AcceptAll, NodeId{}, {}, {}, {}); }

CertificateGroup CertificateGroup::memorystore(NodeId certificateGroupId, optional<TrustListDataType> trustList,
                                               KeyValueMap parameters) {
    return CertificateGroup(Kind::MemoryStore, std::move(certificateGroupId), std::move(trustList), {},
                            std::move(parameters));
}

// The path is not checked here; an empty one makes applyTo throw.
CertificateGroup CertificateGroup::filestore(NodeId certificateGroupId, std::string storePath, KeyValueMap parameters) {
    return CertificateGroup(Kind::FileStore, std::move(certificateGroupId), {}, std::move(storePath),
                            std::move(parameters));
}

void CertificateGroup::applyTo(UA_CertificateVerification& group, UA_Logger const* logger) const {
    // The old plug-in is released first, as its context would leak once the record is zeroed. A
    // throw from the folder check below therefore leaves a zeroed record, not the previous
    // verification.
    if (group.clear != nullptr) group.clear(&group);
    group = UA_CertificateVerification{};
    switch (kind_) {
        case Kind::AcceptAll:
            UA_CertificateVerification_AcceptAll(&group);
            group.logging = logger;
            return;
        case Kind::MemoryStore:
            detail::installMemoryStore(group, viewOf(trustList_.get()), logger, kMemorystoreFailed);
            return;
        case Kind::FileStore: {
            // The default application group with the store path "pki" gives "pki/ApplCerts".
            std::string_view const folder = groupFolder(certificateGroupId_);
            if (folder.empty() || storePath_.empty())
                throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, kFilestoreFailed);
            detail::installFileStore(group, (std::filesystem::path(storePath_) / folder).string(), logger,
                                     kFilestoreFailed);
            return;
        }
    }
    // Reached only when kind_ matches none of the cases, since each of them returns or throws.
    throw StatusCodeException(UA_STATUSCODE_BADINVALIDARGUMENT, "Unknown certificate group kind");
}

}  // namespace xq
