// xq::torvan::PkiStore: the application's certificate store, one folder on disk (the PKI
// folder) laid out as the SDK's file-based certificate group reads it for the default
// application group, so that the client's verification, the trust decisions and the
// application's own identities all live in one folder that other OPC UA tools can share:
//
//     <root>/.identity.lock            serialises identity generation (flock)
//     <root>/ApplCerts/own/certs       application certificates ("application.der", "<stem>.der")
//     <root>/ApplCerts/own/private     their keys ("application-key.pem", "<stem>-key.pem"), 0700
//     <root>/ApplCerts/trusted/certs   trusted peers and CAs (from the rejected list: "<sha256>.der")
//     <root>/ApplCerts/trusted/crl     revocation lists of trusted CAs
//     <root>/ApplCerts/issuer/certs    intermediate CAs, not trusted by themselves
//     <root>/ApplCerts/issuer/crl      their revocation lists
//     <root>/ApplCerts/rejected/certs  server certificates the client refused
//
// Every folder is created with mode 0700 and must be a real directory, never a link.
//
//     xq::torvan::PkiStore store("", true);          // the default folder, created as needed
//     xq::torvan::CertificateMaterial me = store.applicationIdentity();
//     store.validateTrustFiles();                      // before handing the folder to a client
//     store.trustRejected(fingerprint);                // the user trusts a refused server
//
// The store holds only its root and mode; every call works on the disk and keeps nothing
// between calls, so it is cheap to make one per use and any number may work on one folder
// at once, in this and other processes. Files are never written in place and never
// overwritten: each is published complete (mode 0600) under a new name, or not at all.
// Identity generation is serialised by an exclusive flock on .identity.lock.
//
// Every failure throws std::runtime_error (or a file-system error of the standard library)
// whose text is meant for the user; failures about a file or folder read
// "PKI: <message>: <path>". All calls are synchronous and may run on any thread; key
// generation (RSA 4096) takes a noticeable time, so creation belongs off the GTK thread.
#pragma once

#include <filesystem>
#include <string>

#include "connection/certificate_material.hpp"
#include "connection/pki_contents.hpp"

namespace xq::torvan {

class PkiStore {
public:
    // An empty path selects defaultRoot(); a relative one is taken against the current
    // directory. Runs ensureLayout, so a constructed store always has a valid layout. A path
    // with a NUL character throws "PKI: invalid folder path" and creates nothing.
    // createLayout true: missing folders are created; false (check mode): they must exist and
    // nothing is ever created or changed by the layout step.
    PkiStore(std::string const& path, bool createLayout);

    // The configuration folder's "pki" folder.
    static std::string defaultRoot();

    std::filesystem::path const& root() const noexcept { return root_; }
    bool createLayout() const noexcept { return createLayout_; }

    // Creates (create mode) or checks (check mode) the root, ApplCerts and its seven folders;
    // in create mode own/private is set back to 0700 on every call.
    void ensureLayout() const;

    // The application's default identity (application.der, application-key.pem), generated
    // once on first use with CN "xq\Torvan Client", O "xq Automation GmbH", DNS localhost,
    // URI urn:xq-automation:xq-torvan:client, 365 days; loaded from disk afterwards. One file
    // of the pair missing fails every call until the user restores or removes the other.
    CertificateMaterial applicationIdentity() const;

    // Loads a certificate (DER or PEM, exactly one) and its private key from two files and
    // checks that they belong together. Also used for user certificates.
    static CertificateMaterial loadIdentity(std::string const& certificatePath, std::string const& keyPath);

    // The listing of the trusted, rejected and own certificates (see PkiContents).
    PkiContents inspect() const;

    // Trusts the rejected certificate with this SHA-256 fingerprint (64 lower-case hex digits)
    // by publishing its DER form as trusted/certs/<fingerprint>.der; the rejected file stays.
    // Trusting an already trusted certificate again succeeds without writing.
    void trustRejected(std::string const& sha256) const;

    // Checks every certificate and revocation list of the trusted and issuer folders: each
    // file decodes, each revocation list is current and signed by a certificate of those
    // folders. Throws on the first bad file, naming it. Writes nothing.
    void validateTrustFiles() const;

    // Creates a further self-signed application identity from the JSON description of the
    // "Create self-signed certificate" dialog:
    //   {"name", "commonName", "organization", "applicationUri", "validityDays",
    //    "dnsNames", "ipAddresses"}
    // and returns the certificate's file name ("<name with '-' for ' '>.der"). An existing
    // certificate or key of that name is never replaced: "PKI: a certificate or private key
    // with this name already exists".
    std::string createIdentity(std::string const& descriptionJson) const;

private:
    std::filesystem::path root_;
    bool createLayout_;
};

}  // namespace xq::torvan
