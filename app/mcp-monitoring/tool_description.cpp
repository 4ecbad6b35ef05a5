/*
 * Holds the texts that teach an agent to call the tools, and attaches the worked examples to a
 * tool definition. Examples are stored as JSON text and parsed on request; describe looks them up
 * by tool name, writes them into the schemas and appends the same values to the description. The
 * arguments are fetched before anything is changed, so a tool without an example is left as it
 * was. Input and output schemas should be complete before describe runs, since assigning one
 * afterwards discards its examples. The instruction texts are independent of this path, but
 * general and monitoring are worded and spaced to be joined in that order.
 */
#include "mcp-monitoring/tool_description.hpp"
#include "mcp/json.hpp"

#include <stdexcept>
#include <string_view>

namespace xq::torvan::mcp_description {
namespace {

using Json = nlohmann::ordered_json;

// Both views point into string literals, which live as long as the program. That lets the table be
// constexpr and spares it any allocation until a row is parsed.
struct Example {
    std::string_view tool;
    std::string_view arguments;  // compact JSON
};

// One row per tool, searched from the top, so a repeated name would hide the later row. The JSON
// is not checked at compile time: a typing error shows up as a parse exception when that row is
// requested. In the raw literals \" stays as backslash and quote; parsing removes that level once
// and leaves valueJson as a string that still contains JSON.
constexpr Example kInputExamples[] = {
    {"get_access_policy", R"txt({})txt"},
    {"get_connection_info", R"txt({})txt"},
    {"browse_node", R"txt({"nodeId":"i=85","limit":100})txt"},
    {"resolve_node", R"txt({"path":"/2:Plant/2:Motor"})txt"},
    {"read_node", R"txt({"nodeId":"i=2255"})txt"},
    {"read_nodes", R"txt({"nodes":[{"nodeId":"ns=2;s=Motor.Speed"},{"nodeId":"ns=2;s=Motor.State"}]})txt"},
    {"write_node",
     R"txt({"nodeId":"ns=2;s=Motor.Setpoint","attributeId":13,"dataTypeId":"i=11","valueJson":"{\"UaType\":11,\"Value\":42}"})txt"},
    {"read_method_signature", R"txt({"methodId":"ns=2;s=Motor.Start"})txt"},
    {"call_method", R"txt({"objectId":"ns=2;s=Motor","methodId":"ns=2;s=Motor.Start","inputArguments":[]})txt"},
    {"monitor_attribute", R"txt({"nodeId":"ns=2;s=Motor.Speed","samplingIntervalMs":500})txt"},
    {"monitor_events", R"txt({"nodeId":"i=2253","minimumSeverity":500})txt"},
    {"update_monitoring", R"txt({"monitorId":"monitor-example","changes":{"samplingIntervalMs":500}})txt"},
    {"remove_monitoring", R"txt({"monitorId":"monitor-example"})txt"},
};

// Answers the read_node arguments above, which ask for i=2255, the namespace array. It also
// illustrates the rule in the instructions that ns=2 means Value[2]: counting from zero, that
// entry is urn:example:machines, the namespace the Motor ids would belong to. UaType 12 inside the
// string and dataTypeId i=12 outside it name the same type and have to change together.
constexpr std::string_view kReadNodeOutput =
    R"txt({"valueJson":"{\"UaType\":12,\"Value\":[\"http://opcfoundation.org/UA/\",\"urn:example:server\",\"urn:example:machines\"]}","dataTypeId":"i=12"})txt";

// Answers the read_nodes arguments above in the same order, first Motor.Speed and then
// Motor.State. The request leaves out attributeId and the results show 13, the Value attribute.
// The failed entry states one status in three forms, so 2150891520, 0x80340000 and
// BadNodeIdUnknown must stay in agreement. The delimiter txt is needed because the message
// contains a parenthesis followed by a quote, which would end a plain raw literal.
constexpr std::string_view kReadNodesOutput =
    R"txt({"results":[{"nodeId":"ns=2;s=Motor.Speed","attributeId":13,"isError":false,"result":{"valueJson":"{\"UaType\":11,\"Value\":42}","dataTypeId":"i=11"}},{"nodeId":"ns=2;s=Motor.State","attributeId":13,"isError":true,"error":{"category":"opcua","message":"BadNodeIdUnknown (0x80340000)","operation":"read_nodes","statusName":"BadNodeIdUnknown","statusCode":2150891520,"statusHex":"0x80340000"}}]})txt";

