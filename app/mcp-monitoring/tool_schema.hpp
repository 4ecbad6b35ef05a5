// The building blocks of the MCP tools' JSON Schemas and the result envelope every tool
// answers with.
//
//     auto success = mcp_contract::object({{"monitorId", mcp_contract::string()}},
//                                         nlohmann::ordered_json::array({"monitorId"}));
//     tool.output_schema = mcp_contract::output(success);
//     return mcp_contract::result({{"monitorId", id}, {"removed", true}}, false);
//
// Schemas are insertion-ordered: the key order is the order agents see in tools/list. Every
// function builds a fresh value; any thread.
#pragma once

#include <nlohmann/json.hpp>

namespace xq::torvan::mcp_contract {

// {"type":"string"}
nlohmann::ordered_json string();
// {"type":"array","items":items}
nlohmann::ordered_json array(nlohmann::ordered_json items);
// {"type":"object","properties":properties,"required":required}
nlohmann::ordered_json object(nlohmann::ordered_json properties, nlohmann::ordered_json required);

// The error object every failing tool carries.
nlohmann::ordered_json errorSchema();

// {"type":"object","oneOf":[success, {"type":"object","properties":{"error":...},"required":["error"]}]}
nlohmann::ordered_json output(nlohmann::ordered_json success);

// {"isError", "structuredContent": value, "content": [{"type":"text","text": compact value}]}.
// Server text that is not valid UTF-8 is written with replacement characters, so a result can
// always be answered.
nlohmann::ordered_json result(nlohmann::ordered_json const& value, bool isError);

} // namespace xq::torvan::mcp_contract
