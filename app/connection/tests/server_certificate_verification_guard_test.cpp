// The guard over the PKI folder's certificate verification, on the SDK's real file store.

#include <gtest/gtest.h>

#include <open62541/nodeids.h>

#include <xq/types/certificate_group.hpp>

#include "connection/certificate_fingerprint.hpp"
#include "connection/pki_store.hpp"
#include "connection/server_certificate_verification_guard.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan {
namespace {

using namespace testing;

// Node id of the namespace-0 DefaultApplicationGroup object, passed to the file store as the
// certificate group it serves.
xq::NodeId defaultApplicationGroup() {
    return xq::NodeId{0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP};
}

// A guarded file-store verification on a fresh PKI folder, released at the end.
class GuardedFolder {
public:
    // Builds in a fixed order: the store on the temporary folder, then the SDK's file-store
    // verification in record_, then the guard around it. An empty advertisedUrl leaves endpointUrl
    // as the only source of a host name to check.
    explicit GuardedFolder(std::string const& endpointUrl, std::string const& advertisedUrl = {})
        : store_(temp_.path().string(), true) {
        xq::CertificateGroup::filestore(defaultApplicationGroup(), store_.root().string(), {})
            .applyTo(record_, nullptr);
        // Must come after applyTo, because the guard wraps whatever functions the record holds at
        // this moment. Guarding the still empty record would leave it with nothing to ask.
        guardPkiVerifier(record_, store_.root().string(), endpointUrl, advertisedUrl);
    }
    ~GuardedFolder() {
        // A zeroed record has no clear function, hence the test. The destructor body runs before
        // the members are destroyed, so the verification is released while its folder and store
        // still exist.
        if (record_.clear != nullptr) record_.clear(&record_);
    }

