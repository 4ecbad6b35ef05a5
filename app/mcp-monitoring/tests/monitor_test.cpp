// The monitor model: settings validation and defaults, changes, revisions, the JSON agents read
// and the operations sent for a monitor.
#include "mcp-monitoring/monitor.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace xq::torvan::monitoring {
namespace {

using json = nlohmann::ordered_json;

// Checks the monitor model through its exact outputs: JSON is mostly compared as dumped text, so
// key order and number form count, and refusals are compared by message. withNode builds raw
// settings, refusal turns the outcome of parseSettings into a string that a table can hold, and
// attributeMonitor and eventMonitor build monitors whose settings are already parsed. From there
// the tests follow a monitor through changes, server revisions, the JSON given to agents and the
// operations sent for it. No server is involved: a revision is just JSON handed to revise.
std::string refusal(json settings, bool events) {
    try {
        parseSettings(std::move(settings), events);
    } catch (std::invalid_argument const& e) {
        // Only std::invalid_argument counts as a refusal; an exception of another type escapes and
        // fails the calling test.
        return e.what();
    }
    return "accepted";
}

json withNode(json extra, char const* node = "ns=2;s=Motor.Speed") {
    json settings = json{{"nodeId", node}};
    // Entries of extra are written over the node, so a nodeId in extra would win. The JSON type is
    // ordered, so nodeId stays first and the rest follow in the order of extra.
    for (auto const& [key, value] : extra.items()) settings[key] = value;
    return settings;
}

// The settings go through parseSettings so that the defaults are filled in; an invalid extra
// therefore throws here, before the test's own checks. The handle is one above the subscription's,
// which the operations tests see as 281474976710657.
Monitor attributeMonitor(json extra = json::object()) {
    Monitor monitor;
    monitor.session = "s1";
    monitor.id = "mon_1";
    monitor.handle = subscriptionHandle + 1;
    monitor.settings = parseSettings(withNode(std::move(extra)), false);
    return monitor;
}

Monitor eventMonitor(json extra = json::object()) {
    Monitor monitor;
    monitor.session = "s1";
    monitor.id = "mon_2";
    monitor.handle = subscriptionHandle + 2;
    monitor.events = true;
    // The flag must agree with monitor.events, because it decides which setting names are allowed:
    // attributeId, for one, is refused for events.
    monitor.settings = parseSettings(withNode(std::move(extra), "i=2253"), true);
    return monitor;
}

TEST(MonitorSettings, AttributeDefaultsComeInTheDocumentedOrder) {
    // The text is compared because JSON values would hide the number form: 250 and 250.0 are equal
    // as values but not as text.
    EXPECT_EQ(parseSettings(withNode(json::object()), false).dump(),
              R"({"nodeId":"ns=2;s=Motor.Speed","queueSize":1,"discardOldest":true,"monitoringMode":"Reporting",)"
              R"("attributeId":13,"samplingIntervalMs":250,"timestampsToReturn":"Both",)"
              R"("dataChangeFilter":{"trigger":"StatusValue","deadbandType":"None","deadbandValue":0}})");
}

TEST(MonitorSettings, EventDefaultsComeInTheDocumentedOrder) {
    // Only nodeId is given, so everything else is a default. Events queue 100 entries against 1
    // for attributes, and have no sampling interval, timestamps or data change filter.
    EXPECT_EQ(parseSettings(json{{"nodeId", "i=2253"}}, true).dump(),
              R"({"nodeId":"i=2253","queueSize":100,"discardOldest":true,"monitoringMode":"Reporting",)"
              R"("eventTypeId":"i=2041","minimumSeverity":0,"where":"",)"
              R"("selectFields":["/EventId","/EventType","/SourceNode","/Time","/Message","/Severity"]})");
}

TEST(MonitorSettings, RefusalsNameTheFirstBrokenRule) {
    struct Case {
        json settings;
        bool events;
        char const* expected;
    };
    // The list lacks "/EventId", which parseSettings adds itself, so 64 paths would become 65. The
    // boundary test passes 63, which become exactly 64.
    json sixtyFour = json::array();
    for (int i = 0; i < 64; ++i) sixtyFour.push_back("/F" + std::to_string(i));
    // Several rows sit just outside a limit, such as queueSize 0 and 1001 around the range 1 to
    // 1000. The JSON type counts as well as the value: attributeId 13.0 is refused although 13 is
    // the default. With attributeId 2 even a null filter is refused, so the presence of the key
    // decides, not its content.
    Case const cases[] = {
        {json{{"foo", 1}}, false, "Unknown setting: foo"},  // the key check comes before nodeId
        {withNode(json{{"attributeId", 13}}, "i=2253"), true, "Unknown setting: attributeId"},
        {json{{"nodeId", ""}}, false, "Invalid nodeId"},
        {json{{"nodeId", std::string(1025, 'x')}}, false, "Invalid nodeId"},
        {withNode(json{{"attributeId", 13.0}}), false, "Invalid attributeId"},
        {withNode(json{{"attributeId", 28}}), false, "Invalid attributeId"},
        {withNode(json{{"queueSize", 0}}), false, "Invalid queueSize"},
        {withNode(json{{"queueSize", 1001}}), false, "Invalid queueSize"},
        {withNode(json{{"discardOldest", "yes"}}), false, "Invalid discardOldest"},
        {withNode(json{{"monitoringMode", "reporting"}}), false, "Invalid monitoringMode"},
        {withNode(json{{"samplingIntervalMs", -1}}), false, "Invalid samplingIntervalMs"},
        {withNode(json{{"samplingIntervalMs", 1.5e12}}), false, "Invalid samplingIntervalMs"},
        {withNode(json{{"timestampsToReturn", "All"}}), false, "Invalid timestampsToReturn"},
        {withNode(json{{"attributeId", 2}, {"dataChangeFilter", nullptr}}), false,
         "DataChangeFilter requires Value attribute"},
        {withNode(json{{"attributeId", 2}, {"dataChangeFilter", json::object()}}), false,
         "DataChangeFilter requires Value attribute"},
        {withNode(json{{"dataChangeFilter", 5}}), false, "Invalid DataChangeFilter"},
        {withNode(json{{"dataChangeFilter", json{{"x", 1}}}}), false, "Unknown filter field"},
        {withNode(json{{"dataChangeFilter", json{{"trigger", "StatusValueTimestamp"}}}}), false,
         "Unsupported filter trigger"},
        {withNode(json{{"dataChangeFilter", json{{"trigger", ""}}}}), false, "Invalid trigger"},
        {withNode(json{{"dataChangeFilter", json{{"deadbandType", "Relative"}}}}), false, "Invalid deadbandType"},
        {withNode(json{{"dataChangeFilter", json{{"deadbandType", "Percent"}, {"deadbandValue", 100.5}}}}), false,
         "Invalid deadbandValue"},
        {withNode(json{{"where", nullptr}}, "i=2253"), true, "Invalid where"},
        {withNode(json{{"where", std::string(65537, 'a')}}, "i=2253"), true, "Invalid where"},
        {withNode(json{{"selectFields", "/Message"}}, "i=2253"), true, "Invalid selectFields"},
        {withNode(json{{"selectFields", json::array({""})}}, "i=2253"), true, "Invalid field path"},
        {withNode(json{{"selectFields", sixtyFour}}, "i=2253"), true, "Too many event fields"},
        {withNode(json{{"minimumSeverity", 1001}}, "i=2253"), true, "Invalid minimumSeverity"},
    };
    for (auto const& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch. The dump is cut to 200 characters
        // because one where text alone has 65537.
        EXPECT_EQ(refusal(c.settings, c.events), c.expected) << c.settings.dump().substr(0, 200);
    }
}

TEST(MonitorSettings, BoundaryValuesPassAndKeepTheirForm) {
    json attribute =
        parseSettings(withNode(json{{"samplingIntervalMs", 100.5},
                                    {"queueSize", 1000},
                                    {"dataChangeFilter", json{{"deadbandType", "Percent"}, {"deadbandValue", 100}}}}),
                      false);
    EXPECT_EQ(attribute["samplingIntervalMs"].dump(), "100.5");
    // The missing trigger is filled in at its usual place, and 100, the highest percentage
    // accepted, stays an integer instead of becoming 100.0.
    EXPECT_EQ(attribute["dataChangeFilter"].dump(),
              R"({"trigger":"StatusValue","deadbandType":"Percent","deadbandValue":100})");
    // Attribute 13 is Value; any other attribute, such as 2 here, gets no filter, not even a
    // default one.
    EXPECT_FALSE(parseSettings(withNode(json{{"attributeId", 2}}), false).contains("dataChangeFilter"));

    json sixtyThree = json::array();
    for (int i = 0; i < 63; ++i) sixtyThree.push_back("/F" + std::to_string(i));
    // "/EventId" is appended as the 64th entry, after the caller's own paths.
    EXPECT_EQ(parseSettings(withNode(json{{"selectFields", sixtyThree}}, "i=2253"), true)["selectFields"].back(),
              "/EventId");
    // An empty list is accepted and does not bring back the six default fields; only the mandatory
    // "/EventId" is added.
    EXPECT_EQ(parseSettings(withNode(json{{"selectFields", json::array()}}, "i=2253"), true)["selectFields"].dump(),
              R"(["/EventId"])");
    // A list that already names "/EventId" keeps its order and gets no second copy.
    EXPECT_EQ(parseSettings(withNode(json{{"selectFields", json::array({"/Message", "/EventId"})}}, "i=2253"),
                            true)["selectFields"]
                  .dump(),
              R"(["/Message","/EventId"])");
    // One letter more, 65537, is refused in the table above.
    EXPECT_EQ(refusal(withNode(json{{"where", std::string(65536, 'a')}}, "i=2253"), true), "accepted");
}

TEST(MonitorChanges, ModeAloneOrParametersAlone) {
    Monitor monitor = attributeMonitor();
    // The returned action tells the caller which operation to send; the settings are already
    // changed by then.
    EXPECT_EQ(monitor.applyChanges(json{{"monitoringMode", "Disabled"}}), MonitorAction::SetMonitoringMode);
    EXPECT_EQ(monitor.settings["monitoringMode"], "Disabled");

    struct Case {
        json changes;
        char const* expected;
    };
    // Identity keys are refused by name, even when the value equals the current one, as both the
    // nodeId and attributeId 13 do here. The empty object, null and the empty array all count as
    // no changes.
    Case const refused[] = {
        {json{{"monitoringMode", "Reporting"}, {"queueSize", 5}}, "Change mode separately from parameters"},
        {json{{"nodeId", "ns=2;s=Motor.Speed"}}, "Monitor identity is immutable"},
        {json{{"attributeId", 13}}, "Monitor identity is immutable"},
        {json{{"kind", "events"}}, "Monitor identity is immutable"},
        {json::object(), "Expected nonempty changes"},
        {json(), "Expected nonempty changes"},
        {json::array(), "Expected nonempty changes"},
        {json{{"minimumSeverity", 5}}, "Unknown setting: minimumSeverity"},
    };
    // Taken after the switch to Disabled. All rows share one monitor, so a partly applied change
    // would show up against this copy.
    json before = monitor.settings;
    for (auto const& c : refused) {
        try {
            monitor.applyChanges(c.changes);
            ADD_FAILURE() << "accepted " << c.changes.dump();
        } catch (std::invalid_argument const& e) {
            // STREQ compares the characters; EXPECT_EQ on two char pointers would compare
            // addresses.
            EXPECT_STREQ(e.what(), c.expected);
        }
        EXPECT_EQ(monitor.settings, before) << "a refused change must leave the monitor as it was";
    }
}

TEST(MonitorChanges, OneFilterMemberKeepsTheOthers) {
    Monitor monitor =
        attributeMonitor(json{{"dataChangeFilter", json{{"deadbandType", "Absolute"}, {"deadbandValue", 1}}}});
    // The filter is merged member by member. If it were replaced as a whole, the type would drop
    // from Absolute to its default None and the trigger would be lost from the old settings.
    EXPECT_EQ(monitor.applyChanges(json{{"dataChangeFilter", json{{"deadbandValue", 2}}}}), MonitorAction::Modify);
    EXPECT_EQ(monitor.settings["dataChangeFilter"].dump(),
              R"({"trigger":"StatusValue","deadbandType":"Absolute","deadbandValue":2})");
}

TEST(MonitorChanges, EveryRuleAppliesAgainAfterAServerRevision) {
    Monitor monitor = attributeMonitor();
    // revise takes over 5000 without applying the limits that hold for an agent's settings.
    monitor.revise(json{{"queueSize", 5000}});
    try {
        // 100 is a valid interval by itself. The change fails because the merged settings are
        // checked as a whole, and the queue size of 5000 is among them.
        monitor.applyChanges(json{{"samplingIntervalMs", 100}});
        ADD_FAILURE() << "a revised queue size outside 1 to 1000 must fail the next change";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "Invalid queueSize");
    }
}

