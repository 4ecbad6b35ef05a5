/*
 * Pins down how JSON operation requests turn into typed records, which inputs are refused and with
 * which error. Small builders splice JSON fragments into whole request texts, which go through
 * decodeText and record when they should succeed and through decodeFailure when they should not.
 * Some tests skip that road and call from_json, to_json or requests::decode directly, to show what
 * the decoders do on their own. The success tests mostly guard one distinction: a member that was
 * not sent leaves its field empty, while an empty string, an empty list or zero counts as sent.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "decode_failure.hpp"
#include "requests/operation_request.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using K = OperationKind;
using decoding_test::decodeFailure;
using decoding_test::decodeText;
using decoding_test::record;

// A server object that decodes without error. Requests that test mdnsConfiguration use it because
// the server member is read first, so a fault here would hide the one under test.
std::string const serverOk =
    R"({"serverUri":"urn:a","productUri":"urn:p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true})";

// The operation name is put between quotes, but server and extra are pasted in as raw JSON. A
// non-empty extra therefore has to start with its own comma, as in ,"mdnsConfiguration":{} and it
// lands beside "server", not inside it.
std::string withServer(std::string const& operation, std::string const& server, std::string const& extra = "") {
    return R"({"operation":")" + operation + R"(","endpointUrl":"opc.tcp://h:4840","server":)" + server + extra + "}";
}

// All three arguments are raw JSON. The extra text follows nodeToBrowse at the top level of the
// request, so ,"pageSize":0 becomes a member of Browse itself and not of the node description.
std::string browseWith(std::string const& view, std::string const& node, std::string const& extra = "") {
    return R"({"operation":"Browse","view":)" + view + R"(,"requestedMaxReferencesPerNode":0,"nodeToBrowse":)" + node +
           extra + "}";
}

// maxAge and timestampsToReturn are fixed at 0 here, so the tests that vary either one write out
// the whole Read request instead.
std::string readWith(std::string const& nodeToRead) {
    return R"({"operation":"Read","maxAge":0,"timestampsToReturn":0,"nodeToRead":)" + nodeToRead + "}";
}

// The default item is complete, which leaves the parameters as the only possible source of a
// failure. The case that needs a faulty item passes one without attributeId, together with
// parameters that are valid.
std::string monitoredWith(std::string const& parameters,
                          std::string const& item = R"({"nodeId":"i=1","attributeId":13})") {
    return R"({"operation":"CreateMonitoredItems","subscription":1,"timestampsToReturn":2,"monitoredItem":3,"itemToMonitor":)" +
           item + R"(,"monitoringMode":2,"requestedParameters":)" + parameters + "}";
}

// A list of members without the surrounding braces, so that a test can append optional members
// before closing the object. Each use has to add the opening and closing brace, and a comma before
// anything it appends.
std::string const eventRequired =
    R"("operation":"CreateEventMonitoredItem","subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","queueSize":1,"discardOldest":true)";

// One refused request and the error it must cause. The kind is compared for each case, and it also
// selects whether text or id is compared; the other of the two is ignored.
struct FailureCase {
    std::string request;
    std::string kind;  // invalid_argument, out_of_range or type_error
    std::string text;  // for invalid_argument
    int id = 0;        // for the JSON library's errors
};

// Failures that the operation-field table cannot see: nested content and whole numbers.
TEST(RequestRecords, NestedContentAndWholeNumbersAreCheckedWhileDecoding) {
    auto const invalid = [](std::string request, std::string text) {
        return FailureCase{std::move(request), "invalid_argument", std::move(text), 0};
    };
    // 403 is the JSON library's id for a key that was not found. For example, a nodeToRead of
    // {"nodeId":"i=1"} gets past nodeId and then fails on the required attributeId.
    auto const missing = [](std::string request) { return FailureCase{std::move(request), "out_of_range", "", 403}; };
    // 302 is the library's id for a value of the wrong JSON type. It arises here when serverNames
    // is an object where a list is expected.
    auto const notArray = [](std::string request) { return FailureCase{std::move(request), "type_error", "", 302}; };

    // Where a fault sits decides which error appears. An mdnsConfiguration of null is already
    // refused as an operation field, while {} is an object, gets past that check and fails inside
    // the record with a missing key. Key names match exactly: a node with "NodeId" still lacks
    // "nodeId" and ends in 403. When a request has several faults, the member read first decides,
    // so a new case should keep the members read before its own fault valid.
    std::vector<FailureCase> const cases{
        // Settings: only the legacy object goes unchecked by the table.
        invalid(R"({"operation":"GetApplicationSettings","legacy":{"historyLimit":"7"}})", "Invalid finite number"),
        invalid(R"({"operation":"GetApplicationSettings","legacy":{"appearance":1}})", "Invalid string"),
        // Discovery.
        invalid(R"({"operation":"GetEndpoints","endpointUrl":"u","localeIds":[1],"profileUris":[]})", "Invalid string"),
        invalid(R"({"operation":"FindServers","endpointUrl":"u","serverUris":["a",null],"localeIds":[]})",
                "Invalid string"),
        invalid(
            R"({"operation":"FindServersOnNetwork","endpointUrl":"u","startingRecordId":3.5,"maxRecordsToReturn":1,"serverCapabilityFilter":[]})",
            "Invalid unsigned integer"),
        invalid(
            R"({"operation":"FindServersOnNetwork","endpointUrl":"u","startingRecordId":-1,"maxRecordsToReturn":1,"serverCapabilityFilter":[]})",
            "Invalid unsigned integer"),
        missing(withServer(
            "RegisterServer",
            R"({"serverUri":"a","productUri":"p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":""})")),
        invalid(
            withServer(
                "RegisterServer",
                R"({"serverUri":"a","productUri":"p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":"true"})"),
            "Invalid boolean"),
        notArray(withServer(
            "RegisterServer",
            R"({"serverUri":"a","productUri":"p","serverNames":{},"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true})")),
        invalid(
            withServer(
                "RegisterServer",
                R"({"serverUri":"a","productUri":"p","serverNames":["A"],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true})"),
            "Expected RegisteredServerInputServerNamesItem object"),
        missing(withServer(
            "RegisterServer",
            R"({"serverUri":"a","productUri":"p","serverNames":[{"locale":"en"}],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":true})")),
        invalid(
            withServer(
                "RegisterServer",
                R"({"serverUri":"a","productUri":"p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[4],"semaphoreFilePath":"","isOnline":true})"),
            "Invalid string"),
        // The first bad member in declaration order decides: "server" before "mdnsConfiguration".
        invalid(withServer("RegisterServer2", R"({"serverUri":1})", R"(,"mdnsConfiguration":{})"), "Invalid string"),
        missing(withServer("RegisterServer2", serverOk, R"(,"mdnsConfiguration":{})")),
        invalid(withServer("RegisterServer2", serverOk, R"(,"mdnsConfiguration":null)"),
                "Invalid operation field mdnsConfiguration"),
        // Address space.
        invalid(R"({"operation":"PrepareAddNodeAttributes","nodeClass":1.5,"browseName":"b"})",
                "Invalid unsigned integer"),
        invalid(
            R"({"operation":"AddNode","parentNodeId":"i=85","referenceTypeId":"i=35","requestedNewNodeId":"","browseName":"b","nodeClass":1.5,"nodeAttributesJson":"{}","typeDefinition":""})",
            "Invalid unsigned integer"),
        invalid(
            R"({"operation":"AddReference","sourceNodeId":"a","referenceTypeId":"r","isForward":true,"targetServerUri":"","targetNodeId":"t","targetNodeClass":-2})",
            "Invalid unsigned integer"),
        invalid(browseWith("{}", R"({"nodeId":"i=85","browseDirection":-1})"), "Invalid unsigned integer"),
        invalid(browseWith("{}", R"({"nodeId":"i=85","includeSubtypes":1})"), "Invalid boolean"),
        invalid(browseWith(R"({"viewVersion":"3"})", R"({"nodeId":"i=85"})"), "Invalid unsigned integer"),
        missing(browseWith("{}", R"({"NodeId":"i=85"})")),
        invalid(browseWith("{}", R"({"nodeId":"i=85"})", R"(,"pageSize":2.5)"), "Invalid unsigned integer"),
        // Values and methods.
        missing(readWith(R"({"nodeId":"i=1"})")),
        invalid(readWith(R"({"nodeId":"i=1","attributeId":"13"})"), "Invalid unsigned integer"),
        invalid(readWith(R"({"nodeId":85,"attributeId":13})"), "Invalid string"),
        invalid(
            R"({"operation":"Read","maxAge":0,"timestampsToReturn":2.5,"nodeToRead":{"nodeId":"i=1","attributeId":13}})",
            "Invalid unsigned integer"),
        invalid(R"({"operation":"ReadTypedValue","nodeId":"i=1","attributeId":13.5})", "Invalid unsigned integer"),
        invalid(R"({"operation":"CallTyped","objectId":"o","methodId":"m","inputArguments":["1",2]})",
                "Invalid string"),
        // WriteTypedValue reads in declaration order: attributeId fails before anything later.
        invalid(R"({"operation":"WriteTypedValue","nodeId":"n","attributeId":-1,"dataTypeId":"d","valueJson":"1"})",
                "Invalid unsigned integer"),
        // Monitoring.
        invalid(R"({)" + eventRequired + R"(,"fieldPaths":["/Message",3]})", "Invalid string"),
        invalid(R"({)" + eventRequired + R"(,"minimumSeverity":0.5})", "Invalid unsigned integer"),
        invalid(
            R"({"operation":"CreateSubscription","subscription":1,"requestedPublishingInterval":100,"requestedLifetimeCount":1.25,"requestedMaxKeepAliveCount":1,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":0})",
            "Invalid unsigned integer"),
        invalid(R"({"operation":"SetMonitoringMode","subscription":1,"monitoringMode":-2,"monitoredItem":-3})",
                "Invalid unsigned integer"),
        missing(monitoredWith(R"({"samplingInterval":100,"discardOldest":true})")),
        invalid(monitoredWith(R"({"samplingInterval":"100","queueSize":1,"discardOldest":true})"),
                "Invalid finite number"),
        invalid(monitoredWith(R"({"samplingInterval":100,"queueSize":1.5,"discardOldest":true})"),
                "Invalid unsigned integer"),
        invalid(monitoredWith(R"({"samplingInterval":100,"queueSize":1,"discardOldest":true,"filter":null})"),
                "Expected MonitoringParametersInputFilter object"),
        invalid(monitoredWith(
                    R"({"samplingInterval":100,"queueSize":1,"discardOldest":true,"filter":{"deadbandValue":"x"}})"),
                "Invalid finite number"),
        missing(monitoredWith(R"({"samplingInterval":100,"queueSize":1,"discardOldest":true})", R"({"nodeId":"i=1"})")),
    };
    // The checks are EXPECT and not ASSERT, so one wrong case does not hide those after it. The
    // cases carry no names, so the request text is printed to identify the one that failed.
    for (auto const& c : cases) {
        auto const failure = decodeFailure(c.request);
        EXPECT_EQ(failure.kind, c.kind) << c.request << "\n  got: " << failure.text;
        // Messages raised by the project's own checks are compared word for word. For the JSON
        // library's errors the numeric id is enough, which keeps the test independent of the
        // library's wording.
        if (c.kind == "invalid_argument")
            EXPECT_EQ(failure.text, c.text) << c.request;
        else
            EXPECT_EQ(failure.id, c.id) << c.request;
    }
}

// Record appears only in the body, so the caller has to name it in angle brackets. It must be
// default-constructible and have a from_json overload that argument-dependent lookup can find in
// the record's own namespace.
template <class Record>
std::string nonObjectRefusal(Json const& json) {
    return decoding_test::failureOf([&] {
               Record record;
               from_json(json, record);
           })
        .text;
}

TEST(RequestRecords, EveryDecoderRefusesANonObject) {
    // Validation makes the top level and its "object" fields objects on the operation road;
    // the record decoders still guard themselves for callers that decode directly.
    using namespace requests;
    // An empty array, a string, a number and null stand for the JSON types that are not objects.
    // Null matters as well: it must be refused and not read as a record with no members.
    for (Json const& json : {Json::array(), Json("x"), Json(7), Json(nullptr)}) {
        // The expected text holds only if the object check runs before the first member is read,
        // as from_json for ReadValueId does with expectObject. The name in the message is a string
        // literal there, so renaming a record means changing both places.
        EXPECT_EQ(nonObjectRefusal<ReadValueId>(json), "Expected ReadValueId object");
        EXPECT_EQ(nonObjectRefusal<ViewDescription>(json), "Expected ViewDescription object");
        EXPECT_EQ(nonObjectRefusal<BrowseDescription>(json), "Expected BrowseDescription object");
        EXPECT_EQ(nonObjectRefusal<MonitoringParametersInput>(json), "Expected MonitoringParametersInput object");
        EXPECT_EQ(nonObjectRefusal<MonitoringParametersInputFilter>(json),
                  "Expected MonitoringParametersInputFilter object");
        EXPECT_EQ(nonObjectRefusal<RegisteredServerInput>(json), "Expected RegisteredServerInput object");
        EXPECT_EQ(nonObjectRefusal<RegisteredServerInputServerNamesItem>(json),
                  "Expected RegisteredServerInputServerNamesItem object");
        EXPECT_EQ(nonObjectRefusal<RegisterServer2MdnsConfiguration>(json),
                  "Expected RegisterServer2MdnsConfiguration object");
        EXPECT_EQ(nonObjectRefusal<GetApplicationSettingsLegacy>(json), "Expected GetApplicationSettingsLegacy object");
    }
    // Walking the numeric values brings a newly added kind under this test without an edit,
    // provided that the enumerators run from 0 without gaps.
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        auto const kind = static_cast<OperationKind>(value);
        // The kind is passed separately, so the JSON needs no "operation" member and an array
        // reaches the record decoder itself.
        auto const failure = decoding_test::failureOf([&] { requests::decode(kind, Json::array()); });
        std::string recordName = operationName(kind);
        // The refusal for ModifyEventMonitoredItem names the CreateEventMonitoredItem record. For
        // the other kinds the record and the operation have the same name, so another kind that
        // shares a record would need its own exception here.
        if (kind == K::ModifyEventMonitoredItem) recordName = "CreateEventMonitoredItem";
        EXPECT_EQ(failure.text, "Expected " + recordName + " object");
    }
    // The JSON is a valid empty object, so the refusal can only come from the kind. The number has
    // to lie outside the known kinds; if one is ever given this value, choose another that is
    // unused.
    EXPECT_EQ(decoding_test::failureOf([] { requests::decode(static_cast<OperationKind>(47), Json::object()); }).text,
              "Unknown operation");
}

TEST(RequestRecords, SettingsAndPkiRecordsHoldWhatWasSent) {
    // The value member of a field tells whether the member was sent, and dereferencing it gives
    // the content. With no "legacy" key in the request, the field is empty.
    EXPECT_FALSE(
        record<K::GetApplicationSettings>(decodeText(R"({"operation":"GetApplicationSettings"})")).legacy.value);

    // The unknown key "ignored" does no harm although it holds an array, and 2.5 shows that
    // historyLimit is not limited to whole numbers.
    auto const legacy = record<K::GetApplicationSettings>(
        decodeText(R"({"operation":"GetApplicationSettings","legacy":{"historyLimit":2.5,"ignored":[1]}})"));
    // This has to be an ASSERT because the next lines dereference the optional, which is undefined
    // behaviour when it is empty.
    ASSERT_TRUE(legacy.legacy.value);
    EXPECT_FALSE(legacy.legacy.value->appearance.value);
    EXPECT_EQ(*legacy.legacy.value->historyLimit.value, 2.5);

    // Options may be any JSON value and are kept as sent, so null counts as present too. The texts
    // contain no spaces because dump() writes compact JSON and is compared with them character for
    // character.
    for (char const* options : {"null", "{}", "[1,2]"}) {
        auto const create = record<K::CreatePkiCertificate>(decodeText(
            std::string(R"({"operation":"CreatePkiCertificate","pkiFolderPath":"","options":)") + options + "}"));
        ASSERT_TRUE(create.options.value) << options;
        EXPECT_EQ(create.options.value->dump(), options);
        EXPECT_EQ(*create.pkiFolderPath.value, "");
    }

    // Decoded directly, without the table, ValidatePkiConfiguration reads its members in
    // order and stops at the first missing one.
    auto const missingKey = decoding_test::failureOf([] {
        requests::decode(K::ValidatePkiConfiguration, Json::parse(R"({"pkiFolderPath":"p","certificateFile":"c"})"));
    });
    // The id shows that some key was missing but not which one.
    EXPECT_EQ(missingKey.id, 403);
}

TEST(RequestRecords, LegacySettingsWriteBackOnlyWhatIsPresent) {
    requests::GetApplicationSettingsLegacy legacy;
    // Starting from an array shows that to_json replaces what the target held. A record with no
    // members set must give {} and neither null nor the old array.
    Json json = Json::array();
    to_json(json, legacy);
    EXPECT_EQ(json.dump(), "{}");

    // The field is built from the integer 5 but stores a double, which is why the text written
    // back is 5.0.
    legacy.historyLimit = requests::Field<double>{Json(5)};
    to_json(json, legacy);
    EXPECT_EQ(json.dump(), R"({"historyLimit":5.0})");

    // appearance is set after historyLimit yet is written before it. Json is an ordered type that
    // keeps insertion order, so the expected text also fixes the order in which to_json writes its
    // members.
    legacy.appearance = requests::Field<std::string>{Json("dark")};
    EXPECT_EQ(Json(legacy).dump(), R"({"appearance":"dark","historyLimit":5.0})");
}

TEST(RequestRecords, DiscoveryRecordsKeepListsAndOptionalMembers) {
    auto const endpoints = record<K::GetEndpoints>(decodeText(
        R"({"operation":"GetEndpoints","endpointUrl":"opc.tcp://h:4840","localeIds":[],"profileUris":["b","a"]})"));
    EXPECT_FALSE(endpoints.trustMode.value);
    EXPECT_FALSE(endpoints.pkiFolderPath.value);
    // An empty list that was sent is present with size 0, unlike trustMode and pkiFolderPath
    // above, which were not sent at all.
    ASSERT_TRUE(endpoints.localeIds.value);
    EXPECT_TRUE(endpoints.localeIds.value->empty());
    ASSERT_EQ(endpoints.profileUris.value->size(), 2u);
    // List elements are fields themselves, hence the second dereference. The input is deliberately
    // unsorted, so finding "b" first proves that the order sent is kept.
    EXPECT_EQ(*(*endpoints.profileUris.value)[0].value, "b");

    // 3.0 is accepted as the whole number 3, whereas 3.5 is refused in the failure cases.
    // 18446744073709551615 is the largest 64-bit unsigned value; a detour through double would
    // round it up to 2^64, which no longer fits.
    auto const onNetwork = record<K::FindServersOnNetwork>(decodeText(
        R"({"operation":"FindServersOnNetwork","endpointUrl":"u","startingRecordId":3.0,"maxRecordsToReturn":18446744073709551615,"serverCapabilityFilter":[]})"));
    EXPECT_EQ(*onNetwork.startingRecordId.value, 3u);
    EXPECT_EQ(*onNetwork.maxRecordsToReturn.value, std::numeric_limits<std::uint64_t>::max());

    // "x" and "IsOnline" are unknown nested keys and are ignored. If names were matched without
    // regard to case, the 1 in "IsOnline" would compete with the false in "isOnline".
    auto const registration = record<K::RegisterServer2>(decodeText(withServer(
        "RegisterServer2",
        R"({"serverUri":"a","productUri":"p","serverNames":[{"locale":"","text":"A","x":1}],"serverType":"Client","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":false,"IsOnline":1})")));
    EXPECT_FALSE(registration.mdnsConfiguration.value);
    auto const& server = *registration.server.value;
    EXPECT_EQ(*server.serverType.value, "Client");  // the discovery service refuses it, not the record
    ASSERT_EQ(server.serverNames.value->size(), 1u);
    EXPECT_EQ(*(*server.serverNames.value)[0].value->locale.value, "");
    EXPECT_FALSE(*server.isOnline.value);

    auto const mdns = record<K::RegisterServer2>(decodeText(withServer(
        "RegisterServer2", serverOk, R"(,"mdnsConfiguration":{"mdnsServerName":"m","serverCapabilities":[]})")));
    ASSERT_TRUE(mdns.mdnsConfiguration.value);
    EXPECT_TRUE(mdns.mdnsConfiguration.value->serverCapabilities.value->empty());
}

TEST(RequestRecords, BrowseLeavesAbsentMembersEmpty) {
    // Holding the record by value keeps it valid after the temporary returned by decodeText is
    // gone.
    auto const browse =
        record<K::Browse>(decodeText(browseWith("{}", R"({"nodeId":"i=85","browseDirection":2.0,"Extra":1})")));
    EXPECT_FALSE(browse.collectAll.value);
    EXPECT_FALSE(browse.pageSize.value);
    EXPECT_FALSE(browse.offset.value);
    // An empty view object is present and equal to a default-built record, so decoding fills in no
    // defaults.
    EXPECT_EQ(*browse.view.value, requests::ViewDescription{});
    auto const& node = *browse.nodeToBrowse.value;
    EXPECT_EQ(*node.nodeId.value, "i=85");
    EXPECT_EQ(*node.browseDirection.value, 2u);
    EXPECT_FALSE(node.referenceTypeId.value);
    EXPECT_FALSE(node.includeSubtypes.value);

    auto const paged =
        record<K::Browse>(decodeText(browseWith("{}", R"({"nodeId":"i=85","browseDirection":7})", R"(,"pageSize":0)")));
    // A page size of 0 is kept as 0 and stays distinct from the absent pageSize in the request
    // above.
    EXPECT_EQ(*paged.pageSize.value, 0u);
    EXPECT_EQ(*paged.nodeToBrowse.value->browseDirection.value, 7u);  // range is the service's check
}

TEST(RequestRecords, ValueRecordsKeepOptionalMembersApart) {
    auto const typed = record<K::ReadTypedValue>(decodeText(R"({"operation":"ReadTypedValue","nodeId":"i=85"})"));
    EXPECT_FALSE(typed.attributeId.value);
    EXPECT_EQ(
        *record<K::ReadTypedValue>(decodeText(R"({"operation":"ReadTypedValue","nodeId":"i=85","attributeId":13})"))
             .attributeId.value,
        13u);

    // A dataEncoding of null is a stored JSON null, not an absent member. The optional therefore
    // has to be tested first and its content second; only leaving the key out makes the field
    // empty.
    auto const nullEncoding =
        record<K::Read>(decodeText(readWith(R"({"nodeId":"i=1","attributeId":13,"dataEncoding":null,"other":1})")));
    ASSERT_TRUE(nullEncoding.nodeToRead.value->dataEncoding.value);
    EXPECT_TRUE(nullEncoding.nodeToRead.value->dataEncoding.value->is_null());
    EXPECT_FALSE(record<K::Read>(decodeText(readWith(R"({"nodeId":"i=1","attributeId":13})")))
                     .nodeToRead.value->dataEncoding.value);

    // maxAge is a double, so -1 passes, while a negative number in an unsigned field such as
    // attributeId is refused.
    auto const negativeAge = record<K::Read>(decodeText(
        R"({"operation":"Read","maxAge":-1,"timestampsToReturn":2.0,"nodeToRead":{"nodeId":"i=1","attributeId":13}})"));
    EXPECT_EQ(*negativeAge.maxAge.value, -1.0);
    EXPECT_EQ(*negativeAge.timestampsToReturn.value, 2u);

    auto const call = record<K::CallTyped>(
        decodeText(R"({"operation":"CallTyped","objectId":"o","methodId":"m","inputArguments":[]})"));
    ASSERT_TRUE(call.inputArguments.value);
    EXPECT_TRUE(call.inputArguments.value->empty());

    // Releasing a continuation point without naming one still decodes: the record does not check
    // its members against each other.
    auto const history = record<K::HistoryReadRaw>(decodeText(
        R"({"operation":"HistoryReadRaw","nodeId":"n","startTime":"","endTime":"","maxValues":0,"returnBounds":true,"timestampsToReturn":0,"indexRange":"","releaseContinuationPoint":true})"));
    EXPECT_FALSE(history.continuationPoint.value);
    EXPECT_TRUE(*history.releaseContinuationPoint.value);
}

TEST(RequestRecords, MonitoringRecordsKeepOptionalMembersApart) {
    auto const event = record<K::CreateEventMonitoredItem>(decodeText("{" + eventRequired + "}"));
    EXPECT_FALSE(event.fieldPaths.value);
    EXPECT_FALSE(event.eventType.value);
    EXPECT_FALSE(event.minimumSeverity.value);
    EXPECT_FALSE(event.whereClause.value);
    EXPECT_FALSE(event.whereFilterJson.value);
    EXPECT_FALSE(event.monitoringMode.value);
    // An empty path list remains distinguishable from fieldPaths not being sent, which the first
    // check above covers.
    EXPECT_TRUE(record<K::CreateEventMonitoredItem>(decodeText("{" + eventRequired + R"(,"fieldPaths":[]})"))
                    .fieldPaths.value->empty());

    auto const where =
        record<K::NormalizeEventWhere>(decodeText(R"({"operation":"NormalizeEventWhere","model":null})"));
    ASSERT_TRUE(where.model.value);
    EXPECT_TRUE(where.model.value->is_null());
    EXPECT_FALSE(where.query.value);

    // A negative sampling interval is a finite number and is kept as it is. With no "filter" key
    // the field is empty, while the {} in the next request gives a filter that is present but has
    // no members set.
    auto const noFilter = record<K::CreateMonitoredItems>(
        decodeText(monitoredWith(R"({"samplingInterval":-5,"queueSize":1,"discardOldest":true})")));
    EXPECT_FALSE(noFilter.requestedParameters.value->filter.value);
    EXPECT_EQ(*noFilter.requestedParameters.value->samplingInterval.value, -5.0);
    auto const emptyFilter = record<K::CreateMonitoredItems>(
        decodeText(monitoredWith(R"({"samplingInterval":0,"queueSize":1,"discardOldest":true,"filter":{}})")));
    EXPECT_EQ(*emptyFilter.requestedParameters.value->filter.value, requests::MonitoringParametersInputFilter{});

    auto const subscription = record<K::CreateSubscription>(decodeText(
        R"({"operation":"CreateSubscription","subscription":1,"requestedPublishingInterval":0,"requestedLifetimeCount":1,"requestedMaxKeepAliveCount":1,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":300})"));
    EXPECT_EQ(*subscription.priority.value, 300u);  // the range is the monitoring service's check
    // Despite the plural in the operation's name, the request carries one number and not a list.
    EXPECT_EQ(*record<K::DeleteSubscriptions>(decodeText(R"({"operation":"DeleteSubscriptions","subscription":3})"))
                   .subscription.value,
              3u);
}

}  // namespace
}  // namespace xq::torvan