    PkiStore const& store() const { return store_; }
    fs::path group() const { return temp_ / "ApplCerts"; }
    // Writes the certificate straight into the trusted folder, after guarding, under the SHA-256
    // of its DER bytes. The rejected list uses the same naming, so a test can compute the file
    // name from the certificate.
    void trust(xq::ByteString const& der) {
        writeText(group() / "trusted/certs" / (support::sha256Hex(der) + ".der"), text(der));
    }
    UA_StatusCode verify(xq::ByteString const& der) const {
        // Borrows the bytes of der for the length of the call, so there is nothing to clear
        // afterwards.
        UA_ByteString const certificate{der.length, der.data};
        return record_.verifyCertificate(&record_, &certificate);
    }

private:
    // Declared before store_, since members are initialised in declaration order and store_ takes
    // its path from temp_. Destruction runs the other way round.
    PkiTempFolder temp_;
    PkiStore store_;
    // Zeroed, so that clear is null until applyTo fills the record.
    UA_CertificateVerification record_{};
};

TEST(ServerCertificateGuard, TheServerCertificateMustNameTheEndpointHost) {
    using xq::test::makeIdentity;
    // One key serves every row, because generating an RSA key is slow.
    xq::test::KeyPtr const key = xq::test::generateRsaKey();
    // Makes a certificate from the names a row needs. The default common name is no host name, so
    // the rows about common names must pass "localhost" or "vm" themselves.
    auto const certificate = [&](std::vector<std::string> dns, std::vector<std::string> ips,
                                 char const* commonName = "xq test server", bool serverAuth = true) {
        // Each identity takes ownership of the key it is given, so it gets a duplicate and the
        // shared key stays usable for the next row.
        return makeIdentity({.commonName = commonName,
                             .dnsNames = std::move(dns),
                             .serverAuth = serverAuth,
                             .ipAddresses = std::move(ips)},
                            xq::test::KeyPtr(EVP_PKEY_dup(key.get())))
            .certificateDer();
    };
    // One connection attempt: the URL the user typed, the certificate the server shows and the
    // status the guard must give.
    struct Case {
        char const* name;
        char const* endpoint;
        xq::ByteString der;
        UA_StatusCode expected;
        // Stands last with a default, so rows without an advertised URL can leave it out.
        char const* advertised = "";  // the URL of the endpoint description in use
    };
    // The rows fix these rules: host names compare without regard to case, an address counts only
    // as an IP entry and not as a DNS name, and the common name never stands in for either. An
    // unreadable advertised URL adds no host and raises no error, so "not a url" still ends in the
    // host name status. A matching host does not excuse a missing server key usage.
    std::vector<Case> const cases{
        {"DNS name", "opc.tcp://localhost:4840", certificate({"localhost"}, {}), UA_STATUSCODE_GOOD},
        {"DNS name in another case", "opc.tcp://LocalHost:4840", certificate({"localhost"}, {}), UA_STATUSCODE_GOOD},
        {"common name only", "opc.tcp://localhost:4840", certificate({}, {}, "localhost"),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"another DNS name", "opc.tcp://localhost:4840", certificate({"elsewhere.example"}, {}),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"wildcard", "opc.tcp://plant.example.com:4840", certificate({"*.example.com"}, {}), UA_STATUSCODE_GOOD},
        {"IPv4 address", "opc.tcp://127.0.0.1:4840", certificate({}, {"127.0.0.1"}), UA_STATUSCODE_GOOD},
        {"IPv4 written as a DNS name", "opc.tcp://127.0.0.1:4840", certificate({"127.0.0.1"}, {}),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"IPv6 address", "opc.tcp://[::1]:4840", certificate({}, {"::1"}), UA_STATUSCODE_GOOD},
        {"IPv6 endpoint, IPv4 address", "opc.tcp://[::1]:4840", certificate({}, {"127.0.0.1"}),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID},
        {"no endpoint: no host check", "", certificate({"elsewhere.example"}, {}), UA_STATUSCODE_GOOD},
        {"client-only key usage", "opc.tcp://localhost:4840", certificate({"localhost"}, {}, "x", false),
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED},
        // Reached by another name than the one the server advertises for the endpoint in use.
        {"advertised host named", "opc.tcp://localhost:4840", certificate({"vm"}, {}), UA_STATUSCODE_GOOD,
         "opc.tcp://vm:4840"},
        {"advertised address named", "opc.tcp://localhost:4840", certificate({}, {"::1"}), UA_STATUSCODE_GOOD,
         "opc.tcp://[::1]:4840"},
        {"typed host named, advertised not", "opc.tcp://localhost:4840", certificate({"localhost"}, {}),
         UA_STATUSCODE_GOOD, "opc.tcp://vm:4840"},
        {"neither host named", "opc.tcp://localhost:4840", certificate({"elsewhere.example"}, {}),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, "opc.tcp://vm:4840"},
        {"advertised host in the common name only", "opc.tcp://localhost:4840", certificate({}, {}, "vm"),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, "opc.tcp://vm:4840"},
        {"advertised URL unreadable", "opc.tcp://localhost:4840", certificate({"elsewhere.example"}, {}),
         UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID, "not a url"},
        {"advertised host, client-only key usage", "opc.tcp://localhost:4840", certificate({"vm"}, {}, "x", false),
         UA_STATUSCODE_BADCERTIFICATEUSENOTALLOWED, "opc.tcp://vm:4840"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps the certificates trusted by earlier rows out of this
        // one.
        GuardedFolder folder(c.endpoint, c.advertised);
        folder.trust(c.der);
        UA_StatusCode const status = folder.verify(c.der);
        // Prints the status by name, since a bare number says little when a row fails.
        EXPECT_EQ(status, c.expected) << UA_StatusCode_name(status);
    }
}

// Checks the order of the answers: the store's refusal comes first and is passed on unchanged, and
// the host check has its say only once the certificate is trusted.
TEST(ServerCertificateGuard, AnUntrustedCertificateKeepsTheStoresAnswerAndWaitsInTheRejectedList) {
    GuardedFolder folder("opc.tcp://localhost:4840");
    // Names another host too: the host check must not run for a certificate already refused.
    xq::ByteString const der = xq::test::makeIdentity({.dnsNames = {"elsewhere.example"}}).certificateDer();
    // The second attempt shows that a repeated refusal gives the same answer and adds no second
    // file, as the file name depends only on the certificate's bytes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UA_StatusCode const status = folder.verify(der);
        EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEUNTRUSTED) << UA_StatusCode_name(status);
    }
    EXPECT_EQ(names(folder.group() / "rejected/certs"), std::vector<std::string>{support::sha256Hex(der) + ".der"});

    // Trusted in one step, it passes the next check.
    folder.store().trustRejected(support::sha256Hex(der));
    // The status moves from untrusted to host name invalid: the store now accepts the certificate,
    // so the guard goes on to the host check, which elsewhere.example fails against localhost.
    EXPECT_EQ(folder.verify(der), UA_STATUSCODE_BADCERTIFICATEHOSTNAMEINVALID);
}

