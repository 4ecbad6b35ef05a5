#include "mcp-monitoring/tool_description.hpp"

#include "mcp/json.hpp"

#include <stdexcept>

namespace xq::torvan::mcp_description {

using json = nlohmann::ordered_json;

json inputExample(std::string const& toolName) {
    json example = json::object();
    if (toolName == "monitor_attribute") {
        example["nodeId"] = "ns=2;s=Motor.Speed";
        example["samplingIntervalMs"] = 500;
    } else if (toolName == "monitor_events") {
        example["nodeId"] = "i=2253";
        example["minimumSeverity"] = 500;
    } else if (toolName == "update_monitoring") {
        example["monitorId"] = "monitor-example";
        example["changes"] = json{{"samplingIntervalMs", 500}};
    } else if (toolName == "remove_monitoring") {
        example["monitorId"] = "monitor-example";
    } else {
        throw std::invalid_argument("Missing MCP tool example: " + toolName);
    }
    return example;
}

void describe(mcp::tool& tool) {
    json example = inputExample(tool.name);
    std::string line = "\nExample arguments (replace illustrative IDs with discovered IDs): " + mcp::dump(example);
    if (!tool.input_schema.is_object()) tool.input_schema = json::object();
    tool.input_schema["examples"] = json::array({std::move(example)});
    tool.description += line;
}

json monitoringExample() {
    json dataValue = json::object();
    dataValue["Value"] = json{{"UaType", 11}, {"Value", 42}};
    dataValue["Status"] = json{{"Code", 0}};
    dataValue["SourceTimestamp"] = "2026-01-01T11:59:59Z";
    json update = json::object();
    update["type"] = "attribute";
    update["monitorId"] = "monitor-example";
    update["dataValue"] = std::move(dataValue);
    json batch = json::object();
    batch["sequence"] = 1;
    batch["receivedAt"] = "2026-01-01T12:00:00Z";
    batch["updates"] = json::array({std::move(update)});
    json log = json::object();
    log["version"] = 1;
    log["oldestSequence"] = 1;
    log["latestSequence"] = 1;
    log["evictedThroughSequence"] = 0;
    log["batches"] = json::array({std::move(batch)});
    return log;
}

} // namespace xq::torvan::mcp_description
