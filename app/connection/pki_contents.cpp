/*
 * Renders a PKI listing as JSON for the web panes. pkiContentsJson passes its three certificate
 * lists through one local helper, which calls pkiCertificateJson for each entry, so a certificate
 * looks the same in all of them.
 */
#include "connection/pki_contents.hpp"

namespace xq::torvan {

nlohmann::ordered_json pkiCertificateJson(PkiCertificate const& certificate) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // A text that is empty is still written, as "", so an entry whose file could not be read has
    // the same nine keys.
    json["fileName"] = certificate.fileName;
    json["subject"] = certificate.subject;
    json["issuer"] = certificate.issuer;
    json["validFrom"] = certificate.validFrom;
    json["validTo"] = certificate.validTo;
    json["sha256"] = certificate.sha256;
    json["error"] = certificate.error;
    json["privateKeyFileName"] = certificate.privateKeyFileName;
    json["applicationUri"] = certificate.applicationUri;
    return json;
}

nlohmann::ordered_json pkiContentsJson(PkiContents const& contents) {
    auto const list = [](std::vector<PkiCertificate> const& certificates) {
        // Starting from array() makes an empty folder render as [] and not as null.
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (auto const& certificate : certificates) array.push_back(pkiCertificateJson(certificate));
        return array;
    };
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["root"] = contents.root;
    json["trusted"] = list(contents.trusted);
    json["rejected"] = list(contents.rejected);
    json["own"] = list(contents.own);
    return json;
}

}  // namespace xq::torvan
