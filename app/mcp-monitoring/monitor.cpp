/*
 * Turns an agent's settings for one monitor into a complete, checked set and then into the JSON
 * operations for the OPC UA client. parseSettings lays the given values over defaults and checks
 * the outcome; applyChanges merges a change and sends it through the same parser. The operation
 * builders read the settings without checking them again and so depend on that pass. revise stores
 * what the server actually granted, and result and status describe the monitor to the agent. Bad
 * input ends in std::invalid_argument. Nothing here locks, so callers must guard a shared Monitor.
 */
#include "mcp-monitoring/monitor.hpp"

#include <cmath>
#include <stdexcept>

namespace xq::torvan::monitoring {

using json = nlohmann::ordered_json;

namespace {

constexpr std::size_t maxTextBytes = 1024;
constexpr std::size_t maxWhereBytes = 65536;
constexpr std::size_t maxEventFields = 64;

// The noreturn mark lets functions such as oneOf end in a call to this without a return statement.
[[noreturn]] void invalid(std::string const& text) { throw std::invalid_argument(text); }

json defaultFilter() {
    json filter = json::object();
    filter["trigger"] = "StatusValue";
    filter["deadbandType"] = "None";
    filter["deadbandValue"] = 0;
    return filter;
}

json defaultSelectFields() {
    return json::array({"/EventId", "/EventType", "/SourceNode", "/Time", "/Message", "/Severity"});
}

// Key by key: a key the target holds keeps its place, a new one is appended; objects are
// replaced whole.
void overlay(json& target, json const& source) {
    for (auto const& [key, value] : source.items()) target[key] = value;
}

// Together with isKindKey this is the full list of accepted settings: a new one has to be added
// here or there, or parseSettings rejects it as unknown.
bool isSharedKey(std::string const& key) {
    return key == "nodeId" || key == "queueSize" || key == "discardOldest" || key == "monitoringMode";
}

bool isKindKey(std::string const& key, bool events) {
    if (events) return key == "eventTypeId" || key == "minimumSeverity" || key == "selectFields" || key == "where";
    return key == "attributeId" || key == "samplingIntervalMs" || key == "dataChangeFilter" ||
           key == "timestampsToReturn";
}

// Replaces requiredString's message with its own, so a missing, non-text or unlisted value gives
// the same error.
std::string oneOf(json const& settings, char const* key, std::initializer_list<char const*> allowed,
                  std::string const& failure) {
    std::string text;
    try {
        text = requiredString(settings, key);
    } catch (std::invalid_argument const&) {
        invalid(failure);
    }
    for (char const* candidate : allowed) {
        if (text == candidate) return text;
    }
    invalid(failure);
}

// Fills up a partial filter and checks it in place:
// {"deadbandType":"Absolute","deadbandValue":0.5} gains trigger "StatusValue". The caller makes
// sure the filter key exists, as the lookup would otherwise insert null.
void checkFilter(json& settings) {
    json& given = settings["dataChangeFilter"];
    // attributeId must already be present: inserting a key into an ordered_json object can move
    // its members and leave `given` dangling.
    if (settings["attributeId"] != 13) invalid("DataChangeFilter requires Value attribute");
    if (!given.is_object()) invalid("Invalid DataChangeFilter");
    for (auto const& [key, value] : given.items()) {
        if (key != "trigger" && key != "deadbandType" && key != "deadbandValue") invalid("Unknown filter field");
    }
    json filter = defaultFilter();
    overlay(filter, given);
    given = filter;
    if (requiredString(filter, "trigger") != "StatusValue") invalid("Unsupported filter trigger");
    std::string type = requiredString(filter, "deadbandType");
    double maximum = 0;
    if (type == "Percent") {
        // A percentage ends at 100; the other types only need a finite, non-negative value within
        // a very wide bound. The value is checked even for "None".
        maximum = 100;
    } else if (type == "None" || type == "Absolute") {
        maximum = 1e300;
    } else {
        invalid("Invalid deadbandType");
    }
    requiredNumber(filter, "deadbandValue", maximum);
}

}  // namespace

std::string requiredString(json const& value, char const* key) {
    if (!value.is_object()) invalid(std::string("Invalid ") + key);
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) invalid(std::string("Invalid ") + key);
    auto const& text = it->get_ref<std::string const&>();
    // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
    if (text.empty() || text.size() > maxTextBytes) invalid(std::string("Invalid ") + key);
    return text;
}

void requiredInteger(json const& settings, char const* key, std::int32_t minimum, std::int32_t maximum) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number_integer()) invalid(std::string("Invalid ") + key);
    // Compared as a double because a narrow integer could wrap into the range: 4294967297 read as
    // 32 bits would be 1 and pass.
    double number = it->get<double>();
    if (number < minimum || number > maximum) invalid(std::string("Invalid ") + key);
}