// The sequence fields fit together: one batch makes oldest and latest both 1, and
// evictedThroughSequence 0 means nothing has been lost. A reader starting with cursor 0 processes
// batch 1, because 1 is greater than 0, and then moves its cursor to 1. Here dataValue is a nested
// object, unlike valueJson in the tool results, which is a string to be parsed again.
constexpr std::string_view kMonitoringLog =
    R"txt({"version":1,"oldestSequence":1,"latestSequence":1,"evictedThroughSequence":0,"batches":[{"sequence":1,"receivedAt":"2026-01-01T12:00:00Z","updates":[{"type":"attribute","monitorId":"monitor-example","dataValue":{"Value":{"UaType":11,"Value":42},"Status":{"Code":0},"SourceTimestamp":"2026-01-01T11:59:59Z"}}]}]})txt";

// Compact, with non-ASCII characters as UTF-8.
std::string compact(Json const& value) { return mcp::dump(value); }

}  // namespace

// Parses the row anew on each call, so the caller gets its own value and may change it without
// affecting later calls.
Json inputExample(std::string const& toolName) {
    for (Example const& example : kInputExamples) {
        // The comparison covers the full name and is case-sensitive, so "read" does not find
        // "read_node".
        if (example.tool == toolName) return Json::parse(example.arguments);
    }
    // A missing row is an error rather than an empty example. A newly added tool therefore needs a
    // row in the table before describe accepts it.
    throw std::invalid_argument("Missing MCP tool example: " + toolName);
}

// Unlike a missing input example, a missing output example is normal and is reported as JSON null.
// describe uses that null as its signal to stop, so an example added here reaches the schema and
// the description without further changes.
Json outputExample(std::string const& toolName) {
    if (toolName == "read_node") return Json::parse(kReadNodeOutput);
    if (toolName == "read_nodes") return Json::parse(kReadNodesOutput);
    return nullptr;
}

// Meant to run once per tool: a second run replaces the schema examples but appends the
// description lines again.
void describe(mcp::tool& tool) {
    // Has to stay the first statement. It throws for an unknown name, and at this point neither
    // the schemas nor the description have been changed.
    Json const arguments = inputExample(tool.name);
    // JSON Schema expects "examples" to be an array, so the single value is wrapped; for
    // get_access_policy the arguments {} become [{}]. Json::array states the wrapping explicitly,
    // because a bare brace list can be taken for an object or a copy. operator[] adds the key at
    // the end, or overwrites it if it is there, and turns a null schema into an object.
    tool.input_schema["examples"] = Json::array({arguments});
    // Uses the same parsed value as the schema, so the two cannot drift apart. The leading newline
    // separates the line from the description already present.
    tool.description += "\nExample arguments (replace illustrative IDs with discovered IDs): " + compact(arguments);
    Json const content = outputExample(tool.name);
    // Leaves the output schema exactly as given, even when it is null; going on would create an
    // "examples" entry holding null.
    if (content.is_null()) return;
    // The key goes behind those already set, so for a schema made by hostOutput it follows type
    // and oneOf.
    tool.output_schema["examples"] = Json::array({content});
    tool.description += "\nExample structuredContent (optional metadata omitted): " + compact(content);
    // The example shows structuredContent alone, so the top-level isError is not visible in it and
    // has to be put into words. The sentence speaks of the second entry, which ties it to the
    // order in kReadNodesOutput: moving the failed entry there means rewording this line.
    if (tool.name == "read_nodes") {
        tool.description += "\nThis batch has top-level isError=false but its second entry failed; report that node's "
                            "state as unknown.";
    }
}

