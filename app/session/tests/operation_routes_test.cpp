/*
 * Checks the table that assigns each operation kind to a service, first as data and then through a
 * running session. The first test proves that the table covers the kinds exactly once, and the
 * second compares chosen kinds with the service expected for them. The last sends one request per
 * kind through the session harness and accepts any answer except silence or BadServiceUnsupported.
 * A new operation kind therefore needs both a row in the route table and a request in the list
 * here, at the position of its kind.
 */
#include "session/operation_routes.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "free_port.hpp"
#include "requests/operation_request.hpp"
#include "session/tests/session_harness.hpp"

namespace xq::torvan {
namespace {

// The checks add up to full coverage: the kinds are distinct, each lies from 0 to
// operationKindCount - 1, and there are operationKindCount of them, so none can be missing. The
// routes must also never decrease from row to row, which keeps the rows of one service together.
TEST(OperationRoutes, RoutesEveryKindExactlyOnceWithTheSessionsRowsFirst) {
    std::set<std::int32_t> kinds;
    // Starting at 0 also makes 0 the lowest route the first row may have; together with the upper
    // check, routes lie from 0 to 5.
    std::int32_t previousRoute = 0;
    for (OperationRoute const& row : operationRoutes) {
        // The second member of insert's result is false when the kind was already in the set,
        // which reveals a duplicate row.
        EXPECT_TRUE(kinds.insert(row.kind).second) << "kind " << row.kind << " twice";
        EXPECT_GE(row.kind, 0);
        EXPECT_LT(row.kind, static_cast<std::int32_t>(operationKindCount));
        EXPECT_GE(row.route, previousRoute) << "kind " << row.kind << " out of route order";
        EXPECT_LE(row.route, 5);
        previousRoute = row.route;
    }
    EXPECT_EQ(kinds.size(), operationKindCount);
}

// A sample with at least one kind for each of the six routes. It includes kinds whose numbers lie
// far apart but share a service, such as GetApplicationSettings and GetConnectionInfo, the first
// and last kinds, which both belong to the session.
TEST(OperationRoutes, SendsEachOperationToItsService) {
    struct Row {
        OperationKind kind;
        Route route;
    };
    Row const rows[] = {
        {OperationKind::GetApplicationSettings, Route::Session},
        {OperationKind::GetPerformanceStatistics, Route::Session},
        {OperationKind::GetConnectionInfo, Route::Session},
        {OperationKind::ValidatePkiConfiguration, Route::Session},
        {OperationKind::GetEndpoints, Route::Discovery},
        {OperationKind::RegisterServer2, Route::Discovery},
        {OperationKind::Browse, Route::AddressSpace},
        {OperationKind::ResolveBrowsePath, Route::AddressSpace},
        {OperationKind::Read, Route::Value},
        {OperationKind::ConvertValueEncoding, Route::Value},
        {OperationKind::HistoryReadRaw, Route::Value},
        {OperationKind::CallTyped, Route::Method},
        {OperationKind::NormalizeEventOperand, Route::Monitoring},
        {OperationKind::NormalizeEventWhere, Route::Monitoring},
        {OperationKind::ModifyEventMonitoredItem, Route::Monitoring},
        {OperationKind::DeleteMonitoredItems, Route::Monitoring},
    };
    for (Row const& row : rows) EXPECT_EQ(operationRoute(row.kind), row.route) << operationName(row.kind);
    // The kinds run from 0 to 46, so 47 is the first value that names no operation and must have
    // no route. When a kind is added this number has to move up with it.
    EXPECT_EQ(operationRoute(static_cast<OperationKind>(47)), std::nullopt);
}

// One request per operation, in kind order. %URL% is an address where nothing listens, %PKI% a
// PKI folder of the test's own: the answers may be failures, but each comes from the service
// that owns the operation.
char const* const kOneRequestPerKind[] = {
    R"({"operation":"GetApplicationSettings"})",
    R"({"operation":"ListConnectionProfiles"})",
    R"({"operation":"DeleteConnectionProfile","profileId":"5f0c7c1e-8f3a-4b55-9d0c-2c1f6f4f7a10"})",
    R"({"operation":"GetPerformanceStatistics"})",
    R"({"operation":"GetEndpoints","endpointUrl":"%URL%","trustMode":"pkiFolder","localeIds":[],"profileUris":[]})",
    R"({"operation":"FindServers","endpointUrl":"%URL%","serverUris":[],"localeIds":[]})",
    R"({"operation":"FindServersOnNetwork","endpointUrl":"%URL%","startingRecordId":0,"maxRecordsToReturn":100,"serverCapabilityFilter":[]})",
    R"({"operation":"RegisterServer","endpointUrl":"%URL%","server":{"serverUri":"urn:a","productUri":"urn:p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true}})",
    R"({"operation":"RegisterServer2","endpointUrl":"%URL%","server":{"serverUri":"urn:a","productUri":"urn:p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":false},"mdnsConfiguration":{"mdnsServerName":"a","serverCapabilities":[]}})",
    R"({"operation":"PrepareAddNodeAttributes","nodeClass":2,"browseName":"1:Speed"})",
    R"({"operation":"AddNode","parentNodeId":"i=85","referenceTypeId":"i=35","requestedNewNodeId":"","browseName":"1:Tank","nodeClass":1,"nodeAttributesJson":"{}","typeDefinition":"i=58"})",
    R"({"operation":"AddReference","sourceNodeId":"ns=1;i=1","referenceTypeId":"i=35","isForward":true,"targetServerUri":"","targetNodeId":"ns=1;i=2","targetNodeClass":1})",
    R"({"operation":"DeleteNode","nodeId":"ns=1;i=1","deleteTargetReferences":true})",
    R"({"operation":"DeleteReference","sourceNodeId":"ns=1;i=1","referenceTypeId":"i=35","isForward":true,"targetNodeId":"ns=1;i=2","deleteBidirectional":false})",
    R"({"operation":"Browse","collectAll":true,"view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85","browseDirection":0,"referenceTypeId":"i=33","includeSubtypes":true,"nodeClassMask":0,"resultMask":63}})",
    R"({"operation":"Read","maxAge":0,"timestampsToReturn":2,"nodeToRead":{"nodeId":"i=2258","attributeId":13}})",
    R"({"operation":"ReadTypedValue","nodeId":"i=2258"})",
    R"({"operation":"WriteTypedValue","nodeId":"ns=1;s=Speed","dataTypeId":"ns=0;i=11","valueJson":"1.5"})",
    R"({"operation":"ResolveDataType","dataTypeId":"ns=0;i=884"})",
    R"({"operation":"NormalizeValueJson","valueJson":"1","format":"json","dataTypeId":"ns=0;i=6"})",
    R"({"operation":"NormalizeEventOperand","text":"/Severity"})",
    R"({"operation":"NormalizeEventWhere","query":"Severity > 100"})",
    R"({"operation":"HistoryReadRaw","nodeId":"ns=1;s=T","startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-02T00:00:00Z","maxValues":100,"returnBounds":false,"timestampsToReturn":0,"indexRange":""})",
    R"({"operation":"ReadMethodSignature","methodId":"ns=1;i=7"})",
    R"({"operation":"CallTyped","objectId":"ns=1;i=6","methodId":"ns=1;i=7","inputArguments":[]})",
    R"({"operation":"ResolveBrowsePath","path":"/0:Objects/0:Server"})",
    R"({"operation":"CreateSubscription","subscription":1,"requestedPublishingInterval":500,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":0})",
    R"({"operation":"ModifySubscription","subscription":1,"requestedPublishingInterval":1000,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"priority":1})",
    R"({"operation":"SetPublishingMode","publishingEnabled":false,"subscription":1})",
    R"({"operation":"DeleteSubscriptions","subscription":1})",
    R"({"operation":"CreateEventMonitoredItem","subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","queueSize":10,"discardOldest":true})",
    R"({"operation":"ModifyEventMonitoredItem","subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","queueSize":20,"discardOldest":true})",
    R"({"operation":"DeleteEventMonitoredItem","subscription":1,"monitoredItem":2})",
    R"({"operation":"SetEventMonitoringMode","subscription":1,"monitoredItem":2,"monitoringMode":0})",
    R"({"operation":"CreateMonitoredItems","subscription":1,"timestampsToReturn":2,"monitoredItem":3,"itemToMonitor":{"nodeId":"i=2258","attributeId":13},"monitoringMode":2,"requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true}})",
    R"({"operation":"ModifyMonitoredItems","subscription":1,"timestampsToReturn":2,"monitoredItem":3,"requestedParameters":{"samplingInterval":100,"queueSize":5,"discardOldest":false}})",
    R"({"operation":"SetMonitoringMode","subscription":1,"monitoringMode":1,"monitoredItem":3})",
    R"({"operation":"DeleteMonitoredItems","subscription":1,"monitoredItem":3})",
    R"({"operation":"InspectPkiStore","pkiFolderPath":"%PKI%"})",
    R"({"operation":"TrustPkiCertificate","pkiFolderPath":"%PKI%","sha256":"AB:CD"})",
    R"({"operation":"ChoosePkiFolder"})",
    R"({"operation":"CreatePkiCertificate","pkiFolderPath":"%PKI%","options":{"keySize":2048}})",
    R"({"operation":"SelectPkiCertificate","pkiFolderPath":"%PKI%","certificateFile":"own/certs/app.der"})",
    R"({"operation":"ConvertValueEncoding","direction":"encode","encoding":"xml","format":"json","value":"1","dataTypeId":"ns=0;i=6","standalone":true})",
    R"({"operation":"BeginApplicationStartup"})",
    R"({"operation":"ValidatePkiConfiguration","pkiFolderPath":"%PKI%","certificateFile":"a.der","privateKeyFile":"a.pem"})",
    R"({"operation":"GetConnectionInfo"})",
};

