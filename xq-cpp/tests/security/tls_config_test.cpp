/*
 * Exercises how a TlsConfig takes, moves and releases its certificate, key and verification group,
 * and how transports it cannot serve are refused. One peer identity is generated for the whole
 * suite, and the tests turn its certificate into groups that trust exactly that peer. Ownership is
 * checked by use: a group is asked to verify a certificate after the configuration holding it was
 * moved, cleared or destroyed. Raw groups filled through applyTo belong to the test, which clears
 * them itself.
 */
#include <gtest/gtest.h>

#include <open62541/plugin/log_stdout.h>

#include <xq/types/certificate_group.hpp>
#include <xq/types/logger.hpp>
#include <xq/types/status_code_exception.hpp>
#include <xq/types/tls_config.hpp>

#include "test_certificates.hpp"

namespace xq::test {
namespace {

using Kind = TlsConfig::VerificationKind;

// The UA_ByteString only borrows the certificate's memory, so nothing is freed here and the
// certificate must outlive the call.
UA_StatusCode verify(UA_CertificateVerification const* group, ByteString const& certificate) {
    UA_ByteString const bytes{certificate.length, certificate.data};
    return group->verifyCertificate(group, &bytes);
}

// Builds an in-memory group whose trust list holds this one certificate. The mask in
// specifiedLists names the trusted certificates as the only list that is filled in.
CertificateGroup trusting(ByteString const& certificate) {
    optional<TrustListDataType> trustList;
    trustList.emplace();
    trustList->specifiedLists = UA_TRUSTLISTMASKS_TRUSTEDCERTIFICATES;
    trustList->trustedCertificates.push_back(ByteString(certificate));
    return CertificateGroup::memorystore(NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTHTTPSGROUP},
                                         std::move(trustList), {});
}

class TlsConfigTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one generated identity
    // instead of each making its own.
    static void SetUpTestSuite() { peer_ = new Identity(makeIdentity({.commonName = "tls"})); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    static Identity* peer_;
};

Identity* TlsConfigTest::peer_ = nullptr;

TEST_F(TlsConfigTest, TakesCertificateAndKeyOverAndMovesThem) {
    ByteString certificate = peer_->certificateDer();
    ByteString key = peer_->privateKeyDer();
    // Read before the move, because the move leaves the source empty.
    std::size_t const certificateLength = certificate.length;
    TlsConfig config(std::move(certificate), std::move(key));
    EXPECT_EQ(certificate.data, nullptr);
    EXPECT_EQ(key.data, nullptr);
    EXPECT_EQ(config.certificate().length, certificateLength);
    EXPECT_EQ(config.verificationKind(), Kind::None);
    EXPECT_EQ(config.certificateGroup(), nullptr);

    // Move construction and then move assignment back into the emptied object: the certificate
    // must survive both, and the source must hold no pointers that could be freed twice.
    TlsConfig moved(std::move(config));
    EXPECT_EQ(moved.certificate().length, certificateLength);
    EXPECT_EQ(config.certificate().data, nullptr);
    EXPECT_EQ(config.privateKey().data, nullptr);
    config = std::move(moved);
    EXPECT_EQ(config.certificate().length, certificateLength);
}

TEST_F(TlsConfigTest, ABorrowedGroupIsSharedNeverReleased) {
    UA_CertificateVerification group{};
    trusting(peer_->certificateDer()).applyTo(group, nullptr);
    {
        // The inner scope destroys both configurations while the group is still alive, so the
        // check after it would notice a group that had been released with them.
        TlsConfig config;
        config.borrowCertificateGroup(group);
        TlsConfig moved(std::move(config));
        EXPECT_EQ(config.verificationKind(), Kind::None);
        EXPECT_EQ(moved.verificationKind(), Kind::Borrowed);
        EXPECT_EQ(moved.certificateGroup(), &group);
        // Clearing only drops the pointer. The group is then borrowed again so that the
        // destructor, too, runs with a borrowed group in place.
        moved.clearVerification();
        EXPECT_EQ(moved.certificateGroup(), nullptr);
        moved.borrowCertificateGroup(group);
    }
    // Neither clearing nor destroying the configurations touched the group.
    EXPECT_EQ(verify(&group, peer_->certificateDer()), UA_STATUSCODE_GOOD);
    // The test filled this group through applyTo, so the test has to release it.
    group.clear(&group);
}

TEST_F(TlsConfigTest, AnOwnedGroupMovesWithTheConfiguration) {
    Logger logger = Logger::stdOut(LogLevel::Fatal);
    TlsConfig config;
    config.ownCertificateGroup(CertificateGroup::acceptAll(), &logger);
    // Replacing an owned group releases the previous one (ASan sees a leak otherwise).
    config.ownCertificateGroup(trusting(peer_->certificateDer()), nullptr);
    EXPECT_EQ(config.verificationKind(), Kind::Owned);

    // Ownership moves along with the group: the source reports none, and the group that replaced
    // acceptAll still works in the target.
    TlsConfig moved(std::move(config));
    EXPECT_EQ(config.certificateGroup(), nullptr);
    ASSERT_NE(moved.certificateGroup(), nullptr);
    EXPECT_EQ(verify(moved.certificateGroup(), peer_->certificateDer()), UA_STATUSCODE_GOOD);
    // A second identity outside the trust list shows that the trusting group is in force, since
    // acceptAll would have let it pass.
    Identity const stranger = makeIdentity({.commonName = "stranger"});
    EXPECT_EQ(verify(moved.certificateGroup(), stranger.certificateDer()), UA_STATUSCODE_BADCERTIFICATEUNTRUSTED);
}

// Building the new group must succeed before the old one is given up. Here the build throws, and
// the borrowed group must still be in place with its kind unchanged.
TEST_F(TlsConfigTest, AGroupThatCannotBeBuiltChangesNothing) {
    UA_CertificateVerification group{};
    CertificateGroup::acceptAll().applyTo(group, nullptr);
    TlsConfig config;
    config.borrowCertificateGroup(group);
    CertificateGroup const broken = CertificateGroup::filestore(
        NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP}, "", {});
    EXPECT_THROW(config.ownCertificateGroup(broken, nullptr), StatusCodeException);
    EXPECT_EQ(config.verificationKind(), Kind::Borrowed);
    EXPECT_EQ(config.certificateGroup(), &group);
    group.clear(&group);
}