TEST(MonitorRevision, TakesOverWhatTheServerRevised) {
    Monitor attribute = attributeMonitor();
    attribute.revise(json{{"monitoredItemId", 7}, {"samplingInterval", 500.0}, {"queueSize", 1}});
    // The server's samplingInterval is stored under the setting's own name, samplingIntervalMs,
    // and keeps its fractional form.
    EXPECT_EQ(attribute.settings["samplingIntervalMs"].dump(), "500.0");
    // The next modification asks for the revised interval, not for the 250 first requested.
    EXPECT_EQ(attribute.operation(MonitorAction::Modify)["requestedParameters"]["samplingInterval"].dump(), "500.0");

    Monitor events = eventMonitor();
    events.revise(json{{"samplingInterval", 500.0}, {"filterResult", json{{"selectClauseResults", json::array({0})}}}});
    // Events have no such setting. Storing it would add a key that the event settings do not
    // allow, and the next change would be refused.
    EXPECT_FALSE(events.settings.contains("samplingIntervalMs"));
    // An empty filterResult does not erase the one reported earlier.
    events.revise(json{{"filterResult", json::object()}});
    EXPECT_EQ(events.filterResult.dump(), R"({"selectClauseResults":[0]})");
}

TEST(MonitorJson, ResultAndStatusUpdates) {
    Monitor events = eventMonitor();
    EXPECT_EQ(attributeMonitor().status("removed", "removedByClient").dump(),
              R"({"type":"status","monitorId":"mon_1","state":"removed","reason":"removedByClient"})");
    // A removed monitor is reported with four keys, while a settings change also carries the kind,
    // the settings and, for events, the filter result.
    json changed = events.status("disabled", "settingsChanged");
    std::vector<std::string> keys;
    for (auto const& [key, value] : changed.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"type", "monitorId", "state", "reason", "kind", "settings", "filterResult"}));
    EXPECT_FALSE(attributeMonitor().result().contains("filterResult"));
    // An event monitor shows an empty object until a revision brings a filter result; an attribute
    // monitor leaves the key out.
    EXPECT_EQ(events.result()["filterResult"], json::object());
}

