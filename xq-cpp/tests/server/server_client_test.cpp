// The server seen from the stack's own client over loopback: nodes of every class, a data
// source, methods answered at once and later, and a moved server that keeps serving.

#include "server_test_support.hpp"

#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

namespace xq {
namespace {

using namespace std::chrono_literals;

// Namespace 1 is the server's own application namespace; the tests add the next one.
constexpr std::uint16_t kNs = 2;

using test::hasComponent;
using test::objects;
using test::organizes;

// Views the wrapper as the C type without copying, which relies on both having the same layout.
// The result refers into the argument, so it must not outlive the NodeId passed in.
UA_NodeId const& raw(NodeId const& id) { return *reinterpret_cast<UA_NodeId const*>(&id); }

// The port must be declared before the server. Members are initialised in order, and
// loopbackConfig fills the port in through its reference; a later declaration would set it back to
// 0 and clients would have nothing to connect to.
struct Fixture {
    std::uint16_t port = 0;
    Server server{test::loopbackConfig(port)};
};

// All nodes are added before the serving thread starts. A client then reads class and name of each
// from a table, followed by the attributes that belong to a single class, and last writes a value
// that the server reads back itself.
TEST(ServerFromClient, NodesOfEveryClassReadBack) {
    Fixture f;
    Server& server = f.server;
    // The ids and names below are built with kNs, so the test stops here if the server hands out
    // another index.
    ASSERT_EQ(server.addNamespace("urn:xq:test:server"), kNs);

    // The bindings take the helper's results by position, so a swapped pair shows up below as a
    // wrong node class or name. The null id passed last leaves the choice of one id to the stack.
    auto const [variableId, objectId, objectTypeId, variableTypeId, viewId, referenceTypeId, dataTypeId] =
        test::addNodesOfEveryClass(server, kNs, 100, NodeId());
    EXPECT_FALSE(objectId.isNull());  // the stack chose it

    // Locals are destroyed in reverse order, so the client goes away first, while the serving
    // thread object still exists. Keep this order when adding to the test.
    test::ServingThread serving(server);
    test::RawClient client(f.port);

    struct Expected {
        NodeId id;
        UA_NodeClass nodeClass;
        char const* displayName;
    };
    for (Expected const& e :
         {Expected{variableId, UA_NODECLASS_VARIABLE, "Level"}, Expected{objectId, UA_NODECLASS_OBJECT, "Tank"},
          Expected{objectTypeId, UA_NODECLASS_OBJECTTYPE, "TankType"},
          Expected{variableTypeId, UA_NODECLASS_VARIABLETYPE, "LevelType"},
          Expected{viewId, UA_NODECLASS_VIEW, "Overview"},
          Expected{referenceTypeId, UA_NODECLASS_REFERENCETYPE, "Feeds"},
          Expected{dataTypeId, UA_NODECLASS_DATATYPE, "Recipe"}}) {
        SCOPED_TRACE(e.displayName);
        UA_StatusCode status = 0;
        // The status is asserted before the data pointer is followed, because the dereference
        // below needs a value of the expected type.
        UA_Variant nodeClass = client.read(raw(e.id), UA_ATTRIBUTEID_NODECLASS, status);
        ASSERT_EQ(status, UA_STATUSCODE_GOOD);
        // OPC UA encodes enumerations as Int32, hence the cast to that type and not to
        // UA_NodeClass.
        EXPECT_EQ(*static_cast<std::int32_t*>(nodeClass.data), e.nodeClass);
        UA_Variant_clear(&nodeClass);
        UA_Variant name = client.read(raw(e.id), UA_ATTRIBUTEID_DISPLAYNAME, status);
        ASSERT_EQ(status, UA_STATUSCODE_GOOD);
        auto const* text = static_cast<UA_LocalizedText*>(name.data);
        // A UA_String has a length and no terminating zero, so the text is built from both parts.
        // It must be copied or compared before the variant is cleared, since that frees the
        // characters.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(text->text.data), text->text.length), e.displayName);
        EXPECT_EQ(text->locale.length, 0u);
        UA_Variant_clear(&name);
    }

    UA_StatusCode status = 0;
    UA_Variant value = client.read(raw(variableId), UA_ATTRIBUTEID_VALUE, status);
    ASSERT_EQ(status, UA_STATUSCODE_GOOD);
    // 42 is the value before any client write; the end of the test replaces it with 7 and so
    // proves that the write arrived.
    EXPECT_EQ(*static_cast<std::int32_t*>(value.data), 42);
    UA_Variant_clear(&value);
    UA_Variant dataType = client.read(raw(variableId), UA_ATTRIBUTEID_DATATYPE, status);
    EXPECT_TRUE(UA_NodeId_equal(static_cast<UA_NodeId*>(dataType.data), &UA_TYPES[UA_TYPES_INT32].typeId));
    UA_Variant_clear(&dataType);
    UA_Variant inverse = client.read(raw(referenceTypeId), UA_ATTRIBUTEID_INVERSENAME, status);
    // Five bytes are taken because "FedBy" has five characters and the C string carries no
    // terminator.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(static_cast<UA_LocalizedText*>(inverse.data)->text.data), 5),
              "FedBy");
    UA_Variant_clear(&inverse);
    UA_Variant abstract = client.read(raw(variableTypeId), UA_ATTRIBUTEID_ISABSTRACT, status);
    EXPECT_TRUE(*static_cast<UA_Boolean*>(abstract.data));
    UA_Variant_clear(&abstract);

