// The client configuration without a server: state-callback registration, moves, unavailable
// event loops, arrays, security policies, the GLib loop hook and loggers.

#include "test_certificates.hpp"

#include <xq/client/client_config.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xq {
namespace {

// Each step checks the wrapper and the native record together. The native stateCallback pointer is
// null while no callback is set, becomes non-null on registration and goes back to null when a
// null callback replaces the function, so the stack is not left calling into an empty wrapper.
TEST(ClientConfig, StateCallbackRegistrationFollowsTheUserCallback) {
    ClientConfig config;
    EXPECT_FALSE(config.stateCallback());
    EXPECT_EQ(config.nativeHandle()->stateCallback, nullptr);

    config.stateCallback([](SecureChannelState, SessionState, StatusCode) {});
    EXPECT_TRUE(config.stateCallback());
    EXPECT_NE(config.nativeHandle()->stateCallback, nullptr);

    config.stateCallback(nullptr);
    EXPECT_FALSE(config.stateCallback());
    EXPECT_EQ(config.nativeHandle()->stateCallback, nullptr);

    // After the clearing above there is no user function to hand over, so the result is empty and
    // not the lambda registered earlier.
    EXPECT_FALSE(config.takeUserStateCallback());
}

// The three lambdas push different words into one vector, so its content shows which callback
// survived the move assignment.
TEST(ClientConfig, MoveKeepsTheTargetsInternalCallbackAndTakesTheUserCallback) {
    std::vector<std::string> calls;
    ClientConfig target;
    target.internalStateCallback([&](SecureChannelState, SessionState, StatusCode) { calls.push_back("internal"); });
    target.stateCallback([&](SecureChannelState, SessionState, StatusCode) { calls.push_back("old user"); });
    ClientConfig source;
    source.stateCallback([&](SecureChannelState, SessionState, StatusCode) { calls.push_back("new user"); });

    target = std::move(source);
    ASSERT_TRUE(target.stateCallback());
    // The user callback is called directly, without the stack. The expected vector holds one
    // entry: "old user" was replaced and not chained, and the missing "internal" shows that
    // stateCallback() returns the user function alone.
    target.stateCallback()(SecureChannelState::Open, SessionState::Activated, StatusCode());
    EXPECT_EQ(calls, std::vector<std::string>{"new user"});
    EXPECT_NE(target.nativeHandle()->stateCallback, nullptr);

    // The moved-from configuration is owning over an empty record and can be destroyed.
    EXPECT_TRUE(source.owning());
    EXPECT_EQ(source.nativeHandle()->eventLoop, nullptr);

    // Move construction carries the user callback along and leaves a null native pointer behind,
    // so the emptied target cannot report states through a function it gave away.
    ClientConfig moved(std::move(target));
    EXPECT_TRUE(moved.stateCallback());
    EXPECT_EQ(target.nativeHandle()->stateCallback, nullptr);
}

TEST(ClientConfig, UnavailableEventLoopsThrowTheirBuildMessage) {
    ClientConfig config;
    struct Case {
        std::function<void()> call;
        char const* message;
    };
    // These expectations need a build with the wx, Qt, dispatch and libuv loops switched off. The
    // libuv row needs some loop reference, so it borrows the address of config and relies on the
    // constructor throwing before it uses it.
    Case const cases[] = {
        {[&] { config.useWxEventLoop(WxEventLoopOptions{}); }, "xq-cpp was built without XQ_ENABLE_WX_EVENT_LOOP"},
        {[&] { config.useWxEventLoop(std::uint64_t{5}); }, "xq-cpp was built without XQ_ENABLE_WX_EVENT_LOOP"},
        {[&] { config.useQtEventLoop(QtEventLoopOptions{}); }, "xq-cpp was built without XQ_ENABLE_QT_EVENT_LOOP"},
        {[&] { config.useQtEventLoop(1, 2); }, "xq-cpp was built without XQ_ENABLE_QT_EVENT_LOOP"},
        {[&] { config.useDispatchEventLoop({}); }, "xq-cpp was built without XQ_ENABLE_DISPATCH_EVENT_LOOP"},
        {[&] { (void)ClientConfig(*reinterpret_cast<uv_loop_s*>(&config), LibuvEventLoopOptions{}); },
         "xq-cpp was built without XQ_ENABLE_LIBUV_EVENT_LOOP"},
    };
    for (Case const& item : cases) {
        // The second attempt runs on the same configuration, so a refusal must not change it in a
        // way that alters the next answer.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                item.call();
                ADD_FAILURE() << "no exception for " << item.message;
            } catch (std::logic_error const& error) {
                EXPECT_STREQ(error.what(), item.message);
            }
        }
    }
}

