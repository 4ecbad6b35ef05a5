// The handlers of the host's OPC UA tools: each checks its arguments, builds one operation of
// the request model and runs it through McpHost::execute. They run on the MCP library's
// worker threads inside the tool frame, which turns whatever they throw into an error result.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "datatype/json_writer.hpp"
#include "mcp-host/host_tool_definitions.hpp"
#include "mcp-host/mcp_host.hpp"
#include "mcp-monitoring/tool_schema.hpp"
#include "mcp/json.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// Applies to the valueJson of a write and to each input of a method call. The size is that of the
// string in bytes, and the limit itself still passes: 262144 is accepted, 262145 refused.
constexpr std::size_t kMaxValueJsonBytes = 262144;
constexpr std::size_t kMaxMethodArguments = 64;
constexpr std::size_t kMaxReads = 64;

Json ok(Json const& value) { return mcp_contract::result(value, false); }
// A result passed on as the operation wrote it, in an answer written once.
Json okText(std::string text) {
    // Pushed by move, because a braced initializer list would copy the string, and an answer can
    // be large.
    std::vector<std::string> structured;
    structured.push_back(std::move(text));
    return mcp_contract::resultWritten(std::move(structured), false);
}

// Gives 13, the Value attribute, when the member is absent. A member that is present must be an
// integer from 1 to 27, so null, 13.0 and "13" are refused rather than replaced by the default.
std::uint32_t attributeIdArgument(Json const& arguments) {
    if (!arguments.is_object() || !arguments.contains("attributeId")) return 13;
    Json const& value = arguments.at("attributeId");
    if (!value.is_number_integer()) throw std::invalid_argument("attributeId must be an integer");
    // The number is compared in the signedness the parser stored. A negative one read as unsigned
    // would wrap round, and one above the int64 range read as signed would turn negative.
    bool const inRange = value.is_number_unsigned()
                             ? value.get<std::uint64_t>() >= 1 && value.get<std::uint64_t>() <= 27
                             : value.get<std::int64_t>() >= 1 && value.get<std::int64_t>() <= 27;
    if (!inRange) throw std::invalid_argument("attributeId must be between 1 and 27");
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
}

// Both bounds are inclusive, and the default is returned without being checked against them. For
// browse_node's limit, 1 to 1000, a missing member gives 100, while 0, 1001 and 5.0 throw the same
// message.
std::uint32_t optionalIntegerArgument(Json const& arguments, char const* name, std::uint32_t defaultValue,
                                      std::uint32_t minimum, std::uint32_t maximum) {
    if (!arguments.is_object() || !arguments.contains(name)) return defaultValue;
    Json const& value = arguments.at(name);
    std::string const message = std::string(name) + " is outside its integer range";
    if (!value.is_number_integer()) throw std::invalid_argument(message);
    // Negative numbers have to go before the unsigned read below, where -1 would become
    // 18446744073709551615.
    if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
        throw std::invalid_argument(message);
    }
    std::uint64_t const number = value.get<std::uint64_t>();
    if (number < minimum || number > maximum) throw std::invalid_argument(message);
    return static_cast<std::uint32_t>(number);
}

Json readOperation(std::string const& nodeId, std::uint32_t attributeId) {
    Json operation = Json::object();
    operation["operation"] = "ReadTypedValue";
    operation["nodeId"] = nodeId;
    operation["attributeId"] = attributeId;
    return operation;
}

Json readNode(McpHost& host, Json const& arguments) {
    std::string const nodeId = requiredStringArgument(arguments, "nodeId");
    std::uint32_t const attributeId = attributeIdArgument(arguments);
    return okText(host.executeText(readOperation(nodeId, attributeId), "read_node", nodeId));
}