// Changes the files under a guard that is already in place. A verifier that kept the lists it read
// at the start would go on answering Good after the first step.
TEST(ServerCertificateGuard, TrustFilesAreReadAgainOnEveryCheck) {
    xq::test::Identity const ca = xq::test::makeIdentity(
        {.commonName = "xq test CA", .applicationUri = "", .certificateAuthority = true, .serialNumber = 1});
    // Signed by the CA above. Serial number 2 is the one the revoking list further down names.
    xq::test::Identity const server = xq::test::makeIdentity({.commonName = "xq test server", .serialNumber = 2}, &ca);
    GuardedFolder folder("opc.tcp://localhost:4840");
    // Only the CA is trusted, so the server certificate passes through its chain and the CA's
    // revocation list matters.
    folder.trust(ca.certificateDer());
    // A current list that revokes nothing. The later steps overwrite this same file, so one list
    // is in force at a time.
    writeText(folder.group() / "trusted/crl/ca.crl", text(xq::test::makeCrl(ca, {})));
    EXPECT_EQ(folder.verify(server.certificateDer()), UA_STATUSCODE_GOOD);

    // An expired list placed after guarding stops the next check.
    writeText(folder.group() / "trusted/crl/ca.crl", text(xq::test::makeCrl(ca, {}, -1)));
    EXPECT_EQ(folder.verify(server.certificateDer()), UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN);

    // A current list that revokes the server.
    writeText(folder.group() / "trusted/crl/ca.crl", text(xq::test::makeCrl(ca, {2})));
    UA_StatusCode const status = folder.verify(server.certificateDer());
    EXPECT_EQ(status, UA_STATUSCODE_BADCERTIFICATEREVOKED) << UA_StatusCode_name(status);

    // A broken folder layout at check time fails closed.
    fs::remove_all(folder.group() / "issuer");
    // A plain file now stands where a folder is expected. The revoking list is still in place, so
    // the change from revoked to revocation unknown comes from the layout alone.
    writeText(folder.group() / "issuer", "not a folder");
    EXPECT_EQ(folder.verify(server.certificateDer()), UA_STATUSCODE_BADCERTIFICATEREVOCATIONUNKNOWN);
}

// A hand-made wrapped record: counts how often it is cleared and answers Good.
int clears = 0;
// Accepts everything, so any refusal seen through a guarded record must come from the guard
// itself.
UA_StatusCode answerGood(UA_CertificateVerification const*, UA_ByteString const*) { return UA_STATUSCODE_GOOD; }
// Stands in for a real release function; the test reads the counter to see that the guard passes
// the call on exactly once.
void countClear(UA_CertificateVerification* record) {
    ++clears;
    record->context = nullptr;
}

// Covers the record's life cycle: a failed guarding changes nothing, a successful one replaces the
// functions, and clearing releases the wrapped record as well.
TEST(ServerCertificateGuard, GuardingAndClearingKeepTheRecordsWhole) {
    PkiTempFolder temp;
    PkiStore const store(temp.path().string(), true);

    UA_CertificateVerification record{};
    record.verifyCertificate = &answerGood;
    record.clear = &countClear;
    // Text that is no URL, a URL with an empty host and one with empty IPv6 brackets. Each must
    // throw before the record is changed, or the caller would be left with a half-guarded record.
    for (char const* url : {"not a url", "opc.tcp://:4840", "opc.tcp://[]:4840"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(runtimeErrorText([&] { guardPkiVerifier(record, store.root().string(), url); }),
                  "PKI: invalid endpoint URL");
        EXPECT_EQ(record.verifyCertificate, &answerGood);  // untouched
    }

    guardPkiVerifier(record, store.root().string(), "opc.tcp://localhost:4840");
    EXPECT_NE(record.verifyCertificate, &answerGood);
    // Three bytes that are no certificate. The cast drops const only because UA_ByteString has a
    // mutable pointer; the bytes are a string literal and must not be written or freed.
    UA_ByteString const garbage{3, reinterpret_cast<UA_Byte*>(const_cast<char*>("abc"))};
    // The wrapped function would answer Good, so this status shows that the guard refuses
    // unreadable certificates itself. A null certificate below is treated the same way.
    EXPECT_EQ(record.verifyCertificate(&record, &garbage), UA_STATUSCODE_BADCERTIFICATEINVALID);
    EXPECT_EQ(record.verifyCertificate(&record, nullptr), UA_STATUSCODE_BADCERTIFICATEINVALID);
    UA_String const uri = UA_STRING_STATIC("urn:x");
    // The wrapped record has no verifyApplicationURI. The guard still supplies one, which reports
    // the gap instead of calling a null pointer.
    EXPECT_EQ(record.verifyApplicationURI(&record, &garbage, &uri), UA_STATUSCODE_BADNOTSUPPORTED);

    // The counter is global, so it starts again here and counts only the clear below.
    clears = 0;
    record.clear(&record);
    EXPECT_EQ(clears, 1);
    UA_CertificateVerification const zero{};
    // After clear the record must be all zero bytes, with no pointer left to the released guard.
    EXPECT_EQ(std::memcmp(&record, &zero, sizeof record), 0);

    UA_CertificateVerification empty{};
    // An empty record can be guarded too, and an empty URL is accepted as "no host check" instead
    // of throwing like the malformed ones above.
    guardPkiVerifier(empty, store.root().string(), "");
    // The same garbage gives not supported here instead of certificate invalid, so the missing
    // wrapped function is noticed before the certificate is judged.
    EXPECT_EQ(empty.verifyCertificate(&empty, &garbage), UA_STATUSCODE_BADNOTSUPPORTED);
    // Must work although there is no wrapped clear function to call.
    empty.clear(&empty);
}

}  // namespace
}  // namespace xq::torvan