// A function-local static is built on the first call, with concurrent first calls handled by the
// language, and it does not depend on the initialization order of other source files. Callers get
// a reference to that one string, which stays valid until static objects are destroyed at exit.
// The text starts right after the opening parenthesis, so it has no leading newline, and it ends
// with one.
std::string const& general() {
    static std::string const text = R"txt(Start here
1. Call get_access_policy({}) to find permitted operations and whitelist roots. OPC UA user permissions may further restrict access.
2. Read namespaces with read_node({"nodeId":"i=2255"}). Parse structuredContent.valueJson once as JSON. Its Value array contains namespace URIs: ns=2 means Value[2]. Namespace zero is standard OPC UA. NamespaceArray Value remains permitted by MCP even when other reads are denied.
3. Browse Objects (i=85) or a permitted whitelist root, or use resolve_node for a known browse path. Keep the returned NodeIds.
4. Read one attribute with read_node, or up to 64 ordered attributes with read_nodes. Attribute 13 is Value. Check every result before drawing conclusions.
Use get_connection_info({}) to inspect the remote endpoint URL, SecureChannel and session, or diagnose reconnection. It reads local connection state, even when node reads are denied. Configured settings describe intent; only non-null active fields describe the current channel/session.
Only call tools advertised in tools/list. Example machine names and monitor IDs below are illustrative: replace them with IDs discovered on this connection.

Identifiers and discovery
Only resolve_node accepts node browse paths. Every nodeId, objectId and methodId argument requires a NodeId, not a path or display name. Examples: i=85 and ns=2;s=Motor.Speed. Event selectFields are event field paths, not nodeId arguments.
resolve_node accepts /2:Plant/2:Motor relative to Objects, or i=85/2:Plant with an explicit start. Segments are BrowseNames (namespace index:name); unqualified names use namespace zero. Use browsePathElement returned by browse_node for escaping. If ambiguous=true, inspect targets and select explicitly; never guess the first target.
browse_node is not recursive. Follow local references[].nodeId. isRemote targets require another server. For each page, pass nextOffset as offset with the same nodeId and filters; stop when nextOffset is null. Pages rescan the live address space: deduplicate references by target and reference identity, and restart if references change. Keep the owning object's NodeId when following its forward HasComponent reference to a Method.

Reading results
1. Check the tool result's top-level isError. If true, handle structuredContent.error before using any value.
2. Prefer structuredContent. content text contains the same JSON for compatibility; parse that text only if structuredContent is unavailable. Examples below show structuredContent only, not the full MCP envelope.
3. For read_nodes, also inspect each results[].isError even when the top-level isError is false. Successful entries have result; failed entries have error. Order and duplicate requests are preserved. A batch is not an atomic snapshot.
4. valueJson is a string containing reversible OPC UA JSON. Parse it once to inspect it; preserve UaType and all other representation fields. When writing, serialize the edited object once back into a string, not a nested JSON object and not a double-encoded string.
5. A monitoring DataValue includes quality and available source/server timestamps. Do not treat bad or uncertain quality as healthy. Source time describes the source value; server time is the server's timestamp; receivedAt is application receipt time. A read_node value is a typed value, not a full DataValue: do not invent timestamps or quality fields absent from its response. An unchanged value need not notify.

Writing an attribute
1. Read the same node and attribute with read_node. Check writable, schemas and constraint.
2. Retain its dataTypeId as the schema guard. Edit valueJson using the returned representation and constraints; do not guess the type from an example.
3. Call write_node with that nodeId, attributeId, dataTypeId and serialized valueJson. Check isError and statusCode.
4. After a timeout or connection loss during a write, the outcome may be unknown. Read back after recovery before deciding whether another write is appropriate. Never blindly retry.

Calling a method
1. Browse to the Method and retain the owning object as objectId. Do not use the Method itself or an arbitrary folder as objectId.
2. Call read_method_signature with methodId. Build inputArguments in the returned order using its schemas and constraints.
3. Each argument is a string containing reversible OPC UA Variant JSON; use [] for no inputs. Call call_method with objectId, methodId and inputArguments.
4. Check isError, statusCode and inputArgumentResults before using outputArguments. After a timeout or connection loss, execution may already have occurred. Verify application state or ask the user before retrying; never blindly repeat a method call.

Error recovery
- mcp_policy: use get_access_policy and choose a permitted node/operation; do not repeatedly retry denied access.
- opcua_permission: the OPC UA user lacks permission; an authorized user must change access or credentials.
- connection: the application manages the UA connection and retries. Wait for recovery, then refresh NamespaceArray and rediscover connection-specific IDs. Never reuse another connection's namespace mapping.
- not_found for a monitor: the ID is missing, foreign, expired or invalidated. Recreate only the monitoring still needed in this session.
- invalid_arguments: correct the request against inputSchema; inspect method argument diagnostics when provided.
- opcua: inspect statusName, statusCode, statusHex and diagnostics. BadNodeIdUnknown or BadNoMatch requires rediscovery; other failures require addressing the reported cause.
- remote_target: use the target server through a separate connection.
- capacity: reduce the request or release unused monitors; retry only when capacity is available.
- timeout or internal: report the failure. Reads can be retried after recovery; writes and method calls may have completed and must not be blindly retried.
)txt";
    return text;
}

