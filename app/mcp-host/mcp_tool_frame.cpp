// The frame of every tool call that reaches the server: the stopped check, the access policy,
// the hand-over and the access record, and the tool results built from the operation's answer.
// Runs on the MCP library's worker threads.
#include <chrono>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "datatype/json_writer.hpp"
#include "mcp-host/mcp_host.hpp"
#include "mcp-monitoring/tool_error.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

std::string compact(Json const& value) { return json::dump(value); }

std::uint32_t statusOf(Json const& value) {
    std::uint64_t const status = value.get<std::uint64_t>();
    if (status > 0xFFFFFFFFu) throw std::out_of_range("Status code out of range");
    return static_cast<std::uint32_t>(status);
}

bool isNamespaceArrayValueRead(std::string const& toolName, std::string const& nodeId, Json const& operation) {
    if (toolName != "read_node" && toolName != "read_nodes") return false;
    if (nodeId != "i=2255" && nodeId != "ns=0;i=2255") return false;
    if (!operation.contains("attributeId")) return true;
    return operation.at("attributeId").get<std::uint32_t>() == 13;
}

// The operation of a call as JSON: read from its text inside the frame, so that a text that is
// no JSON fails the call and is recorded like any other failure.
Json operationJson(std::string const& text) { return Json::parse(text); }
Json operationJson(Json&& operation) { return std::move(operation); }

}  // namespace

// One tool call in its frame: `finish` turns the operation's answer into the tool's result; it
// notes a Bad status that fails the call in `failedStatus` and a refusal in `denied`.
template <class Operation, class Finish>
auto McpHost::executeWith(Operation&& operation, std::string const& toolName, std::string const& nodeId,
                          std::string const& objectId, Finish finish) {
    auto const started = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    };
    std::uint32_t failedStatus = 0;
    bool denied = false;
    RunToken const run = liveRun();
    try {
        if (!run) throw mcpStoppedError();
        Json request = operationJson(std::forward<Operation>(operation));
        McpAccessRule const& rule = toolName == "write_node"                                           ? policy_.write
                                    : toolName == "call_method" || toolName == "read_method_signature" ? policy_.methods
                                                                                                       : policy_.read;
        bool const exempt = isNamespaceArrayValueRead(toolName, nodeId, request);
        if (toolName != "resolve_node" && toolName != "get_connection_info" && !exempt) {
            auto browse = [this](std::string const& text) { return invokeBridge(text); };
            // A Method node is often shared by many objects: the object must be permitted too.
            bool const allowed = toolName == "call_method"
                                     ? mcpMethodCallPermitted(rule, objectId, nodeId, browse, limits_.walk)
                                     : mcpAccessPermitted(rule, nodeId, browse, limits_.walk);
            if (!allowed) {
                denied = true;
                throw mcp_contract::ToolError("mcp_policy", "MCP access denied by the " + toolName + " policy",
                                              Json{{"nodeId", nodeId}});
            }
        }
        auto result = finish(handOver(std::move(request), run), failedStatus, denied);
        record(run, toolName, nodeId, true, elapsed(), 0, false);
        return result;
    } catch (...) {
        record(run, toolName, nodeId, false, elapsed(), failedStatus, denied);
        throw;
    }
}

std::string McpHost::execute(std::string const& operation, std::string const& toolName, std::string const& nodeId,
                             std::string const& objectId) {
    return compact(executeWith(operation, toolName, nodeId, objectId,
                               [&](BridgeAnswer answer, std::uint32_t& failedStatus, bool& denied) {
                                   return resultOf(std::move(answer), toolName, nodeId, failedStatus, denied);
                               }));
}

Json McpHost::executeResult(Json operation, std::string const& toolName, std::string const& nodeId,
                            std::string const& objectId) {
    return executeWith(std::move(operation), toolName, nodeId, objectId,
                       [&](BridgeAnswer answer, std::uint32_t& failedStatus, bool& denied) {
                           return resultOf(std::move(answer), toolName, nodeId, failedStatus, denied);
                       });
}

Json McpHost::resultOf(BridgeAnswer answer, std::string const& toolName, std::string const& nodeId,
                       std::uint32_t& failedStatus, bool& denied) {
    Json result = Json::parse(answer.resultText);
    // Only a Bad status fails the tool: Good and Uncertain codes took effect and are
    // reported in the result, so an agent does not repeat a write or a call.
    if (mcp_contract::failsTool(answer.serviceResult)) {
        failedStatus = answer.serviceResult;
        throw mcp_contract::uaError(answer.serviceResult, toolName, nodeId, result);
    }
    if (toolName == "call_method" && result.is_object() && result.contains("statusCode")) {
        std::uint32_t const callStatus = statusOf(result.at("statusCode"));
        if (mcp_contract::failsTool(callStatus)) {
            failedStatus = callStatus;
            throw mcp_contract::uaError(callStatus, toolName, nodeId, result);
        }
    }
    if (toolName == "resolve_node") {
        Json const& targets = result.at("targets");
        Json kept = Json::array();
        std::set<std::string> seen;
        bool remote = false;
        std::size_t count = 0;
        if (!targets.is_null()) {
            for (Json const& target : targets) {
                ++count;
                if (!target.is_object()) throw std::invalid_argument("Malformed resolve target");
                if (target.contains("isRemote") && target.at("isRemote").get<bool>()) {
                    remote = true;
                    continue;
                }
                std::string id = target.at("nodeId").get<std::string>();
                if (seen.count(id) != 0 || !permitted(policy_.read, id)) continue;
                seen.insert(id);
                kept.push_back(Json{{"nodeId", std::move(id)}});
            }
        }
        if (kept.empty() && count > 0) {
            if (remote) {
                throw mcp_contract::ToolError(
                    "remote_target", "No permitted local target; remote targets require another OPC UA connection",
                    Json::object());
            }
            denied = true;
            throw mcp_contract::ToolError("mcp_policy", "Resolved targets are denied by the MCP read policy",
                                          Json::object());
        }
        bool const ambiguous = kept.size() > 1;
        result = Json::object();
        result["targets"] = std::move(kept);
        result["ambiguous"] = ambiguous;
    }
    if (toolName == "write_node" && result.is_number()) result = Json{{"statusCode", result}};
    return result;
}

std::string McpHost::executeText(Json operation, std::string const& toolName, std::string const& nodeId) {
    return executeWith(std::move(operation), toolName, nodeId, std::string(),
                       [&](BridgeAnswer answer, std::uint32_t& failedStatus, bool&) {
                           if (mcp_contract::failsTool(answer.serviceResult)) {
                               failedStatus = answer.serviceResult;
                               throw mcp_contract::uaError(answer.serviceResult, toolName, nodeId,
                                                           Json::parse(answer.resultText));
                           }
                           return std::move(answer.resultText);
                       });
}

}  // namespace xq::torvan