// Works in two passes. The first checks the whole batch, so a malformed entry fails the call
// before anything is read; the second runs the reads one after another, and a read that fails
// marks only its own entry. Results keep the order of the entries, and a node listed twice is read
// twice.
Json readNodes(McpHost& host, Json const& arguments) {
    auto const nodes = arguments.find("nodes");
    if (nodes == arguments.end() || !nodes->is_array() || nodes->empty() || nodes->size() > kMaxReads) {
        throw std::invalid_argument("nodes must contain 1\u201364 reads");
    }
    for (Json const& entry : *nodes) {
        requiredStringArgument(entry, "nodeId");
        attributeIdArgument(entry);
        for (auto const& member : entry.items()) {
            if (member.key() != "nodeId" && member.key() != "attributeId") {
                throw std::invalid_argument("Unknown read field: " + member.key());
            }
        }
    }
    // Built on the first call and then shared; the language guarantees a single construction even
    // when several worker threads arrive together. It names the same two members that the first
    // pass admits.
    static Json const entrySchema =
        Json{{"properties", Json{{"nodeId", Json::object()}, {"attributeId", Json::object()}}}};
    // The answer is written from the entries' texts as the operations wrote them, each held
    // once: a batch of large values is never read into JSON, nor copied on its way out.
    std::vector<std::string> structured;
    // Two pieces for each entry and one to close: 3 reads give 7 strings.
    structured.reserve(2 * nodes->size() + 1);
    for (Json const& entry : *nodes) {
        std::string const nodeId = requiredStringArgument(entry, "nodeId");
        std::uint32_t const attributeId = attributeIdArgument(entry);
        std::string text;
        // The same frame as a whole tool call, with the entry in place of the arguments.
        Json const outcome = runToolFrame("read_nodes", entrySchema, entry, [&](Json const&) {
            // The text leaves through the captured variable, and the frame sees only a small
            // object with the isError flag. Access check and record still happen per entry inside
            // executeText.
            text = host.executeText(readOperation(nodeId, attributeId), "read_nodes", nodeId);
            return Json{{"isError", false}};
        });
        bool const failed = outcome.at("isError").get<bool>();
        // A throw inside the frame comes back as an error result, so text was never assigned; the
        // error object takes its place.
        if (failed) text = mcp::dump(outcome.at("structuredContent").at("error"));
        // What comes before the entry's text: the end of the one before it, its own members.
        std::string framing(structured.empty() ? R"({"results":[)" : "},");
        // mcp::dump quotes and escapes the id, since string node ids can contain quotes. A first
        // entry i=2258 that succeeds is framed as
        // {"results":[{"nodeId":"i=2258","attributeId":13,"isError":false,"result": and the
        // entry's own text follows.
        framing.append(R"({"nodeId":)").append(mcp::dump(Json(nodeId)));
        framing.append(R"(,"attributeId":)").append(std::to_string(attributeId));
        framing.append(failed ? R"(,"isError":true,"error":)" : R"(,"isError":false,"result":)");
        structured.push_back(std::move(framing));
        structured.push_back(std::move(text));
    }
    structured.emplace_back("}]}");
    return mcp_contract::resultWritten(std::move(structured), false);
}

Json browseNode(McpHost& host, Json const& arguments) {
    std::string const nodeId = requiredStringArgument(arguments, "nodeId");
    std::uint32_t const offset = optionalIntegerArgument(arguments, "offset", 0, 0, 100000);
    std::uint32_t const limit = optionalIntegerArgument(arguments, "limit", 100, 1, 1000);
    std::uint32_t const nodeClassMask = optionalIntegerArgument(arguments, "nodeClassMask", 0, 0, 255);
    std::string const direction = arguments.value("direction", std::string("Forward"));
    int browseDirection = 0;
    if (direction == "Forward") {
        browseDirection = 0;
    } else if (direction == "Inverse") {
        browseDirection = 1;
    } else if (direction == "Both") {
        browseDirection = 2;
    } else {
        throw std::invalid_argument("Invalid browse direction");
    }
    bool const includeSubtypes = arguments.value("includeSubtypes", true);
    Json node = Json::object();
    node["nodeId"] = nodeId;
    node["browseDirection"] = browseDirection;
    node["includeSubtypes"] = includeSubtypes;
    node["nodeClassMask"] = nodeClassMask;
    if (arguments.contains("referenceTypeId"))
        node["referenceTypeId"] = requiredStringArgument(arguments, "referenceTypeId");
    Json operation = Json::object();
    operation["operation"] = "Browse";
    operation["view"] = Json::object();
    // 0 sets no limit per node in the OPC UA request. The page the caller sees is cut by pageSize
    // and offset instead: offset 200 with limit 100 asks for references 200 to 299, counted from
    // 0.
    operation["requestedMaxReferencesPerNode"] = 0;
    operation["pageSize"] = limit;
    operation["offset"] = offset;
    operation["nodeToBrowse"] = std::move(node);
    return okText(host.executeText(std::move(operation), "browse_node", nodeId));
}

Json resolveNode(McpHost& host, Json const& arguments) {
    std::string path = requiredStringArgument(arguments, "path");
    if (path.front() == '/') path.erase(0, 1);
    Json operation = Json::object();
    operation["operation"] = "ResolveBrowsePath";
    operation["path"] = path;
    // The node id is empty because it is what the call is to find. executeWith therefore skips the
    // access check for this tool, and resultOf applies the read policy to the targets found.
    return ok(host.executeResult(std::move(operation), "resolve_node", ""));
}