TEST_F(TlsConfigTest, HttpAndWebSocketTransportsAreReportedUnsupported) {
    // Static, so the logger outlives the event loop that keeps a pointer to it.
    static UA_Logger quiet = UA_Log_Stdout_withLevel(UA_LOGLEVEL_ERROR);
    UA_EventLoop* loop = UA_EventLoop_new_POSIX(&quiet);
    ASSERT_NE(loop, nullptr);
    using Add = UA_ConnectionManager* (*)(UA_EventLoop&, TlsConfig);
    // Both functions have the same signature, so one loop covers them. Each pass needs a fresh
    // configuration because the call takes it by move.
    for (Add add : {&addHttpConnectionManager, &addWebSocketConnectionManager}) {
        TlsConfig config(peer_->certificateDer(), peer_->privateKeyDer());
        config.ownCertificateGroup(CertificateGroup::acceptAll(), nullptr);
        try {
            add(*loop, std::move(config));
            // ADD_FAILURE records the failure without throwing, so the handler below does not
            // swallow it.
            ADD_FAILURE() << "no exception";
        } catch (StatusCodeException const& e) {
            EXPECT_EQ(e.code(), UA_STATUSCODE_BADNOTSUPPORTED);
            EXPECT_NE(e.message().find("not supported by this build"), std::string::npos) << e.message();
        }
    }
    // Nothing was registered on the loop.
    EXPECT_EQ(loop->eventSources, nullptr);
    loop->free(loop);
}

}  // namespace
}  // namespace xq::test
