// The check of one node against one rule of the MCP access policy, and the policy's JSON forms.
//
// Deny and Everywhere decide at once. A whitelist permits its nodes (NodeId texts compared
// after dropping one leading "ns=0;") and, for a recursive node, everything below it: the walk
// asks the server for the node's hierarchical parents (an inverse Browse of
// HierarchicalReferences), then for theirs, breadth first, until it meets a recursive root. It
// browses each node once, and gives up (refuses) after 16 levels, 256 distinct nodes or 20
// seconds. Nothing is cached: every check browses again.
//
//     // On an MCP worker thread, with a browse that blocks until the UI thread answered:
//     bool ok = mcpAccessPermitted(policy.read, nodeId, [&](std::string const& op) {
//         return host.invokeBridge(op);
//     });
//
//     // Without blocking a thread: the walk continues from the browse's completion.
//     mcpAccessCheck(policy.read, nodeId, browseAsync, [](bool permitted, std::exception_ptr e) { ... });
//
// A method call needs the methods rule to permit both the object and the method: a Method node
// is often shared by many objects (one "Start" under every pump), so permitting the method's
// NodeId alone would let an agent call it on every object (`mcpMethodCallPermitted`).
//
// Whatever the browse throws or reports as an error, and the JSON library's errors for a reply
// of the wrong shape, reach the caller unchanged; a refusal is the answer false, never an
// error. The rule is copied into the walk; browse functions run on the caller's thread or
// wherever they complete, one Browse at a time per check.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "store/mcp_settings.hpp"

namespace xq::torvan {

// Bounds of one walk; the defaults are the product's.
struct McpWalkLimits {
    std::size_t maxNodes = 256;  // distinct node texts seen, the node under test included
    std::size_t maxLevels = 16;  // hierarchical steps above the node
    std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(20);
};

// "ns=0;i=85" → "i=85"; every other text unchanged.
std::string normalizedNodeId(std::string const& nodeId);

// Synchronous: the browse takes the text of a Browse operation and returns its reply text
// ({"serviceResult": status, "result": {"references": [...]}}).
using McpBrowse = std::function<std::string(std::string const& operation)>;

bool mcpAccessPermitted(McpAccessRule const& rule, std::string const& nodeId, McpBrowse const& browse,
                        McpWalkLimits const& limits = {});

// Asynchronous: the browse answers through `done` exactly once, with the reply text or with
// an error, from any thread and before or after it returns. `finished` is called exactly once.
using McpBrowseDone = std::function<void(std::string reply, std::exception_ptr error)>;
using McpAsyncBrowse = std::function<void(std::string const& operation, McpBrowseDone done)>;
using McpAccessDone = std::function<void(bool permitted, std::exception_ptr error)>;

void mcpAccessCheck(McpAccessRule const& rule, std::string const& nodeId, McpAsyncBrowse browse, McpAccessDone finished,
                    McpWalkLimits const& limits = {});

// call_method: the rule must permit the object and the method (the object is checked first).
bool mcpMethodCallPermitted(McpAccessRule const& methods, std::string const& objectId, std::string const& methodId,
                            McpBrowse const& browse, McpWalkLimits const& limits = {});
void mcpMethodCallCheck(McpAccessRule const& methods, std::string const& objectId, std::string const& methodId,
                        McpAsyncBrowse browse, McpAccessDone finished, McpWalkLimits const& limits = {});

// The Browse operation the walk sends for one node, compact JSON text.
std::string mcpParentBrowseOperation(std::string const& nodeId);

// {"mode", "nodes": [{"nodeId" as stored, "recursive"}]}, nodes listed whatever the mode.
nlohmann::ordered_json accessRuleJson(McpAccessRule const& rule);
// The same with "nodes" [] unless the rule is a whitelist: what the rule actually uses.
nlohmann::ordered_json effectiveRuleJson(McpAccessRule const& rule);
// {"read", "write", "methods"} of effective rules: what get_access_policy reports.
nlohmann::ordered_json accessPolicyJson(McpAccessPolicy const& policy);

}  // namespace xq::torvan
