#pragma once
// An in-process OPC UA server of the stack on 127.0.0.1 and a free port, offering every
// security policy of this build with the given identity and accepting every client
// certificate. It serves on its own thread until destroyed.

#include <atomic>
#include <string>
#include <thread>

#include <open62541/server.h>

#include "test_certificates.hpp"

namespace xq::test {

// A stack logger for test peers that only reports errors.
UA_Logger* quietStackLogger();

class TestServer {
public:
    explicit TestServer(Identity const& identity);
    ~TestServer();
    TestServer(TestServer const&) = delete;
    TestServer& operator=(TestServer const&) = delete;

    std::string const& url() const { return url_; }

private:
    UA_Server* server_ = nullptr;
    std::string url_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace xq::test
