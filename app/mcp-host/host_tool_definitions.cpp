/*
 * Builds the tool definitions offered to agents and wraps the calls made to them. One function for
 * each tool declares its name, texts and parameters, either through the builder or as hand-made
 * JSON schema. publish then completes every definition with the shared bounds, and
 * hostToolDefinitions picks by access policy which ones go out. At call time runToolFrame compares
 * the argument names with the published input schema, runs the handler and turns its exceptions
 * into error results. The code keeps no changing state, so the only order that matters is that
 * publish runs after a tool is declared.
 */
#include "mcp-host/host_tool_definitions.hpp"

#include <stdexcept>
#include <utility>

#include "mcp-monitoring/host_output.hpp"
#include "mcp-monitoring/tool_description.hpp"
#include "mcp-monitoring/tool_error.hpp"
#include "mcp-monitoring/tool_schema.hpp"
#include "mcp/tool_builder.hpp"

namespace xq::torvan {
namespace {

using Json = nlohmann::ordered_json;

// Used twice: publish writes it into the schema of string properties that set no maxLength, and
// requiredStringArgument checks it during a call. Changing it moves both together.
constexpr std::size_t kMaxStringArgumentBytes = 1024;
constexpr std::size_t kMaxValueJsonBytes = 262144;

// The double braces make an object with one member. With single braces the library would build the
// array ["readOnlyHint", true].
Json readOnly() { return Json{{"readOnlyHint", true}}; }

Json destructive() {
    Json out = Json::object();
    out["readOnlyHint"] = false;
    out["destructiveHint"] = true;
    return out;
}

// For tools whose properties are written as raw schema. The result is the same kind of value that
// the builder gives, so it goes through publish as well.
mcp::tool readOnlyTool(std::string name, std::string description, Json properties, Json required) {
    mcp::tool out;
    out.name = std::move(name);
    out.description = std::move(description);
    out.input_schema = mcp_contract::object(std::move(properties), std::move(required));
    out.annotations = readOnly();
    return out;
}

Json property(Json schema, char const* description) {
    schema["description"] = description;
    return schema;
}

// Carries its own length bounds because publish visits top-level properties only, and read_nodes
// uses this schema inside its array items.
Json nodeIdString() {
    Json out = Json::object();
    out["type"] = "string";
    out["minLength"] = 1;
    out["maxLength"] = kMaxStringArgumentBytes;
    return out;
}

// The range and default are published for the agent to follow. runToolFrame compares names only;
// it neither checks the range nor fills in the default.
Json bounded(char const* type, int minimum, int maximum, Json defaultValue) {
    Json out = Json::object();
    out["type"] = type;
    out["minimum"] = minimum;
    out["maximum"] = maximum;
    out["default"] = std::move(defaultValue);
    return out;
}

mcp::tool getAccessPolicy() {
    return mcp::tool_builder("get_access_policy")
        .with_description(
            R"txt(Get the effective MCP read, write, and method access rules and whitelist roots. Each rule contains mode and nodes with recursive flags. Does not contact the OPC UA server and remains available during connection loss. OPC UA user permissions may further restrict access. Reading NamespaceArray Value (i=2255) is always permitted by MCP as connection metadata.)txt")
        .with_annotations(readOnly())
        .build();
}

mcp::tool getConnectionInfo() {
    return mcp::tool_builder("get_connection_info")
        .with_description(
            R"txt(Inspect the application's current OPC UA connection without contacting the server. Returns state, configured endpoint/security/identity settings, actual endpointUrl, lastStatus, SecureChannel details, public server-certificate metadata, and session details. Available regardless of MCP node access rules, including during automatic reconnection. Active fields are null when their channel/session is not active; configured settings are not proof of a live connection. Durations use milliseconds; timestamps are UTC ISO 8601. tokenId identifies a SecureChannel security token; it is not a credential. Excludes authentication tokens, passwords, raw nonces and private keys. Use read_node on NamespaceArray Value (i=2255) for namespaces and get_access_policy for access rules.)txt")
        .with_annotations(readOnly())
        .build();
}

mcp::tool browseNode() {
    Json properties = Json::object();
    properties["nodeId"] = property(mcp_contract::string(), "NodeId to browse, e.g. i=85");
    properties["offset"] = bounded("integer", 0, 100000, 0);
    properties["limit"] = bounded("integer", 1, 1000, 100);
    Json direction = Json::object();
    direction["type"] = "string";
    direction["enum"] = Json::array({"Forward", "Inverse", "Both"});
    direction["default"] = "Forward";
    properties["direction"] = std::move(direction);
    // Has no default in the schema, so leaving it out is how an agent asks for all reference
    // types.
    properties["referenceTypeId"] = property(
        mcp_contract::string(), "Reference type NodeId; omitted means all. i=33 selects HierarchicalReferences.");
    Json subtypes = Json::object();
    subtypes["type"] = "boolean";
    subtypes["default"] = true;
    properties["includeSubtypes"] = std::move(subtypes);
    // The upper bound 255 is the sum of the eight class bits. A mask of 5, for example, selects
    // Objects and Methods (1 + 4).
    properties["nodeClassMask"] =
        property(bounded("integer", 0, 255, 0),
                 "Bitmask: Object=1, Variable=2, Method=4, ObjectType=8, VariableType=16, ReferenceType=32, "
                 "DataType=64, View=128. Zero selects all.");
    return readOnlyTool(
        "browse_node",
        R"txt(Browse one node's references, one bounded page at a time. Start at Objects (i=85) or an allowed root. Follow local references[].nodeId; preserve the owning object ID when selecting a Method. Repeat with nextOffset and identical filters until null. Offsets rescan a live address space, not a snapshot; deduplicate references by target and reference identity, and restart if references change. Not recursive. Filters apply before pagination.)txt",
        std::move(properties), Json::array({"nodeId"}));
}

mcp::tool resolveNode() {
    // A browse path takes the same 1 to 1024 length bounds as a NodeId, so the schema is reused
    // and only the examples are added.
    Json path = nodeIdString();
    path["examples"] = Json::array({"/2:Plant/2:Motor", "i=85/2:Plant"});
    return readOnlyTool(
        "resolve_node",
        R"txt(Resolve an OPC UA browse path to permitted local NodeIds without reading values. /2:Plant/2:Motor starts at Objects; i=85/2:Plant chooses an explicit starting node. Segments use namespace-qualified BrowseNames, not display names. Use browsePathElement returned by browse_node for escaping. Returns all permitted local targets and ambiguous=true if more than one; never silently picks a target. Only this tool accepts node browse paths. Use the chosen NodeId, not the path, with other tools.)txt",
        Json{{"path", std::move(path)}}, Json::array({"path"}));
}

mcp::tool readNodes() {
    Json entry = Json::object();
    entry["nodeId"] = nodeIdString();
    // Range and default are spelled out here because the attributeId step in publish reaches only
    // a top-level property. The values must stay equal to the ones there.
    entry["attributeId"] = bounded("integer", 1, 27, 13);
    Json items = mcp_contract::object(std::move(entry), Json::array({"nodeId"}));
    // publish closes only the outer schema, so the entry schema has to refuse undeclared members
    // itself.
    items["additionalProperties"] = false;
    Json nodes = mcp_contract::array(std::move(items));
    nodes["minItems"] = 1;
    nodes["maxItems"] = 64;
    nodes["description"] = "Ordered node/attribute reads; duplicate entries are preserved.";
    return readOnlyTool(
        "read_nodes",
        R"txt(Read 1–64 node attributes in one tool call, preserving order and reporting each result or error independently. Not an atomic snapshot. Same typed result as read_node; defaults to Value (13). Each entry is checked against MCP read permissions; NamespaceArray Value remains allowed. Use for comparing machine states. A successful batch may contain individual failures: inspect every isError.)txt",
        Json{{"nodes", std::move(nodes)}}, Json::array({"nodes"}));
}

// Shared by read_node and write_node. The range and default in the text repeat the numbers that
// publish sets and must change with them.
constexpr char kAttributeIdText[] = "OPC UA attribute ID (integer 1-27); defaults to Value (13)";

// attributeId is declared as a plain number here; publish narrows it to an integer from 1 to 27
// with default 13.
mcp::tool readNode() {
    return mcp::tool_builder("read_node")
        .with_description(
            R"txt(Read one attribute of a node in the connected OPC UA server. Returns structuredContent with valueJson (a JSON-encoded string), dataTypeId, runtimeDataTypeId, schemas, writable, and constraint. Read before writing so the original type and value representation are available. NamespaceArray Value (i=2255) can be read even when other reads are restricted.)txt")
        .with_annotations(readOnly())
        .with_string_param("nodeId", "OPC UA NodeId, e.g. i=2258 or ns=2;s=Pump1", true)
        .with_number_param("attributeId", kAttributeIdText, false)
        .build();
}

// valueJson gets its larger length limit in publish, which finds this tool and the parameter by
// name. Renaming either one here means renaming it there.
mcp::tool writeNode() {
    return mcp::tool_builder("write_node")
        .with_description(
            R"txt(Write one OPC UA node attribute. First use read_node for the same node and attribute. Check writable first. Keep its dataTypeId as the schema guard, and edit its valueJson using the returned schemas and constraint. The valueJson argument is a string containing reversible OPC UA JSON, e.g. {"UaType":12,"Value":"Ready"}.)txt")
        .with_annotations(destructive())
        .with_string_param("nodeId", "OPC UA NodeId, e.g. ns=2;s=Pump1", true)
        .with_string_param("dataTypeId", "dataTypeId from read_node for this attribute", true)
        .with_string_param("valueJson", "String containing reversible OPC UA JSON, not a nested JSON object", true)
        .with_number_param("attributeId", kAttributeIdText, false)
        .build();
}

mcp::tool readMethodSignature() {
    return mcp::tool_builder("read_method_signature")
        .with_description(
            R"txt(Inspect an OPC UA method before calling it. Returns structuredContent with ordered inputArguments and outputArguments, each with datatype and value constraints, plus schemas needed to encode typed arguments. Access is checked against the method NodeId.)txt")
        .with_annotations(readOnly())
        .with_string_param("methodId",
                           "Method NodeId from browse_node; retain the source object as objectId for call_method", true)
        .build();
}

// inputArguments is optional, and publish gives it the default []. Its strings get the larger
// limit there too, since each one holds an encoded value rather than an id.
mcp::tool callMethod() {
    return mcp::tool_builder("call_method")
        .with_description(
            R"txt(Call a method on its parent object in the connected OPC UA server. Use read_method_signature first to obtain ordered input constraints. Each inputArguments item is a string containing a reversible OPC UA Variant such as {"UaType":11,"Value":42}; use [] for no inputs. Returns structuredContent with statusCode, inputArgumentResults, and typed outputArguments.)txt")
        .with_annotations(destructive())
        .with_string_param("objectId",
                           "NodeId of the owning object whose forward HasComponent reference led to this method; "
                           "not the Method NodeId",
                           true)
        .with_string_param("methodId", "Method NodeId; access policy checks this ID", true)
        .with_array_param("inputArguments", "Ordered strings of reversible OPC UA Variant JSON", "string", false)
        .build();
}

// The bounds every host tool shares, its output schema and its examples.
mcp::tool publish(mcp::tool tool) {
    // The output schema is looked up by name, so the name must be set before publish is called.
    tool.output_schema = mcp_contract::hostOutput(tool.name);
    Json& schema = tool.input_schema;
    schema["additionalProperties"] = false;
    // A tool declared without parameters may have no properties member. Adding an empty object
    // gives the steps below something to work on.
    if (!schema.contains("properties")) schema["properties"] = Json::object();
    // Taken only after the last insertion into schema: ordered_json keeps its members in a vector,
    // so adding another one could move this object and leave the reference dangling.
    Json& properties = schema["properties"];
    if (properties.contains("attributeId")) {
        Json& attribute = properties["attributeId"];
        attribute["type"] = "integer";
        attribute["minimum"] = 1;
        attribute["maximum"] = 27;
        attribute["default"] = 13;
    }
    for (auto& item : properties.items()) {
        Json& property = item.value();
        auto type = property.find("type");
        // Numbers, booleans, arrays and properties without a type are left as they are. The
        // iterator is not used after this line, because the insertions below may move the members
        // it points to.
        if (type == property.end() || *type != "string") continue;
        // A maxLength that the declaration set itself is kept, while minLength is set to 1 in any
        // case.
        if (!property.contains("maxLength")) property["maxLength"] = kMaxStringArgumentBytes;
        property["minLength"] = 1;
    }
    // Has to follow the loop, which has just given valueJson the general bounds of 1 and 1024;
    // these lines replace them with 0 and 262144.
    if (tool.name == "write_node") {
        properties["valueJson"]["maxLength"] = kMaxValueJsonBytes;
        properties["valueJson"]["minLength"] = 0;
    }
    if (tool.name == "call_method") {
        // The loop passed over this property because its type is array, so the limit for its
        // strings is set on items.
        Json& inputs = properties["inputArguments"];
        inputs["maxItems"] = 64;
        inputs["default"] = Json::array();
        inputs["items"]["maxLength"] = kMaxValueJsonBytes;
    }
    // Runs last, so it receives the tool with its bounds and output schema in place.
    mcp_description::describe(tool);
    return tool;
}

// Adds the ids to an error so that the agent can tell which node, method or monitor it concerns.
// An id already in the error wins, and values that are not strings are skipped. Only top-level
// arguments are looked at, so ids inside the nodes array of read_nodes are not copied. Arguments
// that are not an object are tolerated, since runToolFrame reports that very case through here.
void copyArgumentIds(Json& error, Json const& arguments) {
    for (char const* key : {"nodeId", "methodId", "monitorId"}) {
        if (error.contains(key) || !arguments.is_object()) continue;
        auto found = arguments.find(key);
        if (found != arguments.end() && found->is_string()) error[key] = *found;
    }
}

Json failure(std::string const& toolName, char const* category, char const* message, Json const& arguments) {
    Json error = Json::object();
    error["category"] = category;
    error["operation"] = toolName;
    error["message"] = message;
    copyArgumentIds(error, arguments);
    return mcp_contract::result(Json{{"error", std::move(error)}}, true);
}

}  // namespace

// Each flag tests for Deny alone, so a tool is offered under any other mode, even one that allows
// only some nodes. With all three denied four tools remain; with none denied there are nine.
std::vector<mcp::tool> hostToolDefinitions(McpAccessPolicy const& policy) {
    bool const reads = policy.read.mode != McpAccessRule::Deny;
    bool const writes = policy.write.mode != McpAccessRule::Deny;
    bool const methods = policy.methods.mode != McpAccessRule::Deny;
    std::vector<mcp::tool> tools;
    tools.push_back(publish(getAccessPolicy()));
    tools.push_back(publish(getConnectionInfo()));
    if (reads) tools.push_back(publish(browseNode()));
    if (reads) tools.push_back(publish(resolveNode()));
    tools.push_back(publish(readNodes()));
    tools.push_back(publish(readNode()));
    if (writes) tools.push_back(publish(writeNode()));
    // The signature is tied to the methods rule rather than to reads, so an agent that may call
    // methods can look up their arguments even when reads are denied.
    if (methods) tools.push_back(publish(readMethodSignature()));
    if (methods) tools.push_back(publish(callMethod()));
    return tools;
}

std::string hostInstructions(McpAccessPolicy const& policy) {
    std::string text = mcp_description::general();
    if (policy.read.mode != McpAccessRule::Deny) text += mcp_description::monitoring();
    return text;
}

// The length is counted in bytes: 600 characters of two bytes each make 1200 and are refused. Not
// suited to valueJson, which may be empty or much longer than this limit. The reference avoids a
// copy until the value is returned.
std::string requiredStringArgument(Json const& arguments, std::string const& name) {
    if (arguments.is_object()) {
        auto found = arguments.find(name);
        if (found != arguments.end() && found->is_string()) {
            std::string const& value = found->get_ref<std::string const&>();
            if (value.empty() || value.size() > kMaxStringArgumentBytes) {
                throw std::invalid_argument("Invalid length: " + name);
            }
            return value;
        }
    }
    throw std::invalid_argument("Expected string: " + name);
}

Json runToolFrame(std::string const& toolName, Json const& inputSchema, Json const& arguments,
                  ToolHandler const& handler) {
    try {
        // Thrown inside the try block, so the refusal takes the same way out as a failure in the
        // handler and the caller gets a result instead of an exception.
        if (!arguments.is_object()) throw std::invalid_argument("Expected arguments object");
        // Gives the properties reference something lasting to bind to when the schema declares
        // none. Every argument is then unknown, and only an empty object reaches the handler.
        static Json const none = Json::object();
        auto declared = inputSchema.is_object() ? inputSchema.find("properties") : inputSchema.end();
        Json const& properties = declared != inputSchema.end() && declared->is_object() ? *declared : none;
        // The whole object is checked before the handler starts, so a misspelt optional argument
        // stops the call instead of being ignored, which matters most for writes and method calls.
        for (auto const& item : arguments.items()) {
            if (!properties.contains(item.key())) throw std::invalid_argument("Unknown argument: " + item.key());
        }
        return handler(arguments);
    } catch (mcp_contract::ToolError const& failed) {
        // A copy, because the exception is caught as const and the members are changed below.
        Json error = failed.error;
        auto operation = error.find("operation");
        // Must come before the next line overwrites "operation". If read_node fails with the
        // operation "Read", the result has operation "read_node" and uaOperation "Read"; when both
        // names are equal, no uaOperation is added.
        if (operation != error.end() && *operation != Json(toolName)) error["uaOperation"] = *operation;
        error["operation"] = toolName;
        copyArgumentIds(error, arguments);
        return mcp_contract::result(Json{{"error", std::move(error)}}, true);
    } catch (std::invalid_argument const& invalid) {
        // The handler runs in the same try block, so a std::invalid_argument thrown by
        // requiredStringArgument or deeper inside the handler is also reported as the agent's
        // mistake.
        return failure(toolName, "invalid_arguments", invalid.what(), arguments);
    } catch (nlohmann::json::exception const& invalid) {
        return failure(toolName, "invalid_arguments", invalid.what(), arguments);
    } catch (std::exception const& other) {
        // Must stay the last of the handlers: the two types before it derive from std::exception
        // and would otherwise be reported as internal. Something thrown that is not a
        // std::exception still leaves this function.
        return failure(toolName, "internal", other.what(), arguments);
    }
}

}  // namespace xq::torvan