// Built once and shared in the same way as general(). The line break straight after the opening
// parenthesis belongs to the text: together with the final newline of general() it forms the blank
// line before the heading. Used alone, the text therefore begins with an empty line.
std::string const& monitoring() {
    static std::string const text = R"txt(
Monitoring workflow
The application owns one shared UA Subscription (requested publishing interval 500 ms). Agents configure session-owned MonitoredItems, not the Subscription. Servers may revise intervals and queue sizes; use returned effective settings.
1. Check host capabilities first. Background push requires the host to keep an SSE connection and deliver MCP resource notifications to the agent. If unsupported, say that background push is unavailable. If resources/read is supported, use explicit reads while the task is active; otherwise use read_node/read_nodes for requested snapshots. Do not promise unattended monitoring.
2. Use a stateful MCP session (2025-11-25 or 2025-03-26) and keep the same Mcp-Session-Id. For push, call resources/subscribe with {"uri":"opcua://monitoring"} on its existing SSE connection. For polling only, skip subscribing. In either mode call resources/read with {"uri":"opcua://monitoring"}. Establish a sequence cursor from this session's log; do not reuse a cursor from another session.
3. Create items using monitor_attribute or monitor_events. Save each returned monitorId and effective settings. Creation responses are not measurements. Repeated creation calls create separate items; a timed-out creation must not be blindly retried because an item may already exist.
4. On notifications/resources/updated for opcua://monitoring, call resources/read. A standard notification only signals a change; it does not contain the values. Parse contents[].text as JSON. This resource response uses contents, not a tool's structuredContent envelope.
5. The log contains retained batches, including ones already read. Process batches in sequence order, only where sequence is greater than your last completed sequence (start at 0 for a fresh session); advance the cursor after processing each batch. If your cursor is below evictedThroughSequence, report lost updates and continue with retained batches. Also report explicit gap updates. Do not present the log as complete history.
6. Without an active subscribed SSE stream, read the resource at least every 60 seconds to keep monitors active. Ordinary tool calls do not renew this lease. If the host cannot keep reading, remove the monitors instead of claiming monitoring continues.
7. UA connection or Subscription loss invalidates monitor IDs. After recovery, refresh namespaces, resolve nodes again, and recreate only the items still needed. A new MCP session also needs a new subscription, cursor and monitors. Remove items with remove_monitoring when finished.
Optional experimental.opcuaMonitoring version 1 adds inline batches; standard subscribe/notify/read works without this extension.
)txt";
    return text;
}

// Parsed on each call, so the caller may modify the returned log freely.
Json monitoringExample() { return Json::parse(kMonitoringLog); }

}  // namespace xq::torvan::mcp_description
