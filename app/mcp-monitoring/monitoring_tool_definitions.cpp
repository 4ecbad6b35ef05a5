#include "mcp-monitoring/monitoring_tool_definitions.hpp"

#include "mcp-monitoring/tool_description.hpp"
#include "mcp-monitoring/tool_schema.hpp"

#include <stdexcept>

namespace xq::torvan::monitoring {

using json = nlohmann::ordered_json;

namespace {

constexpr char kMonitorIdText[] =
    "Opaque ID returned by creation in this MCP session; invalid after UA connection/Subscription loss.";
constexpr char kModeText[] = "Disabled retains the item but stops monitoring; Reporting enables delivery.";
constexpr char kChangesText[] =
    "Nonempty partial settings for the existing item's kind. Omitted fields are retained. Set "
    "monitoringMode alone; identity fields cannot change.";

constexpr char kAttributeText[] =
    "Create a session-owned OPC UA MonitoredItem for one attribute (default Value=13). Updates arrive "
    "through opcua://monitoring, not this tool response. The application owns the shared Subscription; "
    "servers may revise requested intervals. Returns monitorId, kind and complete effective settings. "
    "Separate creation calls create distinct items. An unchanged value need not notify; inspect DataValue "
    "quality and timestamps.";
constexpr char kEventsText[] =
    "Create a session-owned event MonitoredItem on an Object/View supporting EventNotifier. Events begin "
    "at creation, with no history or ConditionRefresh. Filter by event type, minimum severity and optional "
    "where expression (AND). Subscribe/read opcua://monitoring for delivery. Returns monitorId, kind, "
    "effective settings and filterResult with field diagnostics. EventId is always selected.";
constexpr char kUpdateText[] =
    "Update an existing session-owned MonitoredItem. Omitted settings are retained; nodeId, attributeId and "
    "kind cannot change. Change monitoringMode alone, separately from other settings. Returns the complete "
    "effective settings (including server revisions); failure preserves previous settings. Missing, foreign "
    "or invalidated monitorId returns not_found. UA connection loss requires recreation.";
constexpr char kRemoveText[] =
    "Remove a session-owned MonitoredItem and release its resources. Idempotent: removed=true only when "
    "this call deleted the item; false for absent, expired, already removed or foreign IDs. UA deletion "
    "failures return an error. Accepted updates may precede the terminal removed status in "
    "opcua://monitoring; no new samples follow it.";

json stringProperty(char const* description) {
    json p = json::object();
    p["type"] = "string";
    p["minLength"] = 1;
    p["maxLength"] = 1024;
    p["description"] = description;
    return p;
}

json queueSizeProperty(int byDefault) {
    json p = json::object();
    p["type"] = "integer";
    p["minimum"] = 1;
    p["maximum"] = 1000;
    p["default"] = byDefault;
    p["description"] = "Server queue capacity; 1 keeps the latest queued attribute value. Server may revise it.";
    return p;
}

json discardOldestProperty() {
    json p = json::object();
    p["type"] = "boolean";
    p["default"] = true;
    p["description"] = "Discard the oldest queued update when full.";
    return p;
}

json modeProperty() {
    json p = json::object();
    p["type"] = "string";
    p["enum"] = json::array({"Reporting", "Disabled"});
    p["default"] = "Reporting";
    p["description"] = kModeText;
    return p;
}

void appendAttributeProperties(json& properties) {
    json attribute = json::object();
    attribute["type"] = "integer";
    attribute["minimum"] = 1;
    attribute["maximum"] = 27;
    attribute["default"] = 13;
    attribute["description"] = "OPC UA attribute ID; Value=13. Other attributes require server support.";
    properties["attributeId"] = std::move(attribute);

    json sampling = json::object();
    sampling["type"] = "number";
    sampling["minimum"] = 0;
    sampling["maximum"] = 1000000000000.0;
    sampling["default"] = 250;
    sampling["description"] = "Requested sampling interval in milliseconds; 0 requests the fastest supported "
                              "rate. Returned settings contain the revised interval.";
    properties["samplingIntervalMs"] = std::move(sampling);

    json timestamps = json::object();
    timestamps["type"] = "string";
    timestamps["enum"] = json::array({"Both", "Source", "Server", "Neither"});
    timestamps["default"] = "Both";
    timestamps["description"] = "UA source/server timestamps to include in delivered DataValues.";
    properties["timestampsToReturn"] = std::move(timestamps);

    json trigger = json::object();
    trigger["const"] = "StatusValue";
    trigger["default"] = "StatusValue";
    json deadbandType = json::object();
    deadbandType["enum"] = json::array({"None", "Absolute", "Percent"});
    deadbandType["default"] = "None";
    json deadbandValue = json::object();
    deadbandValue["type"] = "number";
    deadbandValue["minimum"] = 0;
    deadbandValue["default"] = 0;
    json filterProperties = json::object();
    filterProperties["trigger"] = std::move(trigger);
    filterProperties["deadbandType"] = std::move(deadbandType);
    filterProperties["deadbandValue"] = std::move(deadbandValue);
    json filter = json::object();
    filter["type"] = "object";
    filter["properties"] = std::move(filterProperties);
    filter["additionalProperties"] = false;
    filter["description"] = "Value-only filter, defaults to StatusValue/None/0. Status changes still report. "
                            "Absolute uses engineering units; Percent uses EURange and requires 0\u2013100. "
                            "Example: {\"deadbandType\":\"Absolute\",\"deadbandValue\":0.5}.";
    properties["dataChangeFilter"] = std::move(filter);
}

void appendEventProperties(json& properties) {
    json type = json::object();
    type["type"] = "string";
    type["default"] = "i=2041";
    type["description"] = "Event type NodeId (default BaseEventType); includes subtypes via OfType.";
    properties["eventTypeId"] = std::move(type);

    json severity = json::object();
    severity["type"] = "integer";
    severity["minimum"] = 0;
    severity["maximum"] = 1000;
    severity["default"] = 0;
    severity["description"] = "Minimum event Severity, inclusive.";
    properties["minimumSeverity"] = std::move(severity);

    json items = json::object();
    items["type"] = "string";
    items["minLength"] = 1;
    items["maxLength"] = 1024;
    json fields = json::object();
    fields["type"] = "array";
    fields["items"] = std::move(items);
    fields["maxItems"] = 64;
    fields["default"] = json::array({"/EventId", "/EventType", "/SourceNode", "/Time", "/Message", "/Severity"});
    fields["description"] =
        "Ordered event field browse paths. EventId is appended when absent; at most 64 fields including EventId.";
    properties["selectFields"] = std::move(fields);

    json where = json::object();
    where["type"] = "string";
    where["maxLength"] = 65536;
    where["default"] = "";
    where["description"] =
        "Additional event-editor filter expression, e.g. /Severity >= 500. ANDed with event type and minimum severity.";
    properties["where"] = std::move(where);
}

void removeDefaults(json& properties) {
    for (auto& [key, property] : properties.items()) {
        if (property.is_object()) property.erase("default");
    }
}

json annotations(bool idempotent) {
    json a = json::object();
    a["readOnlyHint"] = false;
    a["destructiveHint"] = false;
    a["idempotentHint"] = idempotent;
    return a;
}

json monitorSuccess(json settings) {
    json properties = json::object();
    properties["monitorId"] = mcp_contract::string();
    properties["kind"] = json{{"enum", json::array({"attribute", "events"})}};
    properties["settings"] = std::move(settings);
    properties["filterResult"] = json{{"type", "object"}};
    return mcp_contract::object(std::move(properties), json::array({"monitorId", "kind", "settings"}));
}

json changesSchema() {
    json list = json::array();
    json attributeProperties;
    for (char const* name : {"monitor_attribute", "monitor_events"}) {
        json properties = toolDefinition(name).input_schema["properties"];
        if (attributeProperties.is_null()) attributeProperties = properties;
        properties.erase("nodeId");
        properties.erase("attributeId");
        properties.erase("monitoringMode");
        removeDefaults(properties);
        json branch = mcp_contract::object(std::move(properties), json::array());
        branch["additionalProperties"] = false;
        branch["minProperties"] = 1;
        list.push_back(std::move(branch));
    }
    json modeOnlyProperties = json::object();
    modeOnlyProperties["monitoringMode"] = attributeProperties["monitoringMode"];
    json modeOnly = mcp_contract::object(std::move(modeOnlyProperties), json::array({"monitoringMode"}));
    modeOnly["properties"]["monitoringMode"].erase("default");
    modeOnly["additionalProperties"] = false;

    json changes = json::object();
    changes["type"] = "object";
    changes["description"] = kChangesText;
    changes["oneOf"] = json::array({std::move(modeOnly), json{{"anyOf", std::move(list)}}});
    return changes;
}

} // namespace

mcp::tool toolDefinition(std::string const& name) {
    bool attribute = name == "monitor_attribute";
    bool events = name == "monitor_events";
    bool update = name == "update_monitoring";
    bool remove = name == "remove_monitoring";
    if (!attribute && !events && !update && !remove) throw std::invalid_argument("Unknown monitoring tool: " + name);

    mcp::tool tool;
    tool.name = name;
    tool.description = attribute ? kAttributeText : events ? kEventsText : update ? kUpdateText : kRemoveText;

    json properties = json::object();
    json required = json::array();
    if (attribute || events) {
        properties["nodeId"] = stringProperty("Local NodeId returned by browse_node or resolve_node; e.g. ns=2;s=Motor.Speed");
        required.push_back("nodeId");
        properties["queueSize"] = queueSizeProperty(attribute ? 1 : 100);
        properties["discardOldest"] = discardOldestProperty();
        properties["monitoringMode"] = modeProperty();
        if (attribute) {
            appendAttributeProperties(properties);
        } else {
            appendEventProperties(properties);
        }
    } else {
        properties["monitorId"] = stringProperty(kMonitorIdText);
        required.push_back("monitorId");
        if (update) {
            properties["changes"] = changesSchema();
            required.push_back("changes");
        }
    }

    json input = json::object();
    input["type"] = "object";
    input["properties"] = properties;
    input["required"] = std::move(required);
    input["additionalProperties"] = false;
    tool.input_schema = std::move(input);

    json success;
    if (remove) {
        json p = json::object();
        p["monitorId"] = json{{"type", "string"}};
        p["removed"] = json{{"type", "boolean"}};
        success = mcp_contract::object(std::move(p), json::array({"monitorId", "removed"}));
    } else if (update) {
        json anyOf = json::array();
        for (char const* kind : {"monitor_attribute", "monitor_events"}) {
            anyOf.push_back(toolDefinition(kind).output_schema["oneOf"][0]["properties"]["settings"]);
        }
        success = monitorSuccess(json{{"anyOf", std::move(anyOf)}});
    } else {
        json settingsProperties = properties;
        removeDefaults(settingsProperties);
        settingsProperties["queueSize"].erase("maximum");
        if (settingsProperties.contains("samplingIntervalMs")) settingsProperties["samplingIntervalMs"].erase("maximum");
        json settings = mcp_contract::object(std::move(settingsProperties),
                                             json::array({"nodeId", "queueSize", "discardOldest", "monitoringMode"}));
        json kindRequired = events ? json::array({"eventTypeId", "minimumSeverity", "where", "selectFields"})
                                   : json::array({"attributeId", "samplingIntervalMs", "timestampsToReturn"});
        for (json const& key : kindRequired) settings["required"].push_back(key);
        success = monitorSuccess(std::move(settings));
    }
    tool.output_schema = mcp_contract::output(std::move(success));
    tool.annotations = annotations(remove);
    mcp_description::describe(tool);
    return tool;
}

} // namespace xq::torvan::monitoring
