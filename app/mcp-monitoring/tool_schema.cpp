#include "mcp-monitoring/tool_schema.hpp"

#include "mcp/json.hpp"

namespace xq::torvan::mcp_contract {

using json = nlohmann::ordered_json;

json string() { return json{{"type", "string"}}; }

json array(json items) {
    json schema = json::object();
    schema["type"] = "array";
    schema["items"] = std::move(items);
    return schema;
}

json object(json properties, json required) {
    json schema = json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    schema["required"] = std::move(required);
    return schema;
}

json errorSchema() {
    json properties = json::object();
    for (char const* key : {"category", "message", "operation", "nodeId", "methodId", "monitorId",
                            "uaOperation"}) {
        properties[key] = string();
    }
    properties["statusCode"] = json{{"type", "integer"}};
    properties["statusName"] = string();
    properties["statusHex"] = string();
    properties["diagnostics"] = json{{"type", "object"}};
    return object(std::move(properties), json::array({"category", "message", "operation"}));
}

json output(json success) {
    json failure = object(json{{"error", errorSchema()}}, json::array({"error"}));
    json schema = json::object();
    schema["type"] = "object";
    schema["oneOf"] = json::array({std::move(success), std::move(failure)});
    return schema;
}

json result(json const& value, bool isError) {
    json answer = json::object();
    answer["isError"] = isError;
    answer["structuredContent"] = value;
    answer["content"] = json::array({json{{"type", "text"}, {"text", mcp::dump(value)}}});
    return answer;
}

} // namespace xq::torvan::mcp_contract
