// The asynchronous forms of client handles: chained checks never block the GLib loop (which
// refuses blocking calls outright), and mapAsync carries errors and cancellation through.

#include "glib_client_pump.hpp"
#include "node_owners.hpp"

#include <xq/nodes/map_async.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

namespace xq {
namespace {

// Runs client node handles on a GLib loop that the tests pump themselves. The fixture starts a
// server, connects a client configured for that loop, and passes each pending result to wait(),
// which turns the loop until the result is there. The node tests then check reads, writes and
// method calls whose preliminary steps also need requests. The mapAsync test uses neither server
// nor loop: it completes or cancels a source through its control and looks at what the mapped
// result delivers.
RelativePath pathOf(std::initializer_list<char const*> names) {
    RelativePath path;
    path.elements = array<RelativePathElement>(names.size());
    std::size_t i = 0;
    for (char const* each : names) {
        path.elements[i].referenceTypeId = NodeId(NodeId::Namespace0::HierarchicalReferences);
        path.elements[i].includeSubtypes = true;
        path.elements[i].targetName = QualifiedName(1, each);
        ++i;
    }
    return path;
}

// The pointer is dereferenced unchecked, so the variant must hold an Int32 scalar.
std::int32_t int32Of(Variant const& value) { return *value.scalarData<std::int32_t>(); }

class GlibLoopNodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClientConfig config;
        config.useGtkEventLoop(65536);
        client = std::make_unique<Client>(server.url().c_str(), std::move(config));
        // A fatal failure in SetUp keeps the test body from running on an unconnected client.
        ASSERT_TRUE(wait(client->connectAsync()).hasValue());
    }

    template <typename T>
    Result<T, Error> wait(AsyncResult<T, Error>&& pending) {
        return loop.wait(std::move(pending));
    }

    // Declared first and so destroyed last: the server outlives both the client and the loop.
    test::NodeTestServer server;
    // Declared before the client, so that the client is gone before its context.
    test::GlibClientPump loop;
    std::unique_ptr<Client> client;
};

TEST_F(GlibLoopNodeTest, ChecksThatNeedARequestAreSentAsynchronously) {
    auto const speed = node(*client, NodeId(1, test::kSpeed));
    // With no node class cached, the read below must first ask for it, and that extra request has
    // to be asynchronous too.
    ASSERT_FALSE(speed.metadata().nodeClass.has_value());
    Result<DataValue, Error> const read = wait(speed.readAsync(AttributeId::Value));
    ASSERT_TRUE(read.hasValue()) << read.error().code().name();
    EXPECT_EQ(int32Of(read.value().value), 7);
    // With an argument valueAsync writes, without one it reads.
    ASSERT_TRUE(wait(speed.valueAsync(Variant(std::int32_t{8}))).hasValue());
    Result<Variant, Error> const value = wait(speed.valueAsync());
    ASSERT_TRUE(value.hasValue());
    EXPECT_EQ(int32Of(value.value()), 8);

    // The class is not known when the call is made, so the refusal can only arrive in the result.
    Result<DataValue, Error> const notAVariable =
        wait(node(*client, NodeId(1, test::kPump)).readAsync(AttributeId::Value));
    ASSERT_TRUE(notAVariable.hasError());
    EXPECT_EQ(notAVariable.error().code(), StatusCode(UA_STATUSCODE_BADNODECLASSINVALID));
    EXPECT_EQ(notAVariable.error().message(), "Attribute requires a Variable or VariableType");

    // The loop refuses blocking calls, so a hidden synchronous step above would have failed.
    EXPECT_THROW((void)speed.displayName(), StatusCodeException);
}

