#pragma once
// An in-process OPC UA server of the stack for the SDK's tests: 127.0.0.1 on a free port,
// served on its own thread until destroyed, with operation limits and one Int32 variable
// (ns=1;i=kValueNode) to read and write. With an identity it offers every security policy of
// this build with that certificate and accepts every client certificate.
//
//   xq::test::StackServer server;                       // no security, anonymous
//   xq::Client client(server.url().c_str(), xq::ClientConfig());
//
// Thread rules: the server thread only runs the stack; `value()` goes through the stack's own
// locking and may be called from the test thread.

#include "test_certificates.hpp"

#include <open62541/server.h>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <thread>

namespace xq::test {

inline constexpr std::uint32_t kValueNode = 50001;
inline constexpr char const* kServerUri = "urn:xq:test:client-server";
inline constexpr char const* kUserName = "operator";
inline constexpr char const* kPassword = "secret-42";

struct ServerOptions {
    Identity const* identity = nullptr;
    std::uint32_t maxSecurityTokenLifetimeMs = 0;  // 0: the stack's default
    // With an identity: only kUserName / kPassword log in (no anonymous sessions); otherwise
    // the stack's default access control.
    bool userNameLoginOnly = true;
    char const* applicationUri = kServerUri;
    // Not empty: the server connects to a client listening at this URL (reverse connect),
    // retrying every 100 ms until the client answers.
    std::string reverseConnectUrl;
};

// A stack logger for test peers that only reports errors.
UA_Logger* quietStackLogger();

class StackServer {
public:
    explicit StackServer(ServerOptions const& options = {});
    ~StackServer();
    StackServer(StackServer const&) = delete;
    StackServer& operator=(StackServer const&) = delete;

    std::string const& url() const { return url_; }
    // The current value of the test variable, read on the server side.
    std::int32_t value();
    // Stops serving (the socket stays open and silent) until resume(); returns once the
    // serving thread has stopped.
    void pause();
    void resume();
    // From now on a FindServers request holds the serving thread until the server is
    // destroyed: that request and every later one of any client go unanswered, as at a server
    // whose discovery service hangs.
    void holdFindServers() { holdFindServers_ = true; }

private:
    // Passes the stack's log on to quietStackLogger(), and holds at a FindServers request once
    // asked to (the stack's server has no hook per service; it logs each request it processes).
    static void log(void* context, UA_LogLevel level, UA_LogCategory category, char const* message, va_list args);

    UA_Logger logger_{};
    std::atomic<bool> holdFindServers_{false};
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::atomic<bool> paused_{false};
    std::atomic<bool> idle_{false};
    std::thread thread_;
};

}  // namespace xq::test
