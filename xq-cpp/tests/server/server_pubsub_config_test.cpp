// The PubSub section of a server configuration: policy names and values, installing policies,
// the state-change hook, and a second configuration wrapper over a live server that must not
// strip what the server's own wrapper installed.

#include "server_test_support.hpp"

#include <xq/server/pub_sub_configuration.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace xq {
namespace {

using Policy = PubSubSecurityPolicy;

// A stack logger that keeps the warnings it is given.
struct CapturingLogger {
    std::vector<std::string> warnings;
    // The native logger gets this object as its context, so the object must stay where it is: a
    // copy would still log into the original. The null last member means there is nothing to clean
    // up.
    UA_Logger logger{&CapturingLogger::log, this, nullptr};

    static void log(void* context, UA_LogLevel level, UA_LogCategory, char const* format, va_list args) {
        // Keeps the warning level alone; lower and higher levels are dropped, so the warnings
        // compared in the tests hold no other output.
        if (level != UA_LOGLEVEL_WARNING) return;
        // vsnprintf cuts longer messages at 255 characters plus the terminator. The messages
        // expected in the cases below fit.
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        // log is static because the stack calls it through a plain function pointer; the object
        // comes back through the context.
        static_cast<CapturingLogger*>(context)->warnings.emplace_back(text);
    }
};

// Feeds lists of names through the expansion and compares both the resulting policies and the
// logged warnings. Unknown or empty names are skipped with a warning and do not fail the call.
TEST(PubSubSecurityPolicies, NamesExpandInOrderOfFirstMention) {
    std::string const prefix = "http://opcfoundation.org/UA/SecurityPolicy#";
    struct Case {
        std::vector<std::string> names;
        std::vector<Policy> expected;
        std::vector<std::string> warnings;
    };
    // All adds what is not in the list yet, in the order Aes128Ctr, Aes256Ctr. After Aes256Ctr it
    // therefore adds just Aes128Ctr, and a second All adds nothing. Names are case-sensitive, and
    // the URI prefix works with the full policy names but not with All.
    std::vector<Case> const cases = {
        {{"Aes256Ctr", "All"}, {Policy::Aes256Ctr, Policy::Aes128Ctr}, {}},
        {{"All", "All"}, {Policy::Aes128Ctr, Policy::Aes256Ctr}, {}},
        {{""}, {}, {"Ignoring PubSub security policy '': empty value"}},
        {{"aes128ctr"}, {}, {"Ignoring PubSub security policy 'aes128ctr': unknown value"}},
        {{prefix + "PubSub-Aes128-CTR", "PubSub-Aes256-CTR"}, {Policy::Aes128Ctr, Policy::Aes256Ctr}, {}},
        {{prefix + "All"}, {}, {"Ignoring PubSub security policy '" + prefix + "All': unknown value"}},
        {{"urn:other:prefix:that:is:long:enough:to:be:a:uri#Aes128Ctr"},
         {},
         {"Ignoring PubSub security policy 'urn:other:prefix:that:is:long:enough:to:be:a:uri#Aes128Ctr': unknown "
          "value"}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.names.empty() ? std::string() : c.names.front());
        CapturingLogger capture;
        // The views point into the strings held by cases, which outlives the loop.
        std::vector<StringView> views(c.names.begin(), c.names.end());
        EXPECT_EQ(expandPubSubSecurityPoliciesByName(views, &capture.logger), c.expected);
        EXPECT_EQ(capture.warnings, c.warnings);
    }
    // The same rules for enum values: All already yields both policies, the two named ones are
    // then duplicates, and 7 is not a policy. The null logger means the unknown value is dropped
    // without a message.
    Policy const values[] = {Policy::All, Policy::Aes128Ctr, Policy::Aes256Ctr, static_cast<Policy>(7)};
    EXPECT_EQ(expandPubSubSecurityPolicies(values, nullptr),
              (std::vector<Policy>{Policy::Aes128Ctr, Policy::Aes256Ctr}));
}

// All stands for a list and cannot fill a single policy record, so passing it on unexpanded is an
// invalid argument.
TEST(PubSubSecurityPolicies, AllMustBeExpandedBeforeItIsApplied) {
    UA_PubSubSecurityPolicy record{};
    try {
        applyPubSubSecurityPolicy(Policy::All, record, nullptr);
        FAIL() << "All is not a concrete policy";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), UA_STATUSCODE_BADINVALIDARGUMENT);
        EXPECT_EQ(error.message(), "Unknown PubSubSecurityPolicy");
    }
}