TEST_F(GlibLoopNodeTest, AMethodReachedByAPathFindsItsObjectWithoutBlocking) {
    auto const plant = node(*client, NodeId(1, test::kPlant));
    Result<Node<Client>, Error> const add = wait(plant.atAsync(pathOf({"Pump", "Add"})));
    ASSERT_TRUE(add.hasValue()) << add.error().code().name();
    // No object is passed: it has to be found from the path, one step before Add, before the call
    // can be sent.
    Result<CallResult, Error> const sum =
        wait(add.value().callAsync({Variant(std::int32_t{2}), Variant(std::int32_t{3})}));
    ASSERT_TRUE(sum.hasValue()) << sum.error().code().name();
    ASSERT_TRUE(sum.value().statusCode.isGood()) << sum.value().statusCode.name();
    EXPECT_EQ(int32Of(sum.value().outputArguments[0]), 5);

    // A path to the object that no longer leads anywhere fails in the result.
    auto lookup = std::make_shared<Node<Client>::MethodContextLookup const>(
        Node<Client>::MethodContextLookup{plant.expandedNodeId(), pathOf({"Gone", "Add"})});
    // The method id is real and only the path to its object is broken, so a failure must come from
    // looking up the object. UA_UINT32_MAX marks a browse target as fully resolved.
    Node<Client> const stale(plant.impl(), BrowsePathTarget{add.value().expandedNodeId(), UA_UINT32_MAX}, {}, {},
                             lookup);
    Result<CallResult, Error> const failed = wait(stale.callAsync());
    ASSERT_TRUE(failed.hasError());
    EXPECT_TRUE(failed.error().code().isBad());
}

TEST(MapAsync, ValuesErrorsAndCancellationPassThrough) {
    auto pendingSource = [](bool& cancelled) {
        auto control =
            detail::AsyncResultControl::create<Result<int, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
        // The handler takes a raw pointer because a captured copy of `control` would be stored
        // inside the very object it keeps alive.
        control->setCancellationHandler([&cancelled, raw = control.get()] {
            cancelled = true;
            // Completing the source here is what lets get() return after a cancellation instead of
            // waiting on.
            detail::completeControl<int>(*raw,
                                         Result<int, Error>(StatusCode(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT)));
            return true;
        });
        return std::make_pair(control, control->result<int, Error>());
    };

    bool cancelled = false;
    auto [control, source] = pendingSource(cancelled);
    auto mapped = mapAsync(std::move(source), [](int value) { return value * 2; });
    EXPECT_FALSE(mapped.isReady());
    EXPECT_TRUE(mapped.cancel());
    EXPECT_TRUE(cancelled) << "cancelling the mapped result cancels the source";
    Result<int, Error> const outcome = mapped.get();
    ASSERT_TRUE(outcome.hasError());
    EXPECT_EQ(outcome.error().code(), StatusCode(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT));

    // Each case starts from 20. The first function gives 21, a StatusCodeException keeps its own
    // code, and another exception becomes BadUnexpectedError.
    struct Case {
        std::function<int(int)> function;
        UA_StatusCode expected;
    };
    for (Case const& each :
         {Case{[](int v) { return v + 1; }, UA_STATUSCODE_GOOD},
          Case{[](int) -> int { throw StatusCodeException(UA_STATUSCODE_BADNODATA, "none"); }, UA_STATUSCODE_BADNODATA},
          Case{[](int) -> int { throw std::runtime_error("boom"); }, UA_STATUSCODE_BADUNEXPECTEDERROR}}) {
        bool ignored = false;
        auto [sourceControl, handle] = pendingSource(ignored);
        auto result = mapAsync(std::move(handle), each.function);
        // The source completes only after mapAsync has attached, so the function runs on
        // completion and its exception must end up in the result, not here.
        detail::completeControl<int>(*sourceControl, Result<int, Error>(20));
        Result<int, Error> const mappedOutcome = result.get();
        if (each.expected == UA_STATUSCODE_GOOD) {
            EXPECT_EQ(mappedOutcome.value(), 21);
        } else {
            ASSERT_TRUE(mappedOutcome.hasError());
            EXPECT_EQ(mappedOutcome.error().code(), StatusCode(each.expected));
        }
    }
}

}  // namespace
}  // namespace xq
