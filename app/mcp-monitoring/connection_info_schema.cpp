/*
 * Builds the JSON Schema that describes connection info: configured settings, last status, secure
 * channel and session under one top object. Small helpers make the leaf types, and closedObject
 * seals each level, so a value that is not known has to be sent as null rather than left out. Each
 * call builds a fresh schema and no state is shared.
 */
#include "mcp-monitoring/connection_info_schema.hpp"

#include <utility>

#include "mcp-monitoring/tool_schema.hpp"

namespace xq::torvan::mcp_contract {
namespace {

using Json = nlohmann::ordered_json;

// Lists every property as required and forbids others.
Json closedObject(Json properties) {
    // The names must be collected before properties is moved from on the next step. ordered_json
    // keeps insertion order, so the required list follows the order of the assignments.
    Json names = Json::array();
    for (auto const& item : properties.items()) names.push_back(item.key());
    Json out = object(std::move(properties), std::move(names));
    out["additionalProperties"] = false;
    return out;
}

Json nullableString() { return Json{{"type", Json::array({"string", "null"})}}; }
// In JSON Schema, minimum applies only to numbers, so null still passes while -1 is rejected.
Json nullableCount() { return Json{{"type", Json::array({"integer", "null"})}, {"minimum", 0}}; }
Json nullableNumber() { return Json{{"type", Json::array({"number", "null"})}, {"minimum", 0}}; }
Json timestamp() { return Json{{"type", "string"}, {"format", "date-time"}}; }
Json nullableTimestamp() { return Json{{"type", Json::array({"string", "null"})}, {"format", "date-time"}}; }

// The whole certificate may be null. Given as an object, it must carry all five keys, though those
// built by the nullable helpers may hold null.
Json serverCertificate() {
    Json properties = Json::object();
    properties["subject"] = nullableString();
    properties["expiresAt"] = nullableTimestamp();
    properties["thumbprint"] = nullableString();
    // A const without null: the algorithm is required even when thumbprint is null.
    properties["thumbprintAlgorithm"] = Json{{"const", "SHA-1"}};
    properties["keySizeBits"] = nullableCount();
    Json out = closedObject(std::move(properties));
    out["type"] = Json::array({"object", "null"});  // replaced in place: "type" stays first
    return out;
}

}  // namespace

Json connectionInfoSchema() {
    Json configured = Json::object();
    configured["endpointUrl"] = string();
    configured["securityMode"] = nullableString();
    configured["securityPolicyUri"] = nullableString();
    configured["identityType"] = nullableString();

    Json lastStatus = Json::object();
    lastStatus["code"] = Json{{"type", "integer"}, {"minimum", 0}};
    lastStatus["name"] = string();

    Json channel = Json::object();
    // Any string is accepted here, unlike the top-level state, which is limited to an enum.
    channel["state"] = Json{{"type", "string"}};
    channel["securityMode"] = nullableString();
    channel["securityPolicyUri"] = nullableString();
    channel["channelId"] = nullableCount();
    channel["tokenId"] = nullableCount();
    channel["requestedLifetimeMs"] = nullableCount();
    channel["revisedLifetimeMs"] = nullableCount();
    channel["nextRenewalAt"] = nullableTimestamp();
    channel["serverCertificate"] = serverCertificate();

    Json session = Json::object();
    session["state"] = Json{{"type", "string"}};
    session["sessionId"] = nullableString();
    session["sessionName"] = nullableString();
    // A number rather than an integer, so a fractional timeout such as 1500.5 is valid here but
    // would fail for the channel lifetimes.
    session["requestedTimeoutMs"] = nullableNumber();
    session["identityType"] = nullableString();
    session["userTokenPolicyId"] = nullableString();
    session["authenticationSecurityPolicyUri"] = nullableString();

    Json top = Json::object();
    // A closed set: a state outside these six fails validation, so a new one must be added here
    // too.
    top["state"] = Json{
        {"enum", Json::array({"disconnected", "connecting", "connected", "disconnecting", "reconnecting", "error"})}};
    top["observedAt"] = timestamp();
    top["configured"] = closedObject(std::move(configured));
    // May be null, while configured.endpointUrl above is built with the plain string helper.
    top["endpointUrl"] = nullableString();
    top["lastStatus"] = closedObject(std::move(lastStatus));
    top["secureChannel"] = closedObject(std::move(channel));
    top["session"] = closedObject(std::move(session));
    return closedObject(std::move(top));
}

}  // namespace xq::torvan::mcp_contract