Json writeNode(McpHost& host, Json const& arguments) {
    std::string const nodeId = requiredStringArgument(arguments, "nodeId");
    std::string const dataTypeId = requiredStringArgument(arguments, "dataTypeId");
    auto const value = arguments.find("valueJson");
    if (value == arguments.end() || !value->is_string()) throw std::invalid_argument("valueJson must be a string");
    if (value->get_ref<std::string const&>().size() > kMaxValueJsonBytes) {
        throw std::invalid_argument("valueJson is too large");
    }
    Json operation = Json::object();
    operation["operation"] = "WriteTypedValue";
    operation["nodeId"] = nodeId;
    operation["attributeId"] = attributeIdArgument(arguments);
    operation["dataTypeId"] = dataTypeId;
    operation["valueJson"] = *value;
    // Goes through executeResult, not executeText, since resultOf turns a bare numeric answer into
    // an object with a statusCode member.
    return ok(host.executeResult(std::move(operation), "write_node", nodeId));
}

Json readMethodSignature(McpHost& host, Json const& arguments) {
    std::string const methodId = requiredStringArgument(arguments, "methodId");
    Json operation = Json::object();
    operation["operation"] = "ReadMethodSignature";
    operation["methodId"] = methodId;
    return okText(host.executeText(std::move(operation), "read_method_signature", methodId));
}

Json callMethod(McpHost& host, Json const& arguments) {
    std::string const objectId = requiredStringArgument(arguments, "objectId");
    std::string const methodId = requiredStringArgument(arguments, "methodId");
    Json inputs = Json::array();
    if (arguments.contains("inputArguments")) {
        inputs = arguments.at("inputArguments");
        if (!inputs.is_array() || inputs.size() > kMaxMethodArguments) {
            throw std::invalid_argument("inputArguments must be an array of at most 64 strings");
        }
        for (Json const& input : inputs) {
            if (!input.is_string() || input.get_ref<std::string const&>().size() > kMaxValueJsonBytes) {
                throw std::invalid_argument("Invalid method argument");
            }
        }
    }
    Json operation = Json::object();
    operation["operation"] = "CallTyped";
    operation["objectId"] = objectId;
    operation["methodId"] = methodId;
    operation["inputArguments"] = std::move(inputs);
    // The method takes the place of the node id and the object comes last. executeWith needs both,
    // as the policy has to permit the object together with the method; swapping them would check
    // and record the wrong node.
    return ok(host.executeResult(std::move(operation), "call_method", methodId, objectId));
}

using Handler = Json (*)(McpHost&, Json const&);

// The lambdas capture nothing, which lets them convert to the plain function pointer Handler. An
// unknown name throws during registerTools, so a defined tool without a handler shows up at
// registration and not at its first call.
Handler handlerFor(std::string const& name) {
    if (name == "get_access_policy") return [](McpHost& host, Json const&) { return okText(host.accessPolicy()); };
    if (name == "get_connection_info") {
        return [](McpHost& host, Json const&) {
            return okText(host.executeText(Json{{"operation", "GetConnectionInfo"}}, "get_connection_info", ""));
        };
    }
    if (name == "browse_node") return browseNode;
    if (name == "resolve_node") return resolveNode;
    if (name == "read_nodes") return readNodes;
    if (name == "read_node") return readNode;
    if (name == "write_node") return writeNode;
    if (name == "read_method_signature") return readMethodSignature;
    if (name == "call_method") return callMethod;
    throw OperationError(UA_STATUSCODE_BADINTERNALERROR, "No handler for MCP tool " + name);
}

}  // namespace

// The registered callbacks keep this, so the host must outlive the server's use of them.
void McpHost::registerTools(mcp::server& server) {
    // Clients read the tools capability from initialize; the monitoring facade, when it
    // attaches, replaces the object with one that also announces its resource.
    server.set_capabilities(Json{{"tools", Json::object()}});
    server.set_instructions(hostInstructions(policy_));
    for (mcp::tool const& tool : hostToolDefinitions(policy_)) {
        Handler const handler = handlerFor(tool.name);
        // Name and schema are copied into the callback, because tool refers to a list that is gone
        // after the loop.
        server.register_tool(tool, [this, name = tool.name, schema = tool.input_schema, handler](Json const& arguments,
                                                                                                 std::string const&) {
            return runToolFrame(name, schema, arguments,
                                [this, handler](Json const& checked) { return handler(*this, checked); });
        });
    }
}

}  // namespace xq::torvan
