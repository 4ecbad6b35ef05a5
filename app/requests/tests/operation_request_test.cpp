/*
 * Checks that request texts decode into the record of their operation, that broken ones end in an
 * exception, and that reading a request straight from text agrees with decoding its parsed JSON
 * tree. Control runs through OperationRequest::decode, reached mostly by decodeText, which parses
 * first and hands over the tree, or by decodeFailure, which turns the exception into fields that
 * can be compared. Several tests share validRequests, and its order matters because they read it
 * by position: entry 14 has to be the request of kind 14, Browse. The remaining tests cover the
 * two event item kinds, the sharing of a record between copies, and decoding from several threads.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <xq/types/status_code.hpp>

#include "decode_failure.hpp"
#include "requests/operation_request.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;
using decoding_test::decodeFailure;
using decoding_test::decodeText;

// One valid request per operation, in kind order, as the web application or the MCP host
// would send it.
std::vector<std::string> const validRequests{
    R"({"operation":"GetApplicationSettings","handle":1,"legacy":{"appearance":"dark","historyLimit":7}})",
    R"({"operation":"ListConnectionProfiles","handle":2})",
    R"({"operation":"DeleteConnectionProfile","handle":3,"profileId":"5f0c7c1e-8f3a-4b55-9d0c-2c1f6f4f7a10"})",
    R"({"operation":"GetPerformanceStatistics","handle":4})",
    R"({"operation":"GetEndpoints","handle":5,"endpointUrl":"opc.tcp://localhost:4840","trustMode":"pkiFolder","localeIds":["en"],"profileUris":[]})",
    R"({"operation":"FindServers","handle":6,"endpointUrl":"opc.tcp://localhost:4840","serverUris":[],"localeIds":[]})",
    R"({"operation":"FindServersOnNetwork","handle":7,"endpointUrl":"opc.tcp://localhost:4840","startingRecordId":0,"maxRecordsToReturn":100,"serverCapabilityFilter":["DA"]})",
    R"({"operation":"RegisterServer","handle":8,"endpointUrl":"opc.tcp://localhost:4840","server":{"serverUri":"urn:a","productUri":"urn:p","serverNames":[{"locale":"en","text":"A"}],"serverType":"Server","gatewayServerUri":"","discoveryUrls":["opc.tcp://a:4840"],"semaphoreFilePath":"","isOnline":true}})",
    R"({"operation":"RegisterServer2","handle":9,"endpointUrl":"opc.tcp://localhost:4840","server":{"serverUri":"urn:a","productUri":"urn:p","serverNames":[],"serverType":"Server","gatewayServerUri":"","discoveryUrls":[],"semaphoreFilePath":"","isOnline":false},"mdnsConfiguration":{"mdnsServerName":"a","serverCapabilities":["LDS"]}})",
    R"({"operation":"PrepareAddNodeAttributes","handle":10,"nodeClass":2,"browseName":"1:Speed"})",
    R"({"operation":"AddNode","handle":11,"parentNodeId":"i=85","referenceTypeId":"i=35","requestedNewNodeId":"","browseName":"1:Tank","nodeClass":1,"nodeAttributesJson":"{}","typeDefinition":"i=58"})",
    R"({"operation":"AddReference","handle":12,"sourceNodeId":"ns=1;i=1","referenceTypeId":"i=35","isForward":true,"targetServerUri":"","targetNodeId":"ns=1;i=2","targetNodeClass":1})",
    R"({"operation":"DeleteNode","handle":13,"nodeId":"ns=1;i=1","deleteTargetReferences":true})",
    R"({"operation":"DeleteReference","handle":14,"sourceNodeId":"ns=1;i=1","referenceTypeId":"i=35","isForward":true,"targetNodeId":"ns=1;i=2","deleteBidirectional":false})",
    R"({"operation":"Browse","handle":15,"collectAll":true,"view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85","browseDirection":0,"referenceTypeId":"i=33","includeSubtypes":true,"nodeClassMask":0,"resultMask":63}})",
    R"({"operation":"Read","handle":16,"maxAge":0,"timestampsToReturn":2,"nodeToRead":{"nodeId":"i=2258","attributeId":13}})",
    R"({"operation":"ReadTypedValue","handle":17,"nodeId":"i=2258"})",
    R"({"operation":"WriteTypedValue","handle":18,"nodeId":"ns=1;s=Speed","dataTypeId":"ns=0;i=11","valueJson":"1.5"})",
    R"({"operation":"ResolveDataType","handle":19,"dataTypeId":"ns=0;i=884"})",
    R"({"operation":"NormalizeValueJson","handle":20,"valueJson":"1","format":"json","dataTypeId":"ns=0;i=6"})",
    R"({"operation":"NormalizeEventOperand","handle":21,"text":"/Severity"})",
    R"({"operation":"NormalizeEventWhere","handle":22,"query":"Severity > 100"})",
    R"({"operation":"HistoryReadRaw","handle":23,"nodeId":"ns=1;s=T","startTime":"2024-01-01T00:00:00Z","endTime":"2024-01-02T00:00:00Z","maxValues":100,"returnBounds":false,"timestampsToReturn":0,"indexRange":""})",
    R"({"operation":"ReadMethodSignature","handle":24,"methodId":"ns=1;i=7"})",
    R"({"operation":"CallTyped","handle":25,"objectId":"ns=1;i=6","methodId":"ns=1;i=7","inputArguments":["1","\"a\""]})",
    R"({"operation":"ResolveBrowsePath","handle":26,"path":"/0:Objects/0:Server"})",
    R"({"operation":"CreateSubscription","handle":27,"subscription":1,"requestedPublishingInterval":500,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":0})",
    R"({"operation":"ModifySubscription","handle":28,"subscription":1,"requestedPublishingInterval":1000,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"priority":1})",
    R"({"operation":"SetPublishingMode","handle":29,"publishingEnabled":false,"subscription":1})",
    R"({"operation":"DeleteSubscriptions","handle":30,"subscription":1})",
    R"({"operation":"CreateEventMonitoredItem","handle":31,"subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","queueSize":10,"discardOldest":true})",
    R"({"operation":"ModifyEventMonitoredItem","handle":32,"subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","queueSize":20,"discardOldest":true})",
    R"({"operation":"DeleteEventMonitoredItem","handle":33,"subscription":1,"monitoredItem":2})",
    R"({"operation":"SetEventMonitoringMode","handle":34,"subscription":1,"monitoredItem":2,"monitoringMode":0})",
    R"({"operation":"CreateMonitoredItems","handle":35,"subscription":1,"timestampsToReturn":2,"monitoredItem":3,"itemToMonitor":{"nodeId":"i=2258","attributeId":13},"monitoringMode":2,"requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true}})",
    R"({"operation":"ModifyMonitoredItems","handle":36,"subscription":1,"timestampsToReturn":2,"monitoredItem":3,"requestedParameters":{"samplingInterval":100,"queueSize":5,"discardOldest":false,"filter":{"trigger":1,"deadbandType":1,"deadbandValue":0.5}}})",
    R"({"operation":"SetMonitoringMode","handle":37,"subscription":1,"monitoringMode":1,"monitoredItem":3})",
    R"({"operation":"DeleteMonitoredItems","handle":38,"subscription":1,"monitoredItem":3})",
    R"({"operation":"InspectPkiStore","handle":39,"pkiFolderPath":"/tmp/pki"})",
    R"({"operation":"TrustPkiCertificate","handle":40,"pkiFolderPath":"/tmp/pki","sha256":"AB:CD"})",
    R"({"operation":"ChoosePkiFolder","handle":41})",
    R"({"operation":"CreatePkiCertificate","handle":42,"pkiFolderPath":"","options":{"keySize":2048}})",
    R"({"operation":"SelectPkiCertificate","handle":43,"pkiFolderPath":"/tmp/pki","certificateFile":"own/certs/app.der"})",
    R"({"operation":"ConvertValueEncoding","handle":44,"direction":"encode","encoding":"xml","format":"json","value":"1","dataTypeId":"ns=0;i=6","standalone":true})",
    R"({"operation":"BeginApplicationStartup","handle":45})",
    R"({"operation":"ValidatePkiConfiguration","handle":46,"pkiFolderPath":"/tmp/pki","certificateFile":"a.der","privateKeyFile":"a.pem"})",
    R"({"operation":"GetConnectionInfo"})",
};

// A new operation needs its request inserted in validRequests at the position of its kind.
// Appending it elsewhere shifts the entries in between, and each shifted one then fails here. The
// handles help with counting: up to the last entry they are one above the position, so handle 15
// belongs to index 14, while GetConnectionInfo at index 46 carries none.
TEST(OperationRequestDecode, EveryOperationDecodesIntoTheAlternativeOfItsKind) {
    // An ASSERT, because the loop below indexes the list up to operationKindCount - 1 and would
    // read past the end of a shorter one. A longer list would leave its extra entries untried.
    ASSERT_EQ(validRequests.size(), operationKindCount);
    for (std::uint32_t value = 0; value < operationKindCount; ++value) {
        // The trace prints the request text with a failure. Without it a mismatch would show only
        // two numbers.
        SCOPED_TRACE(validRequests[value]);
        auto const request = decodeText(validRequests[value]);
        // The alternative held by the variant and the answer of kind() are checked separately, so
        // a record of the wrong kind and a wrong mapping from index to kind can be told apart.
        EXPECT_EQ(request.request->index(), value);
        EXPECT_EQ(request.kind(), static_cast<OperationKind>(value));
    }
}

// ListConnectionProfiles has no fields of its own, so nothing in its record could take up a
// handle. If the handle were checked like an argument, the four texts that carry one would be
// refused as having an unknown member.
TEST(OperationRequestDecode, HandleIsTransportAndMayBeAnything) {
    // Each fragment brings its own leading comma, so the empty one still leaves valid JSON:
    // {"operation":"ListConnectionProfiles"}. That is the case of a request without any handle.
    for (char const* handle : {"", R"(,"handle":7)", R"(,"handle":"x")", R"(,"handle":null)", R"(,"handle":[1])"}) {
        auto const text = std::string(R"({"operation":"ListConnectionProfiles")") + handle + "}";
        EXPECT_EQ(decodeText(text).kind(), OperationKind::ListConnectionProfiles) << text;
    }
}

// These texts must be valid JSON. decodeFailure parses inside failureOf, which catches
// invalid_argument, out_of_range and type_error but not the library's parse_error, so a syntax
// error would escape the helper and end the test.
TEST(OperationRequestDecode, RequestShapeErrorsComeFromTheJsonLibrary) {
    // One request text with the failure it must give: kind is spelled as in DecodeFailure::kind,
    // and id is the number the JSON library gives the error.
    struct Case {
        char const* text;
        char const* kind;
        int id;
    };
    // Three library errors are told apart: 302 when the operation is there but is no string, 403
    // when an object lacks the key, and 304 when the top level is an array or a string and so has
    // no keys to look up. An object with only a handle gives the same 403 as an empty one.
    for (auto const& c : std::vector<Case>{
             {R"({"operation":5})", "type_error", 302},
             {R"({})", "out_of_range", 403},
             {R"({"handle":1})", "out_of_range", 403},
             {R"([])", "type_error", 304},
             {R"("Browse")", "type_error", 304},
         }) {
        auto const failure = decodeFailure(c.text);
        EXPECT_EQ(failure.kind, c.kind) << c.text;
        EXPECT_EQ(failure.id, c.id) << c.text;
    }
    // Operation names are matched with their case, so "browse" is not Browse. This refusal is the
    // decoder's own text, not an error of the JSON library, and it repeats the name as it was
    // sent.
    EXPECT_EQ(decodeFailure(R"({"operation":"browse"})").text, "Unsupported operation browse");
}

TEST(OperationRequestDecode, TransportMembersNeverCountAsUnknown) {
    // The handle and the operation stand before the misspelled member, and ordered_json keeps that
    // order. A check that took transport members for arguments would therefore meet "handle" first
    // and name it in the text instead of nodeToBrowze.
    auto const failure = decodeFailure(
        R"({"handle":9,"operation":"Browse","view":{},"requestedMaxReferencesPerNode":0,"nodeToBrowse":{"nodeId":"i=85"},"nodeToBrowze":{}})");
    EXPECT_EQ(failure.text, "Unknown operation field nodeToBrowze");
}

// The native bridge answers every failure of parsing or decoding with BadDecodingError and
// nothing else; what it relies on is that each one surfaces as an exception rather than as a
// half-decoded request.
TEST(OperationRequestDecode, MalformedRequestsNeverDecode) {
    constexpr std::uint32_t badDecodingError = UA_STATUSCODE_BADDECODINGERROR;
    // Stands in for the bridge's mapping. Parsing and decoding both happen inside decodeText, so a
    // syntax error and a refused argument reach the same handler. Catching std::exception covers
    // the library's errors as well as std::invalid_argument.
    auto statusOf = [](std::string const& text) -> std::uint32_t {
        try {
            decodeText(text);
            // Zero is the Good status and differs from the error code, so a text that decodes
            // after all shows up as a mismatch.
            return 0;
        } catch (std::exception const&) {
            return badDecodingError;
        }
    };
    // The first and the last text already fail in the parser. The others are valid JSON and get as
    // far as decoding, where one argument is wrong, missing or unknown. In the Read request it is
    // nodeToRead that lacks the attributeId which the valid request carries.
    for (char const* text : {
             R"({"operation":"DeleteNode","nodeId":"i=1","deleteTargetReferences":true,})",       // trailing comma
             R"({"operation":"DeleteNode","nodeId":"i=1","deleteTargetReferences":"yes"})",       // wrong type
             R"({"operation":"DeleteNode","nodeId":"i=1"})",                                      // missing field
             R"({"operation":"DeleteNode","nodeId":"i=1","deleteTargetReferences":true,"x":0})",  // unknown field
             R"({"operation":"DeleteSubscriptions","subscription":5.5})",                         // not whole
             R"({"operation":"Read","maxAge":0,"timestampsToReturn":0,"nodeToRead":{"nodeId":"i=1"}})",
             R"({"operation":"DeleteNode","nodeId":"i=1","deleteTargetReferences":true} trailing)",
         }) {
        EXPECT_EQ(statusOf(text), badDecodingError) << text;
    }
    // The control for the DeleteNode cases: the same request without the one change each of them
    // makes. It shows that they are refused for that change and not for something they have in
    // common.
    EXPECT_EQ(statusOf(R"({"operation":"DeleteNode","nodeId":"i=1","deleteTargetReferences":true})"), 0u);
}

// The bridge decodes a request from its text; whether the text is read flat or parsed, the
// outcome is what decoding the parsed tree gives: the same record, or a failure for both.
TEST(OperationRequestDecode, FromTextAgreesWithTheParsedTree) {
    // Reduces a decode to a record or nothing. The exception is dropped, so two ways of decoding
    // that fail with different errors still agree. The return type is written out because the two
    // returns, an OperationRequest and nullopt, would not deduce to one type.
    auto outcome = [](auto&& decode) -> std::optional<OperationRequest> {
        try {
            return decode();
        } catch (std::exception const&) {
            return std::nullopt;
        }
    };
    // Starting from a copy of the valid requests puts every operation through both ways of
    // decoding, including those whose arguments are nested objects or lists.
    std::vector<std::string> texts = validRequests;
    for (char const* text : {
             // The page's own form of a typed read, which is matched as it stands, and texts
             // that differ from it in one place.
             R"({"handle":7,"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":13})",
             R"({"handle":0,"operation":"ReadTypedValue","nodeId":"ns=1;s=Pump \"A\"","attributeId":13})",
             R"({"handle":4096,"operation":"ReadTypedValue","nodeId":"","attributeId":0})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"preview":true,"valueText":true})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"preview":false})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"withPreview":true})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":2,"valueText":false,"withPreview":false})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"valueText":true,"preview":true})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"preview":true,"preview":false})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"preview":1})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"preview":truely})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13,"other":true})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13} )",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13}})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13)",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":013})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13.5})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":1e1})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":-1})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":18446744073709551616})",
             R"({"handle":012,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13})",
             R"({"handle":-1,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13})",
             R"({"handle":1.5,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13})",
             R"({"handle":99999999999999999999,"operation":"ReadTypedValue","nodeId":"i=2255","attributeId":13})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255\u0041","attributeId":13})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255)",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":5,"attributeId":13})",
             R"({"handle":12,"operation":"ReadTypedValue","nodeId":"i=2255"})",
             R"({"handle":12,"operation":"ReadTypedValueX","nodeId":"i=2255","attributeId":13})",
             "{\"handle\":12,\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=\xC3\xA9\",\"attributeId\":13}",
             "{\"handle\":12,\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=a\tb\",\"attributeId\":13}",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":13,"preview":true,"valueText":false})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","withPreview":true,"valueText":true})",
             R"(  {  "nodeId" : "ns=1;i=5" ,	"operation" : "ReadTypedValue"
                 , "handle" : 12 }  )",
             R"({"valueText":true,"attributeId":4,"preview":false,"nodeId":"ns=1;i=5","operation":"ReadTypedValue"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":0})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":013})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":13.0})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":1.3e1})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":-1})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":9999999999999999999})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":18446744073709551615})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":18446744073709551616})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","attributeId":null})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","preview":"true"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","preview":TRUE})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","preview":truely})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=a"b\cé"})",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=\xC3\xA9\x7F\"}",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=\xC3\"}",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=a\tb\"}",
             // The same bytes inside a word of a string long enough to be read eight bytes at
             // a time, with plain ones after them.
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=ab\"cdefghijklmnop","preview":true})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=ab\ncdefghijklmnop","preview":true})",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=ab\xC3" "cdefghijklmnop\",\"preview\":true}",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=ab\xC3\xA9" "cdefghijklmnop\",\"preview\":true}",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=ab\tcdefghijklmnop\",\"preview\":true}",
             "{\"operation\":\"ReadTypedValue\",\"nodeId\":\"ns=1;s=ab\x7F\x01" "cdefghijklmnop\",\"preview\":true}",
             // Escapes in a value are read flat and stand for what the parser makes of them;
             // a surrogate, a bad or cut escape, and any escape in a key or in the operation's
             // name take the full path, which pairs or refuses them.
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\"q\" \\ \/ \b\f\n\r\t end","preview":true})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\u0041\u00e9\u00E9\u07FF\u0800\u20AC\uFFFF\u0000"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\uD83D\uDE00"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\uDE00x"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\uD83Dx"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\u12"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\u12G4"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\x41"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;s=\)",
             R"({"operation":"ReadTypedValue","node\u0049d":"ns=1;i=5"})",
             R"({"operation":"Read\u0054ypedValue","nodeId":"ns=1;i=5"})",
             R"({"operation":"ConvertValueEncoding","direction":"decode","encoding":"binary","format":"raw","value":"QUJDRA==","dataTypeId":"i=15","currentValueJson":"{\"UaType\":15,\"Value\":\"\"}"})",
             R"({"operation":"ConvertValueEncoding","direction":"decode","encoding":"json","format":"raw","value":"\"a\\n\u00e9\"","dataTypeId":"i=12"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","nodeId":"ns=1;i=6"})",
             R"({"operation":"ReadTypedValue","nodeId":5})",
             R"({"operation":"ReadTypedValue"})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5","extra":1})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5",})",
             R"({"operation":"ReadTypedValue",nodeId:"ns=1;i=5"})",
             R"({'operation':'ReadTypedValue','nodeId':'ns=1;i=5'})",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5"} // note)",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5"} x)",
             R"({"operation":"ReadTypedValue","nodeId":"ns=1;i=5")",
             R"({"operation":"ReadTypedValue","nodeId":{"i":5}})",
             R"({"operation":"readTypedValue","nodeId":"ns=1;i=5"})",
             R"({"operation":null,"nodeId":"ns=1;i=5"})",
             R"({"nodeId":"ns=1;i=5"})",
             R"({})",
             R"([])",
             R"()",
             R"({"operation":"DeleteSubscriptions","subscription":0})",
             R"({"operation":"CreateSubscription","subscription":1,"requestedPublishingInterval":500,"requestedLifetimeCount":60,"requestedMaxKeepAliveCount":10,"maxNotificationsPerPublish":0,"publishingEnabled":true,"priority":0,"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8})",
         })
        texts.emplace_back(text);
    // Each byte a string's fast reading must stop at, at every place of the first sixteen
    // bytes of a key and of a value (the first word, the second and the byte loop after them),
    // with plain bytes around it.
    for (std::string const special : {"\"", "\\", "\x01", "\x1F", "\x7F", "\x80", "\xC3\xA9", "\xFF", " ", "~"}) {
        // Places 0 to 7 fall in the first eight-byte word of the string, 8 to 15 in the second,
        // and 16 is the byte right after both. Seventeen places, ten special strings and three
        // texts each add 510 cases.
        for (std::size_t at = 0; at <= 16; ++at) {
            std::string const plain = "abcdefghijklmnopqrstuvwx";
            // Splices the special bytes into the first twenty letters. With a backslash the letter
            // behind it decides the outcome: at place 1 the text reads a\bcd, a valid escape, as
            // it does at 5 with \f and at 13 with \n, while place 3 gives \d, which JSON does not
            // know.
            std::string const inner = plain.substr(0, at) + special + plain.substr(at, 20 - at);
            // The member after the value makes the reader find the true end of the string and go
            // on from there. A quote as the special byte closes the value early and leaves letters
            // where a comma or brace is due.
            texts.push_back(R"({"operation":"ReadTypedValue","nodeId":")" + inner + R"(","preview":true})");
            // The same bytes as a member name, placed before nodeId. Whatever the name turns out
            // to be, it is none that the valid requests use, so this tries how both ways treat a
            // key they have to read but cannot place.
            texts.push_back(R"({"operation":"ReadTypedValue",")" + inner + R"(":1,"nodeId":"ns=1;i=5"})");
            // Plain strings of 0 to 16 bytes with only the closing quote and brace behind them.
            // Lengths 0, 8 and 16 end exactly on a word boundary, and for short ones fewer than
            // eight bytes of text may be left to read.
            texts.push_back(R"({"operation":"ReadTypedValue","nodeId":")" + plain.substr(0, at) + R"("})");
        }
    }
    for (std::string const& text : texts) {
        SCOPED_TRACE(text);
        // The parsed tree is the reference: the test does not say which texts are valid, only that
        // reading the text directly must reach the same answer.
        std::optional<OperationRequest> const tree = outcome([&] { return decodeText(text); });
        // The explicit string_view selects the overload that takes text, since a std::string can
        // also convert to a JSON value. The view points into the element of texts, which outlives
        // the call.
        std::optional<OperationRequest> const flat = outcome([&] { return OperationRequest::decode(std::string_view(text)); });
        // Has to be an ASSERT, because the comparison below dereferences flat after testing only
        // tree. Once both are known to agree on success, that test covers the two of them.
        ASSERT_EQ(flat.has_value(), tree.has_value());
        if (tree) {
            // Compares the variants behind the pointers, not the pointers, which differ because
            // each decode builds its own record. Variant equality includes the index, so the kind
            // is compared along with the fields. The handle is not part of the record and plays no
            // role here.
            EXPECT_EQ(*flat->request, *tree->request);
        }
    }
}

TEST(OperationRequestDecode, CreateAndModifyOfAnEventItemDifferOnlyInKind) {
    // The tail of both requests, closing brace included, so the operation name is the only
    // difference between the two texts.
    auto const arguments = std::string(
        R"("subscription":1,"monitoredItem":2,"nodeId":"i=2253","filterJson":"{}","fieldPaths":["/Message"],"queueSize":10,"discardOldest":true})");
    auto const create = decodeText(R"({"operation":"CreateEventMonitoredItem",)" + arguments);
    auto const modify = decodeText(R"({"operation":"ModifyEventMonitoredItem",)" + arguments);
    EXPECT_EQ(create.request->index(), 30u);
    EXPECT_EQ(modify.request->index(), 31u);
    // The records are fetched by index because both alternatives have the same type, and std::get
    // by that type would not compile. Equal records show that the two kinds read the arguments
    // alike.
    EXPECT_EQ(std::get<30>(*create.request), std::get<31>(*modify.request));
    // Variants with different indexes are unequal whatever they hold, so the whole requests differ
    // although the records just compared equal.
    EXPECT_NE(*create.request, *modify.request);
}

// Entry 14 is the Browse request, whose record holds nested objects. The addresses are compared
// because equal contents would also be true of a deep copy.
TEST(OperationRequestDecode, CopiesShareOneRecord) {
    auto const request = decodeText(validRequests[14]);
    auto const copy = request;
    EXPECT_EQ(copy.request.get(), request.request.get());
}

TEST(OperationRequestDecode, DecodesConcurrentlyFromManyThreads) {
    // The table is parsed on first use; concurrent first users must all see it whole.
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts, so the elements never move and each
    // thread writes only its own. That is why no lock is needed. The element type matters too:
    // vector<bool> packs its elements, and neighbouring ones could not be written at the same
    // time.
    std::vector<int> decoded(8, 0);
    for (std::size_t t = 0; t < decoded.size(); ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The rest is captured by reference, which holds because the threads are
        // joined before decoded goes away.
        threads.emplace_back([&, t] {
            // Counts one for each request that yields a record. The texts here must all be valid:
            // an exception leaving a thread function calls std::terminate and would end the whole
            // test program, not just this test.
            for (auto const& text : validRequests) decoded[t] += decodeText(text).request ? 1 : 0;
        });
    }
    // Joining comes before the counters are read. It makes each thread's writes visible here, and
    // a std::thread destroyed while still joinable would terminate the program.
    for (auto& thread : threads) thread.join();
    // A full pass gives 47 in each of the eight counters. A lower number means that a decode
    // returned without a record.
    for (auto count : decoded) EXPECT_EQ(count, static_cast<int>(operationKindCount));
}

}  // namespace
}  // namespace xq::torvan