// Replaces each occurrence of the placeholder. The search resumes behind the inserted value, so a
// value that contains the placeholder is not expanded again and the loop ends. With xy for %URL%,
// a%URL%b%URL% first becomes axyb%URL%, and the search goes on at index 3. The placeholder must
// not be empty, since an empty text is found at every position.
std::string filledIn(std::string text, std::string const& placeholder, std::string const& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
    return text;
}

using OperationRoutesSession = testing::SessionHarness;

// Whatever the route table says, an operation that lands at a service that does not own it is
// answered BadServiceUnsupported: every kind, run through a session, must get another answer.
TEST_F(OperationRoutesSession, EveryOperationKindReachesItsService) {
    // Has to hold before the loop, which indexes the list by kind; with a shorter list it would
    // read past the end.
    ASSERT_EQ(std::size(kOneRequestPerKind), operationKindCount);
    // A port that was just free gives the discovery requests an address where a connection attempt
    // fails, so they need no real server.
    std::string const url = "opc.tcp://127.0.0.1:" + std::to_string(xq::test::freePort());
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        // The values are pasted in before the JSON is parsed, so the URL and the folder path must
        // be valid inside a JSON string without escaping.
        std::string const text = filledIn(filledIn(kOneRequestPerKind[value], "%URL%", url), "%PKI%", pkiFolder());
        auto const kind = static_cast<OperationKind>(value);
        SCOPED_TRACE(operationName(kind));
        Json const request = Json::parse(text);
        // The request's own operation name must decode to the kind of its position. Without this
        // check a misplaced or repeated entry would leave some kind untested while the loop still
        // passed.
        ASSERT_EQ(OperationRequest::decode(request).kind(), kind) << "the table is out of kind order";
        OperationResult const answer = run(request);
        // kNoAnswer is told apart from real status codes so that an operation which is never
        // answered fails here as such, and does not pass the next check merely by being different.
        EXPECT_NE(answer.statusCode, kNoAnswer) << "no answer";
        // 0x800B0000 is the numeric value of BadServiceUnsupported. Any other failure, such as one
        // caused by the unreachable address or by made-up node ids, still proves that the owning
        // service handled the request.
        EXPECT_NE(answer.statusCode, 0x800B0000u) << "answered BadServiceUnsupported: " << answer.result.dump();
    }
}

}  // namespace
}  // namespace xq::torvan