    // A client write lands in the server's own read.
    UA_Variant written;
    std::int32_t const seven = 7;
    // The variant gets its own heap copy of the number, which is why it is cleared after the
    // write.
    UA_Variant_setScalarCopy(&written, &seven, &UA_TYPES[UA_TYPES_INT32]);
    EXPECT_EQ(client.writeValue(raw(variableId), written), UA_STATUSCODE_GOOD);
    UA_Variant_clear(&written);
    EXPECT_EQ(*server.readValue(variableId).scalarData<std::int32_t>(), 7);
}

// The variable is first added as an ordinary one and then switched to a callback that counts its
// calls, so the value a client sees tells how often the source was asked.
TEST(ServerFromClient, DataSourceVariableIsReadOnly) {
    Fixture f;
    Server& server = f.server;
    server.addNamespace("urn:xq:test:server");
    NodeId const id = server.addVariable(objects(), organizes(), QualifiedName(kNs, "Counter"), VariableAttributes(),
                                         NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, 200));
    // The callback is a plain C function pointer, so the lambda cannot capture and the counter has
    // to be static. It is set to 0 explicitly because a static keeps its value if the test is
    // repeated in one process.
    static std::atomic<std::int32_t> reads{0};
    reads = 0;
    // The braces leave the write pointer null, so this source offers no way to accept a value.
    UA_DataSource source{};
    source.read = [](UA_Server*, UA_NodeId const*, void*, UA_NodeId const*, void*, UA_Boolean, UA_NumericRange const*,
                     UA_DataValue* out) -> UA_StatusCode {
        std::int32_t const n = ++reads;
        // The value is copied because n ends with this call, while the stack uses the result
        // afterwards.
        UA_Variant_setScalarCopy(&out->value, &n, &UA_TYPES[UA_TYPES_INT32]);
        out->hasValue = true;
        return UA_STATUSCODE_GOOD;
    };
    ASSERT_EQ(UA_Server_setVariableNode_dataSource(server.nativeHandle(), raw(id), source), UA_STATUSCODE_GOOD);

