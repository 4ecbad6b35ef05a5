// node-opcua as an independent secure server for the connection tests
// (pki_node_opcua_secure_server.mjs in a child process): its own identity, a PKI folder that
// trusts exactly one client certificate, 127.0.0.1 on a free port.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <xq/types/byte_string.hpp>

#include "connection/certificate_material.hpp"
#include "free_port.hpp"
#include "pki_test_support.hpp"

namespace xq::torvan::testing {

// node-opcua in a child process with the given server identity, trusting only `clientDer`;
// its endpoints name `advertisedHost` when that is not empty.
class NodeOpcuaSecureServer {
public:
    NodeOpcuaSecureServer(fs::path const& folder, CertificateMaterial const& identity, xq::ByteString const& clientDer,
                          std::string const& advertisedHost = {}) {
        // The tests run from the build tree inside the repository (build/app/<executable>).
        fs::path const repository = fs::canonical("/proc/self/exe").parent_path().parent_path().parent_path();
        fs::path const script = repository / "app/connection/tests/pki_node_opcua_secure_server.mjs";
        if (!fs::exists(repository / "test-peers/node_modules/node-opcua")) {
            failure_ = "node-opcua is not installed in test-peers";
            return;
        }
        fs::create_directories(folder);
        std::string const certificate = (folder / "server.pem").string();
        std::string const key = (folder / "server-key.pem").string();
        std::string const client = (folder / "client.der").string();
        std::string const pki = (folder / "pki").string();
        writeText(certificate, text(identity.certificate));
        writeText(key, text(identity.privateKey));
        writeText(client, text(clientDer));
        std::string const port = std::to_string(xq::test::freePort());
        // Everything the child needs is made before fork.
        int output[2];
        if (::pipe(output) != 0) {
            failure_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            ::execlp("node", "node", script.c_str(), port.c_str(), pki.c_str(), certificate.c_str(), key.c_str(),
                     client.c_str(), advertisedHost.empty() ? static_cast<char*>(nullptr) : advertisedHost.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(output[1]);
        FILE* lines = ::fdopen(output[0], "r");
        char line[512];
        bool ready = false;
        while (!ready && std::fgets(line, sizeof line, lines) != nullptr) ready = std::strncmp(line, "READY", 5) == 0;
        std::fclose(lines);
        if (!ready)
            failure_ = "node-opcua server did not start";
        else
            url_ = "opc.tcp://127.0.0.1:" + port;
    }
    ~NodeOpcuaSecureServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    NodeOpcuaSecureServer(NodeOpcuaSecureServer const&) = delete;
    NodeOpcuaSecureServer& operator=(NodeOpcuaSecureServer const&) = delete;

    std::string const& url() const { return url_; }
    std::string const& failure() const { return failure_; }

private:
    pid_t pid_ = -1;
    std::string url_;
    std::string failure_;
};

}  // namespace xq::torvan::testing
