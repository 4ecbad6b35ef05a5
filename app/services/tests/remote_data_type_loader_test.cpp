// The asynchronous data-type loader against the stack's server over the GLib-loop client of a
// ConnectionSession: a load dropped while it resolves an option set leaves the type to a
// later attempt instead of resolving for good; a standard type is the client's own entry
// for its id, whatever type the caller holds.

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include "services/remote_data_type_loader.hpp"
#include "services_test_support.hpp"

namespace xq::torvan::services::testing {
namespace {

using State = datatype::MetadataResolution;

TEST(RemoteDataTypeLoaderTest, ALoadDroppedWhileResolvingAnOptionSetLeavesItToALaterAttempt) {
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    RemoteDataTypeLoader loader{connection.session->services, connection.metadata, connection.queue.post()};
    auto lifetime = std::make_shared<int>(0);
    auto operation = std::make_shared<int>(0);
    CallbackToken token;
    token.anchors = {lifetime, *connection.session->services.generation, operation};
    token.count = 3;

    bool answered = false;
    loader.load(token, xq::NodeId(1, kFlagsType), [&](UA_DataType const*) { answered = true; });
    std::string const flags = "ns=1;i=3020";
    auto state = [&] {
        auto found = connection.metadata.optionSetLoads.find(flags);
        return found == connection.metadata.optionSetLoads.end() ? State::NeverAttempted : found->second.state;
    };
    ASSERT_TRUE(connection.pumpUntil([&] { return state() == State::Resolving; }));
    operation.reset();  // the operation is cancelled while the property reads are on the way
    int turns = 0;
    connection.pumpUntil([&] { return ++turns > 50; }, 2000);
    EXPECT_FALSE(answered);
    EXPECT_EQ(state(), State::Failed);
    EXPECT_FALSE(connection.metadata.integerSemantics.contains(flags));

    // Tried again once the failure's second has passed, and resolved.
    auto& resolution = connection.metadata.optionSetLoads[flags];
    EXPECT_LE(resolution.retryAt, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    resolution.retryAt = std::chrono::steady_clock::now();
    token.anchors[2] = lifetime;
    loader.load(token, xq::NodeId(1, kFlagsType), [&](UA_DataType const*) { answered = true; });
    ASSERT_TRUE(connection.pumpUntil([&] { return answered; }));
    EXPECT_EQ(state(), State::Resolved);
    EXPECT_EQ(connection.metadata.integerSemantics[flags].options.size(), 3u);
}

// A held type answers only when it is the stack's own entry for the id; a type of another
// id, or an entry of the same id outside the stack's table, leaves the answer to the lookup.
TEST(RemoteDataTypeLoaderTest, AStandardTypeIsTheStacksOwnEntryForItsId) {
    ServicesTestServer& server = sharedServer();
    ConnectedSession connection{server.url()};
    RemoteDataTypeLoader loader{connection.session->services, connection.metadata, connection.queue.post()};
    UA_DataType const* const doubleType = &UA_TYPES[UA_TYPES_DOUBLE];
    UA_DataType lookalike = *doubleType;
    struct Case {
        UA_DataType const* held;
        UA_DataType const* expected;
    };
    xq::NodeId const id(0, UA_NS0ID_DOUBLE);
    for (Case const c : {Case{nullptr, doubleType}, Case{doubleType, doubleType},
                         Case{&UA_TYPES[UA_TYPES_INT32], doubleType}, Case{&lookalike, doubleType}})
        EXPECT_EQ(loader.standardType(id, c.held), c.expected);
    EXPECT_EQ(loader.standardType(xq::NodeId(0, 999999u), &UA_TYPES[UA_TYPES_INT32]), nullptr);
}

}  // namespace
}  // namespace xq::torvan::services::testing
