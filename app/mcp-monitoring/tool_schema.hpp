// The building blocks of the MCP tools' JSON Schemas, the typed value schema and the result
// envelope every tool answers with.
//
//     auto input = mcp_contract::object({{"nodeId", mcp_contract::string()}},
//                                       nlohmann::ordered_json::array({"nodeId"}));
//     tool.output_schema = mcp_contract::output(mcp_contract::typedValueSchema());
//     return mcp_contract::result({{"statusCode", 0}}, false);
//
// Schemas are insertion-ordered: the key order below is the order agents see in tools/list.
// Every function builds a fresh value and keeps no state; any thread may call them.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace xq::torvan::mcp_contract {

// {"type":"string"}
nlohmann::ordered_json string();
// {"type":"array","items":items}
nlohmann::ordered_json array(nlohmann::ordered_json items);
// {"type":"object","properties":properties,"required":required}; never closed.
nlohmann::ordered_json object(nlohmann::ordered_json properties, nlohmann::ordered_json required);

// One typed OPC UA value as the read tools return it; only "valueJson" is required.
nlohmann::ordered_json typedValueSchema();

// The error object every failing tool carries.
nlohmann::ordered_json errorSchema();

// {"type":"object","oneOf":[success, {"error": errorSchema()} required]}
nlohmann::ordered_json output(nlohmann::ordered_json success);

// {"isError", "structuredContent": value, "content": [{"type":"text","text": compact value}]}.
// Text from the server that is not valid UTF-8 is written with replacement characters, so a
// result can always be answered.
nlohmann::ordered_json result(nlohmann::ordered_json const& value, bool isError);
// The same for a value that is already compact JSON text: the text goes out as it stands, and
// the answer is byte for byte what result() makes of the parsed value.
nlohmann::ordered_json resultText(std::string const& text, bool isError);
// The same answer for a value whose compact JSON text comes in pieces that joined are the
// text: the text is held once (each piece freed as soon as it is copied) and the MCP library
// writes the answer from it as it goes out (mcp::text_tool_result), so that a value of
// megabytes is neither read into JSON nor copied again.
nlohmann::ordered_json resultWritten(std::vector<std::string> structured, bool isError);

}  // namespace xq::torvan::mcp_contract