TEST(ClientConfig, GtkEventLoopNeedsATcpBufferButNotAUdpOne) {
    ClientConfig config;
    try {
        // The last two options are the TCP and the UDP buffer sizes. A TCP size of 0 is refused
        // here, while the call below passes 65536 and 0 and succeeds.
        config.useGtkEventLoop(GtkEventLoopOptions{true, true, true, 0, 65536});
        ADD_FAILURE() << "a TCP manager without buffer was accepted";
    } catch (std::invalid_argument const& error) {
        EXPECT_STREQ(error.what(), "The GTK TCP receive buffer must not be empty");
    }
    UA_EventLoop* const previous = config.eventLoop();
    config.useGtkEventLoop(GtkEventLoopOptions{true, true, true, 65536, 0});
    EXPECT_NE(config.eventLoop(), previous);
    // The loop created here counts as the configuration's own and not as an external one, so the
    // configuration must free it on replacement.
    EXPECT_FALSE(config.externalEventLoop());
    // A second installation frees the first GLib loop (checked by the sanitizer build).
    config.useGtkEventLoop(4096);
}

TEST(ClientConfig, ArraysFromSpansAndTakenArrays) {
    ClientConfig config;
    String const locales[] = {"de-DE", "en-US"};
    config.sessionLocaleIds(locales);
    ASSERT_EQ(config.sessionLocaleIds().size(), 2u);
    EXPECT_EQ(config.sessionLocaleIds()[1], "en-US");
    // An empty span clears the two ids set before. The native pointer must become null too, not
    // keep pointing at the old array.
    config.sessionLocaleIds(std::span<String const>{});
    EXPECT_TRUE(config.sessionLocaleIds().empty());
    EXPECT_EQ(config.nativeHandle()->sessionLocaleIds, nullptr);

    array<String> namespaces{std::span<String const>(locales)};
    // This overload takes the array over instead of copying it, which is why the source is empty
    // afterwards.
    config.namespaces(std::move(namespaces));
    EXPECT_TRUE(namespaces.empty());
    EXPECT_EQ(config.namespaces().size(), 2u);
}

TEST(ClientConfig, AssigningTheOwnDescriptionKeepsItsDiscoveryUrls) {
    ClientConfig config;
    ApplicationDescription description;
    description.applicationUri = "urn:xq:test:client";
    String const urls[] = {"opc.tcp://a:1", "opc.tcp://b:2"};
    description.discoveryUrls = array<String>(std::span<String const>(urls));
    config.clientDescription(description);
    // The source is the configuration's own description. A setter that released the old value
    // before copying the new one would lose the two URLs set above.
    config.clientDescription(config.clientDescription());
    EXPECT_EQ(config.clientDescription().applicationUri, "urn:xq:test:client");
    ASSERT_EQ(config.clientDescription().discoveryUrls.size, 2u);
    EXPECT_EQ(config.clientDescription().discoveryUrls[1], "opc.tcp://b:2");
}

TEST(ClientConfig, SecurityPoliciesAreRebuiltInOrder) {
    test::Identity const identity = test::makeIdentity({});
    ClientConfig config;
    // The single entry All expands to four policies. Comparing whole vectors below checks their
    // number and their order, with None first.
    SecurityPolicy const all[] = {SecurityPolicy::All};
    config.setSecurityPolicies(all, identity.certificateDer(), identity.privateKeyDer());
    std::vector<std::string> uris;
    for (UA_SecurityPolicy const& policy : config.securityPolicies()) {
        // A UA_String carries a length and no terminating zero, so the text is built from pointer
        // and length.
        uris.emplace_back(reinterpret_cast<char const*>(policy.policyUri.data), policy.policyUri.length);
    }
    std::string const prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    EXPECT_EQ(uris, (std::vector<std::string>{prefix + "None", prefix + "Basic256Sha256",
                                              prefix + "Aes128_Sha256_RsaOaep", prefix + "Aes256_Sha256_RsaPss"}));
    // An empty list removes all four policies, None included, and no default takes their place.
    config.setSecurityPolicies({}, ByteString(), ByteString());
    EXPECT_TRUE(config.securityPolicies().empty());
}

TEST(ClientConfig, ReplacingTheLoggerRetiresTheStacksOwnAndFreesOurs) {
    ClientConfig config;
    // Kept as an address for comparison. The logger behind it may be gone once it is replaced, so
    // it must not be dereferenced later.
    UA_Logger const* const stackLogger = config.logging();
    config.logging(Logger::stdOut(LogLevel::Error));
    UA_Logger const* const first = config.logging();
    EXPECT_NE(first, stackLogger);
    // The event loop holds a logger pointer of its own. It has to change together with the
    // configuration's, or the loop would go on logging through a retired logger.
    EXPECT_EQ(config.eventLoop()->logger, first);
    config.logging(Logger());
    EXPECT_NE(config.logging(), first);
    EXPECT_EQ(config.eventLoop()->logger, config.logging());
}

}  // namespace
}  // namespace xq