    test::ServingThread serving(server);
    test::RawClient client(f.port);
    // The first read must give 1 and the second 2. A cached value would repeat 1, and an extra
    // call to the source would skip a number.
    for (std::int32_t expected : {1, 2}) {
        UA_StatusCode status = 0;
        UA_Variant value = client.read(raw(id), UA_ATTRIBUTEID_VALUE, status);
        ASSERT_EQ(status, UA_STATUSCODE_GOOD);
        EXPECT_EQ(*static_cast<std::int32_t*>(value.data), expected);
        UA_Variant_clear(&value);
    }
    UA_Variant written;
    std::int32_t const value = 9;
    UA_Variant_setScalarCopy(&written, &value, &UA_TYPES[UA_TYPES_INT32]);
    // Any bad status will do here; the test does not fix which one refuses the write.
    EXPECT_TRUE(StatusCode(client.writeValue(raw(id), written)).isBad());
    UA_Variant_clear(&written);
}

// --- Methods ---------------------------------------------------------------------------------

Argument argument(char const* name, UA_UInt32 typeIndex) {
    Argument a;
    a.name = String(name);
    // The cast goes the other way from raw: the C id in the static type table is viewed as a
    // NodeId and then copied into the argument.
    a.dataType = NodeId(reinterpret_cast<NodeId const&>(UA_TYPES[typeIndex].typeId));
    // A value rank of -1 means a scalar in OPC UA.
    a.valueRank = -1;
    return a;
}

// Outputs that are not doubles are left out, so a wrong type shows up as a shorter vector when a
// test compares it.
struct CallOutcome {
    UA_StatusCode status = 0;
    std::vector<double> outputs;
};

