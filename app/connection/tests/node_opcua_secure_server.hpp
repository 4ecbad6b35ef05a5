// node-opcua as an independent secure server for the connection tests
// (pki_node_opcua_secure_server.mjs in a child process): its own identity, a PKI folder that
// trusts exactly one client certificate, 127.0.0.1 on a free port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <xq/types/byte_string.hpp>

#include "connection/certificate_material.hpp"
#include "node_peer_process.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan::testing {

// node-opcua in a child process with the given server identity, trusting only `clientDer`;
// its endpoints name `advertisedHost` when that is not empty.
class NodeOpcuaSecureServer {
public:
    NodeOpcuaSecureServer(fs::path const& folder, CertificateMaterial const& identity, xq::ByteString const& clientDer,
                          std::string const& advertisedHost = {})
        : process_(start(folder, identity, clientDer, advertisedHost)) {}

    std::string const& url() const { return process_->url(); }
    std::string const& failure() const { return process_->failure(); }

private:
    // The files the peer reads are written before it starts.
    static std::unique_ptr<xq::test::NodePeerProcess> start(fs::path const& folder, CertificateMaterial const& identity,
                                                            xq::ByteString const& clientDer,
                                                            std::string const& advertisedHost) {
        fs::create_directories(folder);
        std::string const certificate = (folder / "server.pem").string();
        std::string const key = (folder / "server-key.pem").string();
        std::string const client = (folder / "client.der").string();
        std::string const pki = (folder / "pki").string();
        writeText(certificate, text(identity.certificate));
        writeText(key, text(identity.privateKey));
        writeText(client, text(clientDer));
        std::vector<std::string> arguments{pki, certificate, key, client};
        if (!advertisedHost.empty()) arguments.push_back(advertisedHost);
        return std::make_unique<xq::test::NodePeerProcess>("app/connection/tests/pki_node_opcua_secure_server.mjs",
                                                           arguments);
    }

    std::unique_ptr<xq::test::NodePeerProcess> process_;
};

}  // namespace xq::torvan::testing