void requiredNumber(json const& settings, char const* key, double maximum) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) invalid(std::string("Invalid ") + key);
    double number = it->get<double>();
    // NaN compares false with both bounds and would slip through without the finiteness test.
    if (!std::isfinite(number) || number < 0 || number > maximum) invalid(std::string("Invalid ") + key);
}

// Returns a complete settings object or throws. Unknown keys are refused first, including those of
// the other kind: attributeId is unknown for an event monitor. nodeId is the one setting without a
// default that must be given.
json parseSettings(json settings, bool events) {
    if (!settings.is_object()) invalid("Expected arguments object");
    for (auto const& [key, value] : settings.items()) {
        if (!isSharedKey(key) && !isKindKey(key, events)) invalid("Unknown setting: " + key);
    }
    json result = json::object();
    result["nodeId"] = requiredString(settings, "nodeId");
    result["queueSize"] = events ? 100 : 1;
    result["discardOldest"] = true;
    result["monitoringMode"] = "Reporting";
    if (events) {
        result["eventTypeId"] = "i=2041";
        result["minimumSeverity"] = 0;
        result["where"] = "";
        result["selectFields"] = defaultSelectFields();
    } else {
        result["attributeId"] = 13;
        result["samplingIntervalMs"] = 250;
        result["timestampsToReturn"] = "Both";
    }
    // The checks below run on the merged object. An explicit null does not count as absent: it
    // replaces the default and then fails its check.
    overlay(result, settings);

    requiredInteger(result, "queueSize", 1, 1000);
    if (!result["discardOldest"].is_boolean()) invalid("Invalid discardOldest");
    oneOf(result, "monitoringMode", {"Reporting", "Disabled"}, "Invalid monitoringMode");

    if (events) {
        requiredString(result, "eventTypeId");
        requiredInteger(result, "minimumSeverity", 0, 1000);
        json const& where = result["where"];
        // Not requiredString, because an empty clause is allowed and the size limit is larger.
        if (!where.is_string() || where.get_ref<std::string const&>().size() > maxWhereBytes) invalid("Invalid where");
        json& fields = result["selectFields"];
        if (!fields.is_array()) invalid("Invalid selectFields");
        bool hasEventId = false;
        for (json const& field : fields) {
            if (!field.is_string()) invalid("Invalid field path");
            auto const& path = field.get_ref<std::string const&>();
            if (path.empty() || path.size() > maxTextBytes) invalid("Invalid field path");
            if (path == "/EventId") hasEventId = true;
        }
        // Added before the count is checked: 64 paths without /EventId make 65 and are refused,
        // while 64 that include it pass. An empty list becomes just /EventId.
        if (!hasEventId) fields.push_back("/EventId");
        if (fields.size() > maxEventFields) invalid("Too many event fields");
        return result;
    }

    requiredInteger(result, "attributeId", 1, 27);
    requiredNumber(result, "samplingIntervalMs", 1e12);
    oneOf(result, "timestampsToReturn", {"Both", "Source", "Server", "Neither"}, "Invalid timestampsToReturn");
    // The default filter goes to attribute 13 alone; checkFilter refuses a filter on any other
    // attribute.
    if (result["attributeId"] == 13 && !result.contains("dataChangeFilter")) {
        result["dataChangeFilter"] = defaultFilter();
    }
    if (result.contains("dataChangeFilter")) checkFilter(result);
    return result;
}

// Applies a change and tells the caller which operation carries it to the server. settings is
// assigned last, from a successful parse, so a refused change leaves the monitor as it was.
MonitorAction Monitor::applyChanges(json const& changes) {
    if (!changes.is_object() || changes.empty()) invalid("Expected nonempty changes");
    if (changes.contains("nodeId") || changes.contains("attributeId") || changes.contains("kind")) {
        invalid("Monitor identity is immutable");
    }
    MonitorAction action = MonitorAction::Modify;
    if (changes.contains("monitoringMode")) {
        // The mode has an operation of its own, so {"monitoringMode":"Disabled","queueSize":10}
        // would need two and is refused.
        if (changes.size() > 1) invalid("Change mode separately from parameters");
        action = MonitorAction::SetMonitoringMode;
    }
    json merged = settings;
    overlay(merged, changes);
    auto filter = changes.find("dataChangeFilter");
    // overlay replaced the filter whole, so the partial change is merged again with the old one.
    // With "Absolute" and 2 in force, {"deadbandValue":5} gives "Absolute" and 5; without this
    // step the type would fall back to "None".
    if (filter != changes.end() && filter->is_object() && settings.contains("dataChangeFilter")) {
        json combined = settings["dataChangeFilter"];
        overlay(combined, *filter);
        merged["dataChangeFilter"] = std::move(combined);
    }
    settings = parseSettings(std::move(merged), events);
    return action;
}