// Blocks until the server answers or the client gives up, so a test that defers its answer must
// give it from another thread.
CallOutcome callFromClient(test::RawClient const& client, NodeId const& object, NodeId const& method,
                           std::vector<double> const& inputs) {
    // The variants only borrow the numbers in inputs, so they are not cleared; clearing them would
    // free memory owned by the vector. The const_cast serves the C signature.
    std::vector<UA_Variant> variants(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        UA_Variant_setScalar(&variants[i], const_cast<double*>(&inputs[i]), &UA_TYPES[UA_TYPES_DOUBLE]);
    std::size_t outputSize = 0;
    // Size and pointer start at zero and null, so a call that yields no outputs skips the loop and
    // leaves nothing to free. Otherwise the array belongs to the caller and is deleted together
    // with its variants.
    UA_Variant* outputs = nullptr;
    CallOutcome outcome;
    outcome.status =
        UA_Client_call(client.get(), raw(object), raw(method), variants.size(), variants.data(), &outputSize, &outputs);
    for (std::size_t i = 0; i < outputSize; ++i) {
        if (outputs[i].type == &UA_TYPES[UA_TYPES_DOUBLE])
            outcome.outputs.push_back(*static_cast<double*>(outputs[i].data));
    }
    UA_Array_delete(outputs, outputSize, &UA_TYPES[UA_TYPES_VARIANT]);
    return outcome;
}

// Each number becomes its own scalar variant: doubles({3, 4}) is two arguments, not one array
// argument.
array<Variant> doubles(std::initializer_list<double> values) {
    array<Variant> out(values.size());
    std::size_t i = 0;
    for (double v : values) out[i++] = Variant(v);
    return out;
}

// Each method added here has the same signature, two doubles in and two out. The tests lean on it:
// one input is refused by the server, and three outputs are refused when answering.
struct MethodFixture : Fixture {
    std::vector<Argument> inputs{argument("a", UA_TYPES_DOUBLE), argument("b", UA_TYPES_DOUBLE)};
    std::vector<Argument> outputs{argument("sum", UA_TYPES_DOUBLE), argument("product", UA_TYPES_DOUBLE)};

    // The id is requested, so id 300 gives the node name M300. Both use kNs, so the tests add the
    // namespace before calling this.
    NodeId add(std::uint32_t id, Server::MethodCallback callback) {
        return server.addMethod(objects(), hasComponent(), QualifiedName(kNs, "M" + std::to_string(id)),
                                MethodAttributes(), std::move(callback), inputs, outputs,
                                Server::MethodOptions{.requestedNodeId = NodeId(kNs, id)});
    }
};

TEST(ServerMethods, AnsweredAtOnceFromAClientAndLocally) {
    MethodFixture f;
    f.server.addNamespace("urn:xq:test:server");
    // Atomic because the callback runs in the test thread for the local call and in the serving
    // thread for the client's.
    std::atomic<Server*> seenServer{nullptr};
    NodeId const method = f.add(300, [&](Server& server, Server::MethodCall call, std::span<Variant const> in) {
        seenServer = &server;
        double const a = *in[0].scalarData<double>();
        double const b = *in[1].scalarData<double>();
        // The first answer is accepted and later ones are refused without changing it. For inputs
        // 3 and 4 the client therefore gets 7 and 12, not two zeros.
        EXPECT_TRUE(call.complete(doubles({a + b, a * b})));
        EXPECT_FALSE(call.complete(doubles({0, 0})));  // answered already
    });
    std::vector<Variant> const local{Variant(2.0), Variant(5.0)};
    CallResult const direct = f.server.call(objects(), method, local);
    EXPECT_EQ(direct.statusCode, UA_STATUSCODE_GOOD);
    // The size is asserted first because the next check indexes the second output, 2 * 5 = 10.
    ASSERT_EQ(direct.outputArguments.size, 2u);
    EXPECT_EQ(*direct.outputArguments[1].scalarData<double>(), 10.0);

    // The server moves before it serves: callbacks answer through the new object.
    Server moved(std::move(f.server));
    // The port is a separate member of the fixture, so it can still be used after the server has
    // been moved out.
    test::ServingThread serving(moved);
    test::RawClient client(f.port);
    CallOutcome const outcome = callFromClient(client, objects(), method, {3, 4});
    EXPECT_EQ(outcome.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(outcome.outputs, (std::vector<double>{7, 12}));
    // The callback was registered through f.server, yet the reference it receives must be the
    // object that holds the server now.
    EXPECT_EQ(seenServer.load(), &moved);
    EXPECT_TRUE(StatusCode(callFromClient(client, objects(), method, {3}).status).isBad());  // argument count
}

// The callback parks its call handle and returns. A second thread waits for the handle, tries a
// wrong answer, then a right one, then a repeated one, while the client stays blocked in its call.
TEST(ServerMethods, DeferredAnswerArrivesLaterFromAnotherThread) {
    MethodFixture f;
    f.server.addNamespace("urn:xq:test:server");
    // Guards kept, which the serving thread fills and the answering thread and the test read.
    std::mutex mutex;
    std::optional<Server::MethodCall> kept;
    NodeId const method = f.add(301, [&](Server&, Server::MethodCall call, std::span<Variant const>) {
        std::lock_guard guard(mutex);
        // Moving the handle out keeps the call open after the callback returns; a handle that
        // merely went out of scope would end it with an error.
        kept = std::move(call);
    });
    std::atomic<bool> firstAnswer{false};
    // This flag starts true and the other two false, the opposite of what is expected, so a step
    // that is not reached fails the test.
    std::atomic<bool> secondAnswer{true};
    std::atomic<bool> tooMany{false};
    std::thread answering([&] {
        test::waitFor([&] {
            std::lock_guard guard(mutex);
            return kept.has_value();
        });
        // The lock is not held during the sleep. The pause gives the elapsed time checked below
        // its lower bound of 200 ms.
        std::this_thread::sleep_for(200ms);
        std::lock_guard guard(mutex);
        try {
            // Three outputs for a method that declares two throw, and the call stays open: the
            // correct answer that follows must still be accepted.
            kept->complete(doubles({1, 2, 3}));
        } catch (std::invalid_argument const&) {
            tooMany = true;
        }
        firstAnswer = kept->complete(doubles({1.5, 2.5}));
        secondAnswer = kept->complete(doubles({0, 0}));
    });
    test::ServingThread serving(f.server);
    test::RawClient client(f.port);
    auto const start = std::chrono::steady_clock::now();
    CallOutcome const outcome = callFromClient(client, objects(), method, {1, 1});
    // Joining first makes sure that all flags are final before they are checked.
    answering.join();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(outcome.status, UA_STATUSCODE_GOOD);
    EXPECT_EQ(outcome.outputs, (std::vector<double>{1.5, 2.5}));
    EXPECT_TRUE(tooMany.load());
    EXPECT_TRUE(firstAnswer.load());
    EXPECT_FALSE(secondAnswer.load());
    std::lock_guard guard(mutex);
    EXPECT_FALSE(kept->pending());
}

TEST(ServerMethods, AbandonedAndFailingCallsAnswerBadInternalError) {
    MethodFixture f;
    f.server.addNamespace("urn:xq:test:server");
    // The handle is a by-value parameter, so it is destroyed unanswered when the callback returns.
    NodeId const silent = f.add(302, [](Server&, Server::MethodCall, std::span<Variant const>) {});
    NodeId const throwing = f.add(
        303, [](Server&, Server::MethodCall, std::span<Variant const>) { throw std::runtime_error("valve stuck"); });
    std::mutex mutex;
    std::optional<Server::MethodCall> kept;
    NodeId const dropped = f.add(304, [&](Server&, Server::MethodCall call, std::span<Variant const>) {
        std::lock_guard guard(mutex);
        kept = std::move(call);
    });
    // A method can be added without a callback; calling it gives BADNOTFOUND, unlike the three
    // cases above.
    NodeId const empty = f.add(305, {});
    // Frees the kept handle only once the call has arrived, so the client is already waiting and
    // gets its answer from the handle's destruction.
    std::thread dropping([&] {
        test::waitFor([&] {
            std::lock_guard guard(mutex);
            return kept.has_value();
        });
        std::lock_guard guard(mutex);
        kept.reset();  // the last handle goes away unanswered
    });
    test::ServingThread serving(f.server);
    test::RawClient client(f.port);
    EXPECT_EQ(callFromClient(client, objects(), silent, {1, 2}).status, UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(callFromClient(client, objects(), throwing, {1, 2}).status, UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(callFromClient(client, objects(), dropped, {1, 2}).status, UA_STATUSCODE_BADINTERNALERROR);
    dropping.join();
    EXPECT_EQ(callFromClient(client, objects(), empty, {1, 2}).status, UA_STATUSCODE_BADNOTFOUND);
}

TEST(ServerMethods, LocalCallCannotBeDeferredAndPendingCallsEndWithTheServer) {
    MethodFixture f;
    f.server.addNamespace("urn:xq:test:server");
    std::optional<Server::MethodCall> kept;
    NodeId const method =
        f.add(306, [&](Server&, Server::MethodCall call, std::span<Variant const>) { kept = std::move(call); });
    std::vector<Variant> const in{Variant(1.0), Variant(2.0)};
    // A local call has to return its result at once, so a callback that keeps the handle cannot be
    // waited for. The caller gets BADNOTSUPPORTED and the kept handle reads cancelled.
    EXPECT_EQ(f.server.call(objects(), method, in).statusCode, UA_STATUSCODE_BADNOTSUPPORTED);
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->cancelled());
    EXPECT_FALSE(kept->complete(doubles({1, 2})));

    // A client call left pending when the server goes away reads cancelled.
    kept.reset();
    // The optional lets the test destroy the server at a chosen point while the handle lives on.
    std::optional<Server> server(std::move(f.server));
    {
        test::ServingThread serving(*server);
        // The call is not answered, so the client's timeout is cut to one second to let this
        // thread end. Its outcome does not matter and is dropped.
        std::thread caller([&] {
            test::RawClient client(f.port);
            UA_Client_getConfig(client.get())->timeout = 1000;
            (void)callFromClient(client, objects(), method, {1, 2});
        });
        EXPECT_TRUE(test::waitFor([&] { return kept.has_value(); }));
        caller.join();
    }
    // The client giving up does not end the call on the server; destroying the server does.
    EXPECT_TRUE(kept->pending());
    server.reset();
    EXPECT_TRUE(kept->cancelled());
    EXPECT_FALSE(kept->complete(doubles({1, 2})));
}

TEST(ServerMethods, DeferredCallPastTheTimeoutReadsCancelled) {
    MethodFixture f;
    f.server.addNamespace("urn:xq:test:server");
    // The limit is 300 ms and is set before serving starts.
    f.server.config().asyncOperationLimits({.asyncOperationTimeout = 300, .maxAsyncOperationQueueSize = 0});
    std::mutex mutex;
    std::optional<Server::MethodCall> kept;
    NodeId const method = f.add(308, [&](Server&, Server::MethodCall call, std::span<Variant const>) {
        std::lock_guard guard(mutex);
        kept = std::move(call);
    });
    test::ServingThread serving(f.server);
    test::RawClient client(f.port);
    EXPECT_EQ(callFromClient(client, objects(), method, {1, 2}).status, UA_STATUSCODE_BADTIMEOUT);
    // The handle may read cancelled slightly later than the client gets its status, so the state
    // is polled, with the lock taken anew for each look.
    EXPECT_TRUE(test::waitFor([&] {
        std::lock_guard guard(mutex);
        return kept.has_value() && kept->cancelled();
    }));
    std::lock_guard guard(mutex);
    EXPECT_FALSE(kept->complete(doubles({1, 2})));
}

TEST(ServerMethods, ManagedCallbacksAndBatches) {
    MethodFixture f;
    Server& server = f.server;
    server.addNamespace("urn:xq:test:server");
    // Answers at once with a status and no outputs; the batch and the asynchronous call below both
    // expect this code.
    NodeId const method = f.add(307, [](Server&, Server::MethodCall call, std::span<Variant const>) {
        call.fail(UA_STATUSCODE_BADOUTOFRANGE);
    });
    EXPECT_TRUE(static_cast<bool>(server.methodNodeCallback(method)));
    // A method of namespace 0 has the stack's own callback.
    EXPECT_THROW((void)server.methodNodeCallback(NodeId(NodeId::Namespace0::Server_GetMonitoredItems)),
                 std::runtime_error);
    server.setMethodNodeCallback(
        NodeId(NodeId::Namespace0::Server_GetMonitoredItems),
        [](Server&, Server::MethodCall call, std::span<Variant const>) { call.complete({}, UA_STATUSCODE_GOOD); });
    EXPECT_TRUE(static_cast<bool>(server.methodNodeCallback(NodeId(NodeId::Namespace0::Server_GetMonitoredItems))));

    CallMethodRequest request;
    request.objectId = objects();
    request.methodId = method;
    request.inputArguments = doubles({1, 2});
    // Two copies of one request: checking the second result shows that the batch goes past its
    // first entry.
    std::vector<CallMethodRequest> const batch{request, request};
    std::vector<CallResult> const results = server.call(batch);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].statusCode, UA_STATUSCODE_BADOUTOFRANGE);
    // No serving thread runs in this test, so get() has to return without one.
    Result<CallResult> async = server.callAsync(request, 0).get();
    EXPECT_EQ(async.value().statusCode, UA_STATUSCODE_BADOUTOFRANGE);
    try {
        (void)server.call(std::span<CallMethodRequest const>());
        // Reached only if the empty batch did not throw.
        ADD_FAILURE();
    } catch (StatusCodeException const& e) {
        EXPECT_EQ(e.code(), UA_STATUSCODE_BADNOTHINGTODO);
        EXPECT_EQ(e.message(), "Method call service failed");
    }
}

}  // namespace
}  // namespace xq
