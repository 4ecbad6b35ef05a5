// The four monitoring tools as agents read them in tools/list, and the example log.
#include "mcp-monitoring/monitoring_tool_definitions.hpp"
#include "mcp-monitoring/tool_description.hpp"

#include "mcp/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xq::torvan::monitoring {
namespace {

using json = mcp::json;

// Pins what an agent sees of the four monitoring tools: key order, description lengths, schemas
// and the example log. Each test builds a definition by name and compares its JSON, often as text,
// so a reordered key or a changed number form fails. The schemas are also compared with each
// other, because the settings in the outputs and the changes of update_monitoring have to follow
// the creation schemas. keysOf gives the keys in their written order, which is what the order
// checks rely on.
std::vector<std::string> keysOf(json const& object) {
    std::vector<std::string> keys;
    for (auto const& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Counts characters, not bytes, as the texts' lengths are given.
std::size_t characters(std::string const& text) {
    std::size_t count = 0;
    // Skips UTF-8 continuation bytes, which have the form 10xxxxxx. The two bytes C3 A9 count
    // once: C3 & C0 is C0, but A9 & C0 is 80.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

TEST(MonitoringToolDefinitions, EntriesHaveTheirWireShape) {
    struct Case {
        char const* name;
        std::size_t descriptionCharacters;
        bool idempotent;
    };
    // The counts cover the description up to the example line, without the newline that starts it.
    // Only removal is marked idempotent.
    Case const cases[] = {{"monitor_attribute", 416, false},
                          {"monitor_events", 386, false},
                          {"update_monitoring", 391, false},
                          {"remove_monitoring", 329, true}};
    for (auto const& c : cases) {
        json entry = toolDefinition(c.name).to_json();
        EXPECT_EQ(keysOf(entry),
                  (std::vector<std::string>{"name", "description", "inputSchema", "annotations", "outputSchema"}));
        std::string description = entry.at("description");
        std::string line = "\nExample arguments (replace illustrative IDs with discovered IDs): ";
        auto at = description.find(line);
        // Must stop the test: with npos, at + line.size() would wrap round to a small offset and
        // the checks below would compare unrelated text.
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(characters(description.substr(0, at)), c.descriptionCharacters) << c.name;
        EXPECT_EQ(description.substr(at + line.size()), mcp::dump(mcp_description::inputExample(c.name)));
        EXPECT_EQ(keysOf(entry.at("inputSchema")),
                  (std::vector<std::string>{"type", "properties", "required", "additionalProperties", "examples"}));
        EXPECT_EQ(entry.at("annotations").dump(),
                  std::string(R"({"readOnlyHint":false,"destructiveHint":false,"idempotentHint":)") +
                      (c.idempotent ? "true" : "false") + "}");
        EXPECT_EQ(keysOf(entry.at("outputSchema")), (std::vector<std::string>{"type", "oneOf"}));
    }
}

TEST(MonitoringToolDefinitions, DerivedSchemasAgreeWithTheCreationSchemas) {
    json attribute = toolDefinition("monitor_attribute").to_json();
    json properties = attribute.at("inputSchema").at("properties");
    // The limit is written as a fraction, 1000000000000.0, and the text comparison holds it to
    // that form.
    EXPECT_EQ(properties.at("samplingIntervalMs").at("maximum").dump(), "1000000000000.0");
    EXPECT_EQ(properties.at("queueSize").at("default"), 1);
    // The two defaults, 1 and 100, are the ones parseSettings fills in, so schema and behaviour
    // have to change together.
    EXPECT_EQ(toolDefinition("monitor_events").input_schema.at("properties").at("queueSize").at("default"), 100);
    EXPECT_EQ(characters(properties.at("dataChangeFilter").at("description")), 211u);

    json settings = attribute.at("outputSchema").at("oneOf").at(0).at("properties").at("settings");
    // The output describes settings in effect, so the top-level limit and default are dropped. The
    // defaults nested inside dataChangeFilter stay.
    EXPECT_FALSE(settings.at("properties").at("samplingIntervalMs").contains("maximum"));
    EXPECT_FALSE(settings.at("properties").at("queueSize").contains("default"));
    EXPECT_EQ(settings.at("properties").at("dataChangeFilter").at("properties").at("trigger").at("default"),
              "StatusValue");
    // dataChangeFilter is not required, because settings for an attribute other than Value have
    // none. The order is that of the parsed settings.
    EXPECT_EQ(
        settings.at("required").dump(),
        R"(["nodeId","queueSize","discardOldest","monitoringMode","attributeId","samplingIntervalMs","timestampsToReturn"])");
    EXPECT_EQ(
        toolDefinition("monitor_events")
            .output_schema.at("oneOf")
            .at(0)
            .at("properties")
            .at("settings")
            .at("required")
            .dump(),
        R"(["nodeId","queueSize","discardOldest","monitoringMode","eventTypeId","minimumSeverity","where","selectFields"])");

    json changes = toolDefinition("update_monitoring").input_schema.at("properties").at("changes");
    // With additionalProperties false, a mode together with queueSize does not fit this branch,
    // which matches the refusal in applyChanges.
    EXPECT_EQ(changes.at("oneOf").at(0).dump(),
              R"({"type":"object","properties":{"monitoringMode":{"type":"string","enum":["Reporting","Disabled"],)"
              R"("description":"Disabled retains the item but stops monitoring; Reporting enables delivery."}},)"
              R"("required":["monitoringMode"],"additionalProperties":false})");
    // anyOf, not oneOf: a change such as {"queueSize":5} fits both the attribute and the event
    // branch, and oneOf would reject it for matching twice. nodeId and attributeId appear in
    // neither, as identity cannot change.
    json branches = changes.at("oneOf").at(1).at("anyOf");
    EXPECT_EQ(keysOf(branches.at(0).at("properties")),
              (std::vector<std::string>{"queueSize", "discardOldest", "samplingIntervalMs", "timestampsToReturn",
                                        "dataChangeFilter"}));
    EXPECT_EQ(keysOf(branches.at(1).at("properties")),
              (std::vector<std::string>{"queueSize", "discardOldest", "eventTypeId", "minimumSeverity", "selectFields",
                                        "where"}));
    // Unlike the output settings, changes are input and keep the limit.
    EXPECT_EQ(branches.at(0).at("properties").at("samplingIntervalMs").at("maximum").dump(), "1000000000000.0");
    // minProperties is the schema's side of the rule that changes must not be empty.
    EXPECT_EQ(keysOf(branches.at(1)),
              (std::vector<std::string>{"type", "properties", "required", "additionalProperties", "minProperties"}));

    json updateSettings =
        toolDefinition("update_monitoring").output_schema.at("oneOf").at(0).at("properties").at("settings");
    // Compared as a whole, so the update result cannot drift from what monitor_attribute returns.
    EXPECT_EQ(updateSettings.at("anyOf").at(0), settings);
}

TEST(MonitoringToolDefinitions, TheExampleLogIsFixed) {
    EXPECT_EQ(
        mcp::dump(mcp_description::monitoringExample()),
        R"({"version":1,"oldestSequence":1,"latestSequence":1,"evictedThroughSequence":0,"batches":[{"sequence":1,)"
        R"("receivedAt":"2026-01-01T12:00:00Z","updates":[{"type":"attribute","monitorId":"monitor-example",)"
        R"("dataValue":{"Value":{"UaType":11,"Value":42},"Status":{"Code":0},"SourceTimestamp":"2026-01-01T11:59:59Z"}}]}]})");
    // size() counts bytes; the example is plain ASCII, so this is also its length in characters.
    EXPECT_EQ(mcp::dump(mcp_description::monitoringExample()).size(), 312u);
}

}  // namespace
}  // namespace xq::torvan::monitoring