// Takes over the values the server revised; a key missing from the answer leaves the setting
// alone.
void Monitor::revise(json const& answer) {
    if (!answer.is_object()) return;
    if (auto it = answer.find("queueSize"); it != answer.end()) settings["queueSize"] = *it;
    if (!events) {
        if (auto it = answer.find("samplingInterval"); it != answer.end()) settings["samplingIntervalMs"] = *it;
        return;
    }
    auto it = answer.find("filterResult");
    // A null or empty filter result does not overwrite one stored earlier.
    if (it != answer.end() && !it->is_null() && !((it->is_object() || it->is_array()) && it->empty())) {
        filterResult = *it;
    }
}

json Monitor::result() const {
    json out = json::object();
    out["monitorId"] = id;
    out["kind"] = events ? "events" : "attribute";
    out["settings"] = settings;
    if (events) out["filterResult"] = filterResult;
    return out;
}

json Monitor::status(char const* state, char const* reason) const {
    json out = json::object();
    out["type"] = "status";
    out["monitorId"] = id;
    out["state"] = state;
    out["reason"] = reason;
    // Converted to a string because comparing two char pointers would compare addresses. Only a
    // settings change carries the full description of the monitor.
    if (std::string(reason) == "settingsChanged") overlay(out, result());
    return out;
}

namespace {

// These helpers give the numeric values of the OPC UA enumerations. They read const objects, where
// a missing key cannot be inserted, so the settings must have been through parseSettings.
int modeNumber(json const& settings) { return settings["monitoringMode"] == "Reporting" ? 2 : 0; }

int timestampsNumber(json const& settings) {
    json const& text = settings["timestampsToReturn"];
    if (text == "Source") return 0;
    if (text == "Server") return 1;
    if (text == "Both") return 2;
    // Only "Neither" is left, since parseSettings admits no fifth value.
    return 3;
}

int deadbandNumber(json const& filter) {
    json const& text = filter["deadbandType"];
    if (text == "None") return 0;
    if (text == "Absolute") return 1;
    return 2;
}

}  // namespace

// Builds the request for a create, a modify or a mode change from the current settings, so
// applyChanges has to run first. Both handles go into each form, as they identify the item.
json Monitor::operation(MonitorAction action) const {
    json op = json::object();
    op["subscription"] = subscriptionHandle;
    op["monitoredItem"] = handle;
    if (action == MonitorAction::SetMonitoringMode) {
        op["operation"] = events ? "SetEventMonitoringMode" : "SetMonitoringMode";
        op["monitoringMode"] = modeNumber(settings);
        return op;
    }
    bool modify = action == MonitorAction::Modify;
    if (events) {
        // For events a modify repeats everything a create sends, node and mode included; only the
        // operation name differs.
        op["operation"] = modify ? "ModifyEventMonitoredItem" : "CreateEventMonitoredItem";
        op["nodeId"] = settings["nodeId"];
        op["filterJson"] = "{}";
        op["eventType"] = settings["eventTypeId"];
        op["fieldPaths"] = settings["selectFields"];
        op["minimumSeverity"] = settings["minimumSeverity"];
        op["whereClause"] = settings["where"];
        op["queueSize"] = settings["queueSize"];
        op["discardOldest"] = settings["discardOldest"];
        op["monitoringMode"] = modeNumber(settings);
        return op;
    }
    op["operation"] = modify ? "ModifyMonitoredItems" : "CreateMonitoredItems";
    op["timestampsToReturn"] = timestampsNumber(settings);
    // Node and attribute cannot change after creation and the mode has its own operation, so a
    // data-change modify leaves all three out.
    if (!modify) {
        op["monitoringMode"] = modeNumber(settings);
        json item = json::object();
        item["nodeId"] = settings["nodeId"];
        item["attributeId"] = settings["attributeId"];
        op["itemToMonitor"] = std::move(item);
    }
    json parameters = json::object();
    parameters["samplingInterval"] = settings["samplingIntervalMs"];
    parameters["queueSize"] = settings["queueSize"];
    parameters["discardOldest"] = settings["discardOldest"];
    // Absent for attributes other than 13. The trigger is not sent: checkFilter accepts a single
    // value for it, so it tells the receiver nothing.
    if (auto filter = settings.find("dataChangeFilter"); filter != settings.end()) {
        json deadband = json::object();
        deadband["deadbandType"] = deadbandNumber(*filter);
        deadband["deadbandValue"] = (*filter)["deadbandValue"];
        parameters["filter"] = std::move(deadband);
    }
    op["requestedParameters"] = std::move(parameters);
    return op;
}

// Needs the two handles and the kind but no settings.
json Monitor::removeOperation() const {
    json op = json::object();
    op["operation"] = events ? "DeleteEventMonitoredItem" : "DeleteMonitoredItems";
    op["subscription"] = subscriptionHandle;
    op["monitoredItem"] = handle;
    return op;
}

}  // namespace xq::torvan::monitoring