// Sets values through the wrapper and checks them in the native struct. No server is created, so
// this covers the configuration alone.
TEST(PubSubConfiguration, HooksAndPoliciesLandInTheStackConfiguration) {
    ServerConfig config(test::freePort());
    PubSubConfiguration& pubSub = config.pubSubConfig();
    // A reference and not a copy, so each check below sees the current native state.
    UA_PubSubConfiguration const& native = config.nativeHandle()->pubSubConfig;

    pubSub.stateChangeCallback([](Server&, NodeId const&, PubSubState, StatusCode) {});
    EXPECT_NE(native.stateChangeCallback, nullptr);
    // An empty function takes the native callback out again, so the stack sees null and not a hook
    // that leads nowhere.
    pubSub.stateChangeCallback({});
    EXPECT_EQ(native.stateChangeCallback, nullptr);

    pubSub.enableDeltaFrames(true);
    EXPECT_TRUE(native.enableDeltaFrames);

    Policy const all[] = {Policy::All};
    pubSub.setSecurityPolicies(all);
    ASSERT_EQ(pubSub.securityPolicies().size(), 2u);
    // A clear function in the record shows that the policy was really set up and that the array
    // was not merely sized.
    EXPECT_NE(pubSub.securityPolicies()[0].clear, nullptr);
    // An empty list removes the policies; the native pointer has to become null along with the
    // size.
    pubSub.setSecurityPolicies({});
    EXPECT_TRUE(pubSub.securityPolicies().empty());
    EXPECT_EQ(native.securityPolicies, nullptr);

    // The installed stack has no such hooks: refused rather than silently never called.
    EXPECT_THROW(pubSub.componentLifecycleCallback(
                     [](Server&, NodeId const&, PubSubComponentType, bool) { return StatusCode(); }),
                 StatusCodeException);
    EXPECT_THROW(pubSub.beforeStateChangeCallback([](Server&, NodeId const&, PubSubState&) {}), StatusCodeException);
}

TEST(PubSubConfiguration, PoliciesSetBeforeConstructionTravelIntoTheServer) {
    ServerConfig config(test::freePort());
    Policy const all[] = {Policy::All};
    config.pubSubConfig().setSecurityPolicies(all);
    // The move hands the native configuration, including the policy array, to the server, so the
    // array must have one owner afterwards.
    Server server(std::move(config));
    // Checked twice: in the stack's own struct and through the server's wrapper, which must have
    // taken over the same array.
    EXPECT_EQ(UA_Server_getConfig(server.nativeHandle())->pubSubConfig.securityPoliciesSize, 2u);
    EXPECT_EQ(server.config().pubSubConfig().securityPolicies().size(), 2u);
    // The moved-from wrapper is unbound and frees nothing when it goes.
    EXPECT_THROW((void)config.pubSubConfig().securityPolicies(), StatusCodeException);
}