TEST(MonitorOperations, AttributeCreateModifyAndDelete) {
    Monitor monitor = attributeMonitor();
    // Setting names become numbers here: Both is 2, Reporting is 2 and deadband None is 0. The
    // filter's trigger is not sent.
    EXPECT_EQ(
        monitor.operation(MonitorAction::Create).dump(),
        R"({"subscription":281474976710656,"monitoredItem":281474976710657,"operation":"CreateMonitoredItems",)"
        R"("timestampsToReturn":2,"monitoringMode":2,"itemToMonitor":{"nodeId":"ns=2;s=Motor.Speed","attributeId":13},)"
        R"("requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true,)"
        R"("filter":{"deadbandType":0,"deadbandValue":0}}})");
    // A modification names the item by its handle alone, so itemToMonitor is absent, and the mode
    // is left out because it has an operation of its own.
    EXPECT_EQ(
        monitor.operation(MonitorAction::Modify).dump(),
        R"({"subscription":281474976710656,"monitoredItem":281474976710657,"operation":"ModifyMonitoredItems",)"
        R"("timestampsToReturn":2,"requestedParameters":{"samplingInterval":250,"queueSize":1,"discardOldest":true,)"
        R"("filter":{"deadbandType":0,"deadbandValue":0}}})");
    EXPECT_EQ(monitor.removeOperation().dump(),
              R"({"operation":"DeleteMonitoredItems","subscription":281474976710656,"monitoredItem":281474976710657})");

    Monitor other =
        attributeMonitor(json{{"timestampsToReturn", "Neither"},
                              {"monitoringMode", "Disabled"},
                              {"dataChangeFilter", json{{"deadbandType", "Absolute"}, {"deadbandValue", 0.5}}}});
    json create = other.operation(MonitorAction::Create);
    EXPECT_EQ(create["timestampsToReturn"], 3);
    EXPECT_EQ(create["monitoringMode"], 0);
    EXPECT_EQ(create["requestedParameters"]["filter"].dump(), R"({"deadbandType":1,"deadbandValue":0.5})");
    // Without a filter in the settings the key is omitted from the request, not sent as null.
    EXPECT_FALSE(attributeMonitor(json{{"attributeId", 2}})
                     .operation(MonitorAction::Create)["requestedParameters"]
                     .contains("filter"));
}

