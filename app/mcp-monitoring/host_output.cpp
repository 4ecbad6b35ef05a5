/*
 * Builds the JSON schema that describes the answer of one host tool, picked by the tool's name.
 * hostOutput passes the name to successSchema, whose branches put a schema together from the
 * helpers string, array, object and typed, and wraps what comes back with output. An object call
 * takes the properties and then the names of the required ones, so a property missing from that
 * second list is one an answer may leave out. No schema is kept between calls.
 */
#include "mcp-monitoring/host_output.hpp"

#include <utility>

#include "mcp-monitoring/connection_info_schema.hpp"
#include "mcp-monitoring/tool_schema.hpp"

namespace xq::torvan::mcp_contract {
namespace {

using Json = nlohmann::ordered_json;

Json typed(char const* type) { return Json{{"type", type}}; }

Json accessRuleSchema() {
    Json node = Json::object();
    node["nodeId"] = string();
    node["recursive"] = typed("boolean");
    Json rule = Json::object();
    // The enum needs no type beside it: listing three strings already rules out every other value.
    rule["mode"] = Json{{"enum", Json::array({"everywhere", "whitelist", "deny"})}};
    rule["nodes"] = array(object(std::move(node), Json::array({"nodeId", "recursive"})));
    return object(std::move(rule), Json::array({"mode", "nodes"}));
}

Json successSchema(std::string const& name) {
    if (name == "get_connection_info") return connectionInfoSchema();
    if (name == "get_access_policy") {
        Json rules = Json::object();
        for (char const* key : {"read", "write", "methods"}) rules[key] = accessRuleSchema();
        return object(std::move(rules), Json::array({"read", "write", "methods"}));
    }
    if (name == "read_node") return typedValueSchema();
    if (name == "read_nodes") {
        Json entry = Json::object();
        entry["nodeId"] = string();
        entry["attributeId"] = typed("integer");
        entry["isError"] = typed("boolean");
        entry["result"] = typedValueSchema();
        entry["error"] = errorSchema();
        Json results = Json::object();
        // result and error are both optional, so an entry can carry one without the other; isError
        // is present either way.
        results["results"] = array(object(std::move(entry), Json::array({"nodeId", "attributeId", "isError"})));
        return object(std::move(results), Json::array({"results"}));
    }
    if (name == "browse_node") {
        Json reference = Json::object();
        for (char const* key : {"nodeId", "browseName", "displayName", "browsePathElement"}) reference[key] = string();
        reference["nodeClass"] = typed("integer");
        reference["isForward"] = typed("boolean");
        reference["isRemote"] = typed("boolean");
        reference["referenceTypeId"] = string();
        reference["typeDefinitionId"] = string();
        Json page = Json::object();
        page["references"] = array(object(std::move(reference), Json::array({"nodeId"})));
        // Required below and yet nullable: each page has to state the offset, and null is the way
        // to say there is none.
        page["nextOffset"] = Json{{"type", Json::array({"integer", "null"})}};
        return object(std::move(page), Json::array({"references", "nextOffset"}));
    }
    if (name == "resolve_node") {
        Json targets = Json::object();
        targets["targets"] = array(object(Json{{"nodeId", string()}}, Json::array({"nodeId"})));
        targets["ambiguous"] = typed("boolean");
        return object(std::move(targets), Json::array({"targets", "ambiguous"}));
    }
    if (name == "read_method_signature") {
        Json signature = Json::object();
        signature["inputArguments"] = array(typed("object"));
        signature["outputArguments"] = array(typed("object"));
        signature["schemas"] = array(typed("object"));
        signature["schemaComplete"] = typed("boolean");
        return object(std::move(signature), Json::array({"inputArguments", "outputArguments"}));
    }
    if (name == "call_method") {
        Json call = Json::object();
        call["statusCode"] = typed("integer");
        call["inputArgumentResults"] = array(typed("integer"));
        // An empty schema accepts any JSON value, since output arguments can have whatever type
        // the method returns.
        call["outputArguments"] = array(Json::object());
        return object(std::move(call), Json::array({"statusCode"}));
    }
    // Reached by unmatched names without an error, so a new tool whose answer holds more than a
    // status needs its own branch above.
    return object(Json{{"statusCode", typed("integer")}}, Json::array({"statusCode"}));
}

}  // namespace

Json hostOutput(std::string const& toolName) { return output(successSchema(toolName)); }

}  // namespace xq::torvan::mcp_contract