// Two wrappers share one native configuration here. The first block only looks and must change
// nothing when it ends; the second replaces the policies and must clear its own away.
TEST(PubSubConfiguration, ASecondWrapperOverALiveServerLeavesItsSetupAlone) {
    Server server{ServerConfig(test::freePort())};
    PubSubConfiguration& own = server.config().pubSubConfig();
    own.stateChangeCallback([](Server&, NodeId const&, PubSubState, StatusCode) {});
    StringView const names[] = {"Aes128Ctr"};
    own.setSecurityPoliciesByName(names);
    UA_PubSubConfiguration const& native = UA_Server_getConfig(server.nativeHandle())->pubSubConfig;
    // The address is remembered, so the later comparison would also notice an array that was freed
    // and rebuilt with equal content.
    UA_PubSubSecurityPolicy const* const policies = native.securityPolicies;
    ASSERT_NE(policies, nullptr);

    {
        // Built from a pointer to the configuration of the running server, so it borrows that
        // configuration. The end of the block runs its destructor while the server lives on.
        ServerConfig view(UA_Server_getConfig(server.nativeHandle()));
        EXPECT_EQ(view.pubSubConfig().securityPolicies().size(), 1u);
    }
    EXPECT_NE(native.stateChangeCallback, nullptr);
    EXPECT_EQ(native.securityPolicies, policies);
    EXPECT_EQ(native.securityPoliciesSize, 1u);

    // What a wrapper installed itself it also takes away.
    {
        ServerConfig view(UA_Server_getConfig(server.nativeHandle()));
        Policy const both[] = {Policy::All};
        // Replaces the server's single policy with two. From here the array belongs to this view.
        view.pubSubConfig().setSecurityPolicies(both);
        EXPECT_EQ(native.securityPoliciesSize, 2u);
    }
    // The earlier Aes128Ctr policy is not put back: it was replaced inside the block, and the
    // replacement went with the view.
    EXPECT_EQ(native.securityPolicies, nullptr);
    EXPECT_EQ(native.securityPoliciesSize, 0u);
}

// Builds a small publisher with the native API, makes its writer group operational and waits for
// the state change to arrive at the wrapper's callback with the right server.
TEST(PubSubConfiguration, StateChangesReachTheServersCallback) {
    Server server{ServerConfig(test::freePort())};
    std::vector<PubSubState> states;
    Server* reported = nullptr;
    server.config().pubSubConfig().stateChangeCallback(
        [&](Server& owner, NodeId const&, PubSubState state, StatusCode) {
            // The address is kept to check that the callback gets the very Server object the test
            // created.
            reported = &owner;
            states.push_back(state);
        });

    // A publisher on a loopback UDP port nobody listens on.
    std::string const url = "opc.udp://127.0.0.1:" + std::to_string(test::freePort());
    // The first member, the network interface, is null. The second points into url without
    // copying, so url has to live until the connection has been added.
    UA_NetworkAddressUrlDataType address{UA_STRING_NULL, UA_STRING(const_cast<char*>(url.c_str()))};
    UA_PubSubConnectionConfig connection{};
    connection.name = UA_STRING(const_cast<char*>("publisher"));
    connection.enabled = true;
    connection.transportProfileUri =
        UA_STRING(const_cast<char*>("http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp"));
    connection.publisherIdType = UA_PUBLISHERIDTYPE_UINT16;
    // The publisher id is a union; publisherIdType above selects the member that is read, so the
    // two must be changed together.
    connection.publisherId.uint16 = 7;
    // The variant borrows address and does not copy it, so it must not be cleared here.
    UA_Variant_setScalar(&connection.address, &address, &UA_TYPES[UA_TYPES_NETWORKADDRESSURLDATATYPE]);
    UA_NodeId connectionId;
    ASSERT_EQ(UA_Server_addPubSubConnection(server.nativeHandle(), &connection, &connectionId), UA_STATUSCODE_GOOD);

    UA_WriterGroupConfig group{};
    group.name = UA_STRING(const_cast<char*>("group"));
    group.writerGroupId = 1;
    group.publishingInterval = 100;
    group.encodingMimeType = UA_PUBSUB_ENCODING_UADP;
    UA_NodeId groupId;
    ASSERT_EQ(UA_Server_addWriterGroup(server.nativeHandle(), connectionId, &group, &groupId), UA_STATUSCODE_GOOD);
    server.startup();
    ASSERT_EQ(UA_Server_setWriterGroupOperational(server.nativeHandle(), groupId), UA_STATUSCODE_GOOD);
    // At most 20 iterations that do not wait, ended by the first reported state, so a missing
    // callback fails the test and does not hang it.
    for (int i = 0; i < 20 && states.empty(); ++i) server.runIterate(false);
    server.shutdown();
    // Fatal, because front() below needs at least one entry.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(reported, &server);
    EXPECT_EQ(states.front(), PubSubState::Operational);
}

}  // namespace
}  // namespace xq