TEST(MonitorOperations, EventCreateModeAndDelete) {
    Monitor monitor = eventMonitor();
    // The event form is flat: node, fields and queue settings stand at the top level instead of
    // under itemToMonitor and requestedParameters.
    EXPECT_EQ(
        monitor.operation(MonitorAction::Create).dump(),
        R"({"subscription":281474976710656,"monitoredItem":281474976710658,"operation":"CreateEventMonitoredItem",)"
        R"("nodeId":"i=2253","filterJson":"{}","eventType":"i=2041",)"
        R"("fieldPaths":["/EventId","/EventType","/SourceNode","/Time","/Message","/Severity"],)"
        R"("minimumSeverity":0,"whereClause":"","queueSize":100,"discardOldest":true,"monitoringMode":2})");
    EXPECT_EQ(monitor.operation(MonitorAction::Modify)["operation"], "ModifyEventMonitoredItem");
    // operation reads the current settings, so the change has to come first for the mode to be
    // sent as 0.
    monitor.applyChanges(json{{"monitoringMode", "Disabled"}});
    EXPECT_EQ(
        monitor.operation(MonitorAction::SetMonitoringMode).dump(),
        R"({"subscription":281474976710656,"monitoredItem":281474976710658,"operation":"SetEventMonitoringMode","monitoringMode":0})");
    EXPECT_EQ(monitor.removeOperation()["operation"], "DeleteEventMonitoredItem");
}

}  // namespace
}  // namespace xq::torvan::monitoring
