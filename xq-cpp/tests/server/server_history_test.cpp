// History on the server: the stack's in-memory database answering a client's HistoryReadRaw,
// databases and backends written in C++ (their defaults and their exceptions), registration
// and the ownership of databases and backends.

#include "server_test_support.hpp"

#include <xq/server/history_database.hpp>
#include <xq/types/status_code_exception.hpp>

#include <open62541/types_generated_handling.h>

#include <gtest/gtest.h>

#include <vector>

namespace xq {
namespace {

// Exercises history storage at two levels. Some tests run a server with a history database and
// read it through a real client; others take the native C record of a custom database or backend
// and call its function pointers directly, where null arguments suffice. In the server tests the
// database is put into the configuration first, then the server is built from it, and nodes are
// added and registered last.
constexpr std::uint16_t kNs = 1;

using test::objects;

// The variable starts at 0 and carries the history-read bit besides read and write, as the clients
// below ask for its history. Ids must differ within one server, and the node still has to be
// registered before the in-memory database records it.
NodeId addHistorizedVariable(Server& server, std::uint32_t id) {
    VariableAttributes attributes;
    attributes.value = Variant(std::int32_t{0});
    attributes.historizing = true;
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE | UA_ACCESSLEVELMASK_HISTORYREAD;
    return server.addVariable(objects(), NodeId(NodeId::Namespace0::Organizes), QualifiedName(kNs, "Level"), attributes,
                              NodeId(NodeId::Namespace0::BaseDataVariableType), NodeId(kNs, id));
}

// Receives the data of a raw history read; context is the vector that the caller passed along.
// Returning true lets the read go on if more data follows, false stops it. Values that are not
// scalar Int32 are skipped, so a test sees them as missing.
UA_Boolean collectValues(UA_Client*, UA_NodeId const*, UA_Boolean, UA_ExtensionObject const* data, void* context) {
    auto& values = *static_cast<std::vector<std::int32_t>*>(context);
    // The null test must come first, as the type is read through the same pointer.
    if (data == nullptr || data->content.decoded.type != &UA_TYPES[UA_TYPES_HISTORYDATA]) return false;
    auto const* history = static_cast<UA_HistoryData const*>(data->content.decoded.data);
    for (std::size_t i = 0; i < history->dataValuesSize; ++i) {
        UA_Variant const& value = history->dataValues[i].value;
        if (UA_Variant_hasScalarType(&value, &UA_TYPES[UA_TYPES_INT32])) {
            values.push_back(*static_cast<std::int32_t const*>(value.data));
        }
    }
    return true;
}

TEST(ServerHistory, MemoryDatabaseAnswersHistoryReadRawFromAClient) {
    std::uint16_t port = 0;
    ServerConfig config = test::loopbackConfig(port);
    config.setHistoryDatabase(HistoryDatabase::memory(4, 16));
    Server server(std::move(config));
    NodeId const level = addHistorizedVariable(server, 500);
    // With this strategy a value is stored when it is written, so the registration has to precede
    // the writes below.
    server.registerHistorizingNode(
        level, {.maxHistoryDataResponseSize = 100, .historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_VALUESET});
    // The in-memory store orders by source timestamp and answers only for stored timestamps.
    std::int64_t tick = UA_DateTime_now() - UA_DATETIME_SEC * 10;
    for (std::int32_t value : {7, 8, 9}) {
        DataValue sample;
        sample.value = Variant(value);
        sample.hasValue = true;
        // The clock value is advanced before use: starting ten seconds back, the samples lie nine,
        // eight and seven seconds in the past, in rising order.
        sample.sourceTimestamp = DateTime(tick += UA_DATETIME_SEC);
        // The two flags mark which fields of the sample are present; without them the value or its
        // timestamp would count as absent.
        sample.hasSourceTimestamp = true;
        server.writeDataValue(level, sample);
    }

    test::ServingThread serving(server);
    test::RawClient client(port);
    std::vector<std::int32_t> values;
    UA_NodeId const& node = *reinterpret_cast<UA_NodeId const*>(&level);
    // The range runs from 1970 to a minute ahead and so covers all samples. The 0 sets no limit on
    // the number of values.
    UA_StatusCode const status = UA_Client_HistoryRead_raw(
        client.get(), &node, &collectValues, UA_DateTime_fromUnixTime(0), UA_DateTime_now() + UA_DATETIME_SEC * 60,
        UA_STRING_NULL, false, 0, UA_TIMESTAMPSTORETURN_SOURCE, &values);
    ASSERT_EQ(status, UA_STATUSCODE_GOOD) << UA_StatusCode_name(status);
    // The initial 0 is not expected, because it was set before the node was registered.
    EXPECT_EQ(values, (std::vector<std::int32_t>{7, 8, 9}));
}

TEST(ServerHistory, PollingRegistrationRecordsValuesWithoutWriteHooks) {
    std::uint16_t port = 0;
    ServerConfig config = test::loopbackConfig(port);
    config.setHistoryDatabase(HistoryDatabase::memory(4, 64));
    Server server(std::move(config));
    NodeId const level = addHistorizedVariable(server, 503);
    // Here the server looks at the variable itself every 10 ms instead of reacting to writes.
    server.registerHistorizingNode(level, {.maxHistoryDataResponseSize = 100,
                                           .historizingUpdateStrategy = UA_HISTORIZINGUPDATESTRATEGY_POLL,
                                           .pollingInterval = 10});
    // The polling runs on the server's own loop, so serving has to start before the values are
    // written.
    test::ServingThread serving(server);
    for (std::int32_t value : {21, 22}) {
        DataValue sample;
        sample.value = Variant(value);
        sample.hasValue = true;
        sample.sourceTimestamp = DateTime::now();
        sample.hasSourceTimestamp = true;
        server.writeDataValue(level, sample);
        // Each value stands for 150 ms, about fifteen polling intervals, so 21 is seen before 22
        // replaces it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    test::RawClient client(port);
    std::vector<std::int32_t> values;
    UA_NodeId const& node = *reinterpret_cast<UA_NodeId const*>(&level);
    ASSERT_EQ(UA_Client_HistoryRead_raw(client.get(), &node, &collectValues, UA_DateTime_fromUnixTime(0),
                                        UA_DateTime_now() + UA_DATETIME_SEC * 60, UA_STRING_NULL, false, 0,
                                        UA_TIMESTAMPSTORETURN_SOURCE, &values),
              UA_STATUSCODE_GOOD);
    // The poller stores each distinct value once, whatever the initial value did.
    ASSERT_GE(values.size(), 2u);
    // Only the last two values count, as the poller may or may not have caught the initial 0: both
    // {0, 21, 22} and {21, 22} pass. The size check above keeps end() - 2 within the vector.
    EXPECT_EQ(std::vector<std::int32_t>(values.end() - 2, values.end()), (std::vector<std::int32_t>{21, 22}));
}

// Reads two nodes through a client's HistoryRead service and returns their statuses.
std::vector<UA_StatusCode> historyReadStatuses(std::uint16_t port, NodeId const& first, NodeId const& second) {
    test::RawClient client(port);
    UA_ReadRawModifiedDetails details;
    UA_ReadRawModifiedDetails_init(&details);
    details.startTime = UA_DateTime_fromUnixTime(0);
    details.endTime = UA_DateTime_now();
    UA_HistoryReadValueId nodes[2];
    UA_HistoryReadValueId_init(&nodes[0]);
    UA_HistoryReadValueId_init(&nodes[1]);
    // These are shallow copies that share any memory with the caller's ids, so neither the nodes
    // nor the request are cleared here.
    nodes[0].nodeId = *reinterpret_cast<UA_NodeId const*>(&first);
    nodes[1].nodeId = *reinterpret_cast<UA_NodeId const*>(&second);
    UA_HistoryReadRequest request;
    UA_HistoryReadRequest_init(&request);
    // The details live on the stack, so they are attached without handing over ownership.
    UA_ExtensionObject_setValueNoDelete(&request.historyReadDetails, &details,
                                        &UA_TYPES[UA_TYPES_READRAWMODIFIEDDETAILS]);
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_BOTH;
    request.nodesToRead = nodes;
    request.nodesToReadSize = 2;
    UA_HistoryReadResponse response = UA_Client_Service_historyRead(client.get(), request);
    std::vector<UA_StatusCode> statuses;
    // A failure of the whole service puts its own code in front, so it cannot be mistaken for the
    // two node results that the test compares with.
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        statuses.push_back(response.responseHeader.serviceResult);
    }
    for (std::size_t i = 0; i < response.resultsSize; ++i) statuses.push_back(response.results[i].statusCode);
    // The response owns its results, so it is cleared after the codes have been copied out.
    UA_HistoryReadResponse_clear(&response);
    return statuses;
}

// Fails each raw read with a C++ exception, which must reach the client as a status code instead
// of unwinding through the C stack.
class ThrowingDatabase : public HistoryDatabaseBase {
public:
    void readRaw(NodeId const&, void*, RequestHeader const&, ReadRawModifiedDetails const&, TimestampsToReturn, bool,
                 std::span<HistoryReadValueId const>, HistoryReadResponse&, HistoryData* const*) override {
        throw std::runtime_error("storage offline");
    }
};

TEST(ServerHistory, CustomDatabaseDefaultsAndExceptionsReachEveryNode) {
    struct Case {
        char const* name;
        // A factory and not an object, because the database is handed over to the configuration
        // and each case needs a fresh one.
        std::function<std::unique_ptr<HistoryDatabaseBase>()> make;
        UA_StatusCode expected;
    };
    Case const cases[] = {
        {"overrides nothing", [] { return std::make_unique<HistoryDatabaseBase>(); },
         UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED},
        {"throws", [] { return std::make_unique<ThrowingDatabase>(); }, UA_STATUSCODE_BADINTERNALERROR},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint16_t port = 0;
        ServerConfig config = test::loopbackConfig(port);
        config.setHistoryDatabase(HistoryDatabase::fromCustom(c.make()));
        Server server(std::move(config));
        NodeId const first = addHistorizedVariable(server, 501);
        NodeId const second(kNs, 777);  // no such node: the database still answers for it
        test::ServingThread serving(server);
        // Both nodes must carry the same code, so the failure is reported for each node and not
        // just for the first.
        EXPECT_EQ(historyReadStatuses(port, first, second), (std::vector<UA_StatusCode>{c.expected, c.expected}));
    }
}

// The update entries are called straight through the C record, with no server behind them. The
// same database is then moved into a configuration to show that a node cannot be registered with
// it.
TEST(ServerHistory, CustomDatabaseUpdatesAnswerUnsupportedAndCannotRegisterNodes) {
    HistoryDatabase database = HistoryDatabase::fromCustom(std::make_unique<HistoryDatabaseBase>());
    // A reference into database, so it is used up before the move below.
    UA_HistoryDatabase& record = database.nativeHandle();
    UA_HistoryUpdateResult result;
    UA_HistoryUpdateResult_init(&result);
    record.updateData(nullptr, record.context, nullptr, nullptr, nullptr, nullptr, &result);
    EXPECT_EQ(result.statusCode, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);
    // Set back to good so that the second check cannot pass on the code left by the first call.
    result.statusCode = UA_STATUSCODE_GOOD;
    record.deleteRawModified(nullptr, record.context, nullptr, nullptr, nullptr, nullptr, &result);
    EXPECT_EQ(result.statusCode, UA_STATUSCODE_BADHISTORYOPERATIONUNSUPPORTED);

    ServerConfig config(test::freePort());
    config.setHistoryDatabase(std::move(database));
    Server server(std::move(config));
    NodeId const level = addHistorizedVariable(server, 502);
    try {
        server.registerHistorizingNode(level, {});
        // Reached only if the registration did not throw; the catch below takes
        // StatusCodeException and nothing else.
        FAIL() << "registration without a gathering must fail";
    } catch (StatusCodeException const& error) {
        EXPECT_EQ(error.code(), UA_STATUSCODE_BADNOTSUPPORTED);
        EXPECT_EQ(error.message(), "registerHistorizingNode failed");
    }
}

// Calls each entry of a backend that overrides nothing. Entries that return a status must say
// BADNOTSUPPORTED, while those that return an index, a pointer or a flag have no room for a status
// and answer 0, null or false.
TEST(ServerHistory, CustomBackendDefaultsAnswerNotSupported) {
    HistoryDataBackend backend = HistoryDataBackend::fromCustom(std::make_unique<HistoryDataBackendBase>());
    UA_HistoryDataBackend& r = backend.nativeHandle();
    // The context is passed back in each call that takes one, as a C callback has no other way to
    // its C++ object.
    void* const c = r.context;
    UA_NumericRange range{0, nullptr};
    EXPECT_EQ(r.insertDataValue(nullptr, c, nullptr, nullptr, nullptr, nullptr), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(r.replaceDataValue(nullptr, c, nullptr, nullptr, nullptr, nullptr), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(r.updateDataValue(nullptr, c, nullptr, nullptr, nullptr, nullptr), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(r.removeDataValue(nullptr, c, nullptr, nullptr, nullptr, 0, 1), UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(r.serverSetHistoryData(nullptr, c, nullptr, nullptr, nullptr, true, nullptr),
              UA_STATUSCODE_BADNOTSUPPORTED);
    std::size_t provided = 0;
    EXPECT_EQ(r.copyDataValues(nullptr, c, nullptr, nullptr, nullptr, 0, 1, false, 1, range, false, nullptr, nullptr,
                               &provided, nullptr),
              UA_STATUSCODE_BADNOTSUPPORTED);
    // This entry takes the backend record itself instead of a context. With the record it gives
    // the default answer; with null, as in the next call, there is no object to ask and the answer
    // is BADINTERNALERROR.
    EXPECT_EQ(r.getHistoryData(nullptr, nullptr, nullptr, &r, 0, 1, nullptr, 1, 1, false, UA_TIMESTAMPSTORETURN_BOTH,
                               range, false, nullptr, nullptr, nullptr),
              UA_STATUSCODE_BADNOTSUPPORTED);
    EXPECT_EQ(r.getHistoryData(nullptr, nullptr, nullptr, nullptr, 0, 1, nullptr, 1, 1, false,
                               UA_TIMESTAMPSTORETURN_BOTH, range, false, nullptr, nullptr, nullptr),
              UA_STATUSCODE_BADINTERNALERROR);
    EXPECT_EQ(r.getEnd(nullptr, c, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(r.firstIndex(nullptr, c, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(r.lastIndex(nullptr, c, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(r.getDateTimeMatch(nullptr, c, nullptr, nullptr, nullptr, 0, MATCH_EQUAL), 0u);
    EXPECT_EQ(r.getDataValue(nullptr, c, nullptr, nullptr, nullptr, 0), nullptr);
    EXPECT_FALSE(r.boundSupported(nullptr, c, nullptr, nullptr, nullptr));
}

// Counts its own destruction, so the tests see that a backend is freed exactly once.
class CountedBackend : public HistoryDataBackendBase {
public:
    // Keeps a reference to the counter, so the counter must outlive the backend; the test declares
    // it outside the block that owns the database.
    explicit CountedBackend(int& destroyed) : destroyed_(destroyed) {}
    ~CountedBackend() override { ++destroyed_; }
    // Throws so that the test can see what a failing size query returns through the C record.
    std::uint64_t getEnd(NodeId const&, void*, NodeId const&) override { throw std::runtime_error("broken index"); }

private:
    int& destroyed_;
};

// Follows one backend through a move assignment and a piecewise release, with the counter telling
// at each stage whether it is still alive.
TEST(ServerHistory, MovedDatabaseStaysUsableAndFreesItsBackendOnce) {
    int destroyed = 0;
    {
        HistoryDatabase target;
        {
            HistoryDatabase source = HistoryDatabase::fromBackend(
                HistoryDataBackend::fromCustom(std::make_unique<CountedBackend>(destroyed)), 4);
            // The source is destroyed at the end of this inner block, right after the move. The
            // counter must still be 0 then, or the target would be left with a freed backend.
            target = std::move(source);
        }
        EXPECT_EQ(destroyed, 0);
        ASSERT_TRUE(target.runtime());
        // Refers into the runtime that target holds, so it is used before that runtime is
        // released.
        UA_HistoryDataBackend& backend = target.runtime()->backend;
        // A throwing size query answers 0 instead of unwinding into the stack.
        EXPECT_EQ(backend.getEnd(nullptr, backend.context, nullptr, nullptr, nullptr), 0u);

        // release leaves the runtime; releaseRuntime the record.
        UA_HistoryDatabase record = target.release();
        EXPECT_NE(record.readRaw, nullptr);
        EXPECT_TRUE(target.runtime());
        // From here the local pointer keeps the backend alive instead of target. It has to last
        // until the record has been cleared, and it lets go at the end of the block, where the
        // counter goes from 0 to 1.
        std::shared_ptr<HistoryDatabaseRuntime> runtime = target.releaseRuntime();
        EXPECT_FALSE(target.runtime());
        record.clear(&record);  // the gathering goes before the backend
        EXPECT_EQ(destroyed, 0);
    }
    // A value of 0 would mean a leak and 2 a double free.
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
}  // namespace xq
