// xq::torvan::PkiContents: what PkiStore::inspect lists of a PKI folder (the trusted, rejected
// and own certificates), and its JSON form for the web panes.
//
//     xq::torvan::PkiContents contents = xq::torvan::PkiStore(folder, true).inspect();
//     for (auto const& own : contents.own)
//         if (own.error.empty()) offer(own.fileName, own.privateKeyFileName);
//
// Plain values; the JSON keys are the field names, in field order.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace xq::torvan {

// One listed certificate. When reading or decoding its file failed, only fileName and error
// are filled.
struct PkiCertificate {
    std::string fileName;            // the name inside its folder
    std::string subject;             // RFC 2253 text
    std::string issuer;              // RFC 2253 text
    std::string validFrom;           // "2026-01-31 08:00:00 UTC"
    std::string validTo;             // same form
    std::string sha256;              // of the DER encoding, 64 lower-case hex digits
    std::string error;               // the first problem found, or empty
    std::string privateKeyFileName;  // own certificates: the matching key in own/private
    std::string applicationUri;      // own certificates: the URI subject alternative name
};

struct PkiContents {
    std::string root;                      // the store's absolute folder
    std::vector<PkiCertificate> trusted;   // sorted by fileName (byte order)
    std::vector<PkiCertificate> rejected;  // sorted by fileName
    std::vector<PkiCertificate> own;       // sorted by fileName
};

// {"root", "trusted", "rejected", "own"}, each certificate an object of its nine texts.
nlohmann::ordered_json pkiCertificateJson(PkiCertificate const& certificate);
nlohmann::ordered_json pkiContentsJson(PkiContents const& contents);

}  // namespace xq::torvan
