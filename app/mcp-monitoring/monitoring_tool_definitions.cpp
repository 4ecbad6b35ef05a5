/*
 * Builds the JSON Schema definitions of the four monitoring tools. Small helpers each return the
 * schema of one setting, and toolDefinition assembles them into a tool's input and output schemas.
 * The two creation tools are the source: their input properties, stripped of defaults and request
 * limits, become the settings they report, and the update tool takes both its accepted changes and
 * its result from finished creation definitions. A setting added to a creation tool therefore
 * reaches the other schemas by itself, except for the lists of required settings. No state is kept
 * between calls.
 */
#include "mcp-monitoring/monitoring_tool_definitions.hpp"

#include <stdexcept>
#include <utility>

#include "mcp-monitoring/tool_description.hpp"
#include "mcp-monitoring/tool_schema.hpp"

namespace xq::torvan::monitoring {
namespace {

using Json = nlohmann::ordered_json;

// A required-looking text: the empty string is refused and 1024 characters is the longest
// accepted. JSON Schema counts characters here, not bytes.
Json boundedString(char const* description) {
    Json out = Json::object();
    out["type"] = "string";
    out["minLength"] = 1;
    out["maxLength"] = 1024;
    out["description"] = description;
    return out;
}

Json monitorId() {
    return boundedString(
        R"txt(Opaque ID returned by creation in this MCP session; invalid after UA connection/Subscription loss.)txt");
}
Json nodeId() {
    return boundedString(R"txt(Local NodeId returned by browse_node or resolve_node; e.g. ns=2;s=Motor.Speed)txt");
}

// The default depends on the kind of monitor, so the caller passes it; it has to lie within 1 to
// 1000 for the schema to accept its own default.
Json queueSize(int defaultSize) {
    Json out = Json::object();
    out["type"] = "integer";
    out["minimum"] = 1;
    out["maximum"] = 1000;
    out["default"] = defaultSize;
    out["description"] =
        R"txt(Server queue capacity; 1 keeps the latest queued attribute value. Server may revise it.)txt";
    return out;
}

Json discardOldest() {
    Json out = Json::object();
    out["type"] = "boolean";
    out["default"] = true;
    out["description"] = R"txt(Discard the oldest queued update when full.)txt";
    return out;
}

// OPC UA also defines a Sampling mode; the enum leaves it out, so a request for it does not match
// the schema.
Json monitoringMode() {
    Json out = Json::object();
    out["type"] = "string";
    out["enum"] = Json::array({"Reporting", "Disabled"});
    out["default"] = "Reporting";
    out["description"] = R"txt(Disabled retains the item but stops monitoring; Reporting enables delivery.)txt";
    return out;
}

// The standard OPC UA attribute ids run from 1 to 27, which gives the two bounds.
Json attributeId() {
    Json out = Json::object();
    out["type"] = "integer";
    out["minimum"] = 1;
    out["maximum"] = 27;
    out["default"] = 13;
    out["description"] = R"txt(OPC UA attribute ID; Value=13. Other attributes require server support.)txt";
    return out;
}

// The type is number rather than integer, so a fraction of a millisecond such as 0.5 is accepted.
Json samplingIntervalMs() {
    Json out = Json::object();
    out["type"] = "number";
    out["minimum"] = 0;
    out["maximum"] = 1000000000000.0;  // a floating-point bound: written 1000000000000.0
    out["default"] = 250;
    out["description"] =
        R"txt(Requested sampling interval in milliseconds; 0 requests the fastest supported rate. Returned settings contain the revised interval.)txt";
    return out;
}

Json timestampsToReturn() {
    Json out = Json::object();
    out["type"] = "string";
    out["enum"] = Json::array({"Both", "Source", "Server", "Neither"});
    out["default"] = "Both";
    out["description"] = R"txt(UA source/server timestamps to include in delivered DataValues.)txt";
    return out;
}

// The object has no default of its own; its members carry them, so {"deadbandValue":0.5} still
// reads as trigger StatusValue and deadbandType None. The upper limit of 100 for Percent is told
// in the description, while the schema states just the lower bound of 0. An unknown member is
// refused by additionalProperties.
Json dataChangeFilter() {
    Json trigger = Json::object();
    trigger["const"] = "StatusValue";
    trigger["default"] = "StatusValue";
    Json deadbandType = Json::object();
    deadbandType["enum"] = Json::array({"None", "Absolute", "Percent"});
    deadbandType["default"] = "None";
    Json deadbandValue = Json::object();
    deadbandValue["type"] = "number";
    deadbandValue["minimum"] = 0;
    deadbandValue["default"] = 0;
    Json properties = Json::object();
    properties["trigger"] = std::move(trigger);
    properties["deadbandType"] = std::move(deadbandType);
    properties["deadbandValue"] = std::move(deadbandValue);
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["additionalProperties"] = false;
    out["description"] =
        R"txt(Value-only filter, defaults to StatusValue/None/0. Status changes still report. Absolute uses engineering units; Percent uses EURange and requires 0–100. Example: {"deadbandType":"Absolute","deadbandValue":0.5}.)txt";
    return out;
}

Json eventTypeId() {
    Json out = Json::object();
    out["type"] = "string";
    out["default"] = "i=2041";
    out["description"] = R"txt(Event type NodeId (default BaseEventType); includes subtypes via OfType.)txt";
    return out;
}

// The bound is inclusive, so the default of 0 filters out no event by severity.
Json minimumSeverity() {
    Json out = Json::object();
    out["type"] = "integer";
    out["minimum"] = 0;
    out["maximum"] = 1000;
    out["default"] = 0;
    out["description"] = R"txt(Minimum event Severity, inclusive.)txt";
    return out;
}

// The limit of 64 counts EventId, which the description says is appended when absent: 63 other
// paths become 64 fields. maxItems sees just the paths as sent, so the description carries that
// part of the rule.
Json selectFields() {
    Json items = Json::object();
    items["type"] = "string";
    items["minLength"] = 1;
    items["maxLength"] = 1024;
    Json out = Json::object();
    out["type"] = "array";
    out["items"] = std::move(items);
    out["maxItems"] = 64;
    out["default"] = Json::array({"/EventId", "/EventType", "/SourceNode", "/Time", "/Message", "/Severity"});
    out["description"] =
        R"txt(Ordered event field browse paths. EventId is appended when absent; at most 64 fields including EventId.)txt";
    return out;
}

// Unlike the ids, this text has no minimum length, and it may be far longer because it holds a
// whole expression.
Json where() {
    Json out = Json::object();
    out["type"] = "string";
    out["maxLength"] = 65536;
    out["default"] = "";
    out["description"] =
        R"txt(Additional event-editor filter expression, e.g. /Severity >= 500. ANDed with event type and minimum severity.)txt";
    return out;
}

// Removes the default at the top level of each property; erasing a missing key does nothing.
// Defaults nested deeper, such as those of the members of dataChangeFilter, stay.
void dropDefaults(Json& properties) {
    for (auto& item : properties.items()) item.value().erase("default");
}

// Derives the accepted changes from the creation tools. It may ask toolDefinition for those two
// alone: asking for update_monitoring would come back here without end.
Json changesSchema() {
    Json branches = Json::array();
    for (char const* creator : {"monitor_attribute", "monitor_events"}) {
        // This must be a copy, as the definition it is read from is a temporary that is gone after
        // this statement.
        Json properties = toolDefinition(creator).input_schema.at("properties");
        // The identity fields and the mode leave the branch, so that additionalProperties below
        // refuses them. The events tool has no attributeId, and erasing it there is harmless.
        properties.erase("nodeId");
        properties.erase("attributeId");
        properties.erase("monitoringMode");
        // An omitted field means "keep the present value" in an update; a default left here would
        // tell the agent that it is reset.
        dropDefaults(properties);
        // Nothing is required, so a partial change passes, while minProperties refuses an empty
        // one.
        Json branch = mcp_contract::object(std::move(properties), Json::array());
        branch["additionalProperties"] = false;
        branch["minProperties"] = 1;
        branches.push_back(std::move(branch));
    }
    Json mode = toolDefinition("monitor_attribute").input_schema.at("properties").at("monitoringMode");
    mode.erase("default");
    Json modeOnly = mcp_contract::object(Json{{"monitoringMode", std::move(mode)}}, Json::array({"monitoringMode"}));
    modeOnly["additionalProperties"] = false;
    Json out = Json::object();
    out["type"] = "object";
    out["description"] =
        R"txt(Nonempty partial settings for the existing item's kind. Omitted fields are retained. Set monitoringMode alone; identity fields cannot change.)txt";
    // The branches are joined by anyOf because they overlap: {"queueSize":5} fits both kinds,
    // which a oneOf would refuse. The outer oneOf is exact, since the mode is required on one side
    // and forbidden on the other. So {"monitoringMode":"Disabled","queueSize":5} fits neither, and
    // neither does a mix such as samplingIntervalMs with minimumSeverity.
    out["oneOf"] = Json::array({std::move(modeOnly), Json{{"anyOf", std::move(branches)}}});
    return out;
}

// Turns the creation properties into the schema of the effective settings. The properties come by
// value, so the caller's input schema keeps its defaults and maxima.
Json settingsSchema(std::string const& name, Json properties) {
    dropDefaults(properties);
    // The maxima limit what an agent may request, but the server may revise the value; a revised
    // queue of 2000 must still match the result schema.
    properties["queueSize"].erase("maximum");
    // The check is needed because operator[] would add an empty samplingIntervalMs to the event
    // settings.
    if (properties.contains("samplingIntervalMs")) properties["samplingIntervalMs"].erase("maximum");
    // Settings are reported in full, so fields that are optional on creation are required here. A
    // new setting has to be added to these lists by hand; dataChangeFilter is in none of them and
    // so remains optional.
    Json required = Json::array({"nodeId", "queueSize", "discardOldest", "monitoringMode"});
    if (name == "monitor_events") {
        for (char const* key : {"eventTypeId", "minimumSeverity", "where", "selectFields"}) required.push_back(key);
    } else {
        for (char const* key : {"attributeId", "samplingIntervalMs", "timestampsToReturn"}) required.push_back(key);
    }
    return mcp_contract::object(std::move(properties), std::move(required));
}

// The settings schema is passed in because an update may concern either kind. filterResult is
// declared but not required, so a result without it is valid.
Json monitorResult(Json settings) {
    Json properties = Json::object();
    properties["monitorId"] = mcp_contract::string();
    properties["kind"] = Json{{"enum", Json::array({"attribute", "events"})}};
    properties["settings"] = std::move(settings);
    properties["filterResult"] = Json{{"type", "object"}};
    return mcp_contract::object(std::move(properties), Json::array({"monitorId", "kind", "settings"}));
}

}  // namespace

// Creation definitions are built directly, while update_monitoring calls back into this function
// five times: three for its changes and two for its result. The nesting ends there, because the
// creation branches use neither changesSchema nor another definition.
mcp::tool toolDefinition(std::string const& name) {
    mcp::tool tool;
    tool.name = name;
    Json properties = Json::object();
    Json required = Json::array();
    if (name == "monitor_attribute" || name == "monitor_events") {
        bool const attribute = name == "monitor_attribute";
        tool.description =
            attribute
                ? R"txt(Create a session-owned OPC UA MonitoredItem for one attribute (default Value=13). Updates arrive through opcua://monitoring, not this tool response. The application owns the shared Subscription; servers may revise requested intervals. Returns monitorId, kind and complete effective settings. Separate creation calls create distinct items. An unchanged value need not notify; inspect DataValue quality and timestamps.)txt"
                : R"txt(Create a session-owned event MonitoredItem on an Object/View supporting EventNotifier. Events begin at creation, with no history or ConditionRefresh. Filter by event type, minimum severity and optional where expression (AND). Subscribe/read opcua://monitoring for delivery. Returns monitorId, kind, effective settings and filterResult with field diagnostics. EventId is always selected.)txt";
        properties["nodeId"] = nodeId();
        required.push_back("nodeId");
        // One queued value keeps just the latest reading of an attribute, whereas each event is a
        // separate occurrence, so events get room for 100.
        properties["queueSize"] = queueSize(attribute ? 1 : 100);
        properties["discardOldest"] = discardOldest();
        properties["monitoringMode"] = monitoringMode();
        if (attribute) {
            properties["attributeId"] = attributeId();
            properties["samplingIntervalMs"] = samplingIntervalMs();
            properties["timestampsToReturn"] = timestampsToReturn();
            properties["dataChangeFilter"] = dataChangeFilter();
        } else {
            properties["eventTypeId"] = eventTypeId();
            properties["minimumSeverity"] = minimumSeverity();
            properties["selectFields"] = selectFields();
            properties["where"] = where();
        }
    } else if (name == "update_monitoring" || name == "remove_monitoring") {
        tool.description =
            name == "update_monitoring"
                ? R"txt(Update an existing session-owned MonitoredItem. Omitted settings are retained; nodeId, attributeId and kind cannot change. Change monitoringMode alone, separately from other settings. Returns the complete effective settings (including server revisions); failure preserves previous settings. Missing, foreign or invalidated monitorId returns not_found. UA connection loss requires recreation.)txt"
                : R"txt(Remove a session-owned MonitoredItem and release its resources. Idempotent: removed=true only when this call deleted the item; false for absent, expired, already removed or foreign IDs. UA deletion failures return an error. Accepted updates may precede the terminal removed status in opcua://monitoring; no new samples follow it.)txt";
        properties["monitorId"] = monitorId();
        required.push_back("monitorId");
        if (name == "update_monitoring") {
            properties["changes"] = changesSchema();
            required.push_back("changes");
        }
    } else {
        // Unknown names stop here, so the else branch further down can only mean one of the two
        // creation tools.
        throw std::invalid_argument("Unknown monitoring tool: " + name);
    }

    Json success;
    if (name == "remove_monitoring") {
        Json result = Json::object();
        result["monitorId"] = Json{{"type", "string"}};
        result["removed"] = Json{{"type", "boolean"}};
        success = mcp_contract::object(std::move(result), Json::array({"monitorId", "removed"}));
    } else if (name == "update_monitoring") {
        Json both = Json::array();
        for (char const* creator : {"monitor_attribute", "monitor_events"}) {
            // The path relies on mcp_contract::output placing the success schema first in oneOf;
            // if that layout changes, at() throws or this picks up another schema.
            both.push_back(toolDefinition(creator).output_schema.at("oneOf").at(0).at("properties").at("settings"));
        }
        success = monitorResult(Json{{"anyOf", std::move(both)}});
    } else {
        // The properties are copied here and moved into the input schema afterwards; the other
        // order would derive the settings from a moved-from object.
        success = monitorResult(settingsSchema(name, properties));
    }

    Json input = Json::object();
    input["type"] = "object";
    input["properties"] = std::move(properties);
    input["required"] = std::move(required);
    input["additionalProperties"] = false;
    tool.input_schema = std::move(input);
    tool.output_schema = mcp_contract::output(std::move(success));
    Json annotations = Json::object();
    annotations["readOnlyHint"] = false;
    annotations["destructiveHint"] = false;
    // Repeating a removal leaves the item removed and merely reports removed=false, whereas
    // repeating a creation makes a second item.
    annotations["idempotentHint"] = name == "remove_monitoring";
    tool.annotations = std::move(annotations);
    // Runs last, on the assembled tool. It also runs in the nested calls, so the update schemas
    // are taken from creation definitions that have already passed through it.
    mcp_description::describe(tool);
    return tool;
}

}  // namespace xq::torvan::monitoring
