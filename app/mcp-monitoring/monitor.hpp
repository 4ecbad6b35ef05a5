// One monitor of an AI agent: an OPC UA monitored item of one node attribute (an attribute
// monitor) or of one node's events (an event monitor) on the subscription that MCP monitoring
// shares among all its sessions, with the settings the agent asked for and the server revised.
//
//     auto settings = monitoring::parseSettings({{"nodeId", "ns=2;s=Motor.Speed"}}, false);
//     monitoring::Monitor monitor{session, id, handle, false, settings, json::object()};
//     invoke(monitor.operation(monitoring::MonitorAction::Create));   // CreateMonitoredItems
//     monitor.revise(reply["result"]);                                 // revised interval
//
// Every validation failure is a std::invalid_argument whose text is the sentence the agent
// reads. A Monitor is a plain value without a lock; the registry that holds monitors guards
// them (McpMonitoring). Any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace xq::torvan::monitoring {

// The client handle of the shared subscription (2^48). Monitored items take the handles above
// it; everything in [2^48, 2^49) belongs to MCP monitoring, not to the UI.
inline constexpr std::uint64_t subscriptionHandle = std::uint64_t{1} << 48;
inline constexpr std::uint64_t handleLimit = std::uint64_t{1} << 49;

// Whether a client handle is MCP monitoring's (its subscription's or one of its items').
constexpr bool isAgentHandle(std::uint64_t handle) noexcept {
    return handle >= subscriptionHandle && handle < handleLimit;
}

enum class MonitorAction { Create = 0, Modify = 1, SetMonitoringMode = 2 };

// The member `key` of `value` when it is a non-empty string of at most 1024 bytes; otherwise
// std::invalid_argument "Invalid " + key.
std::string requiredString(nlohmann::ordered_json const& value, char const* key);

// Returns when `settings[key]` is a JSON integer (no fraction, no exponent) in [minimum, maximum];
// otherwise std::invalid_argument "Invalid " + key.
void requiredInteger(nlohmann::ordered_json const& settings, char const* key, std::int32_t minimum,
                     std::int32_t maximum);

// Returns when `settings[key]` is a finite JSON number in [0, maximum]; otherwise
// std::invalid_argument "Invalid " + key.
void requiredNumber(nlohmann::ordered_json const& settings, char const* key, double maximum);

// Validates an agent's settings for an attribute monitor (events false) or an event monitor
// and returns the effective settings, defaults completed, in the documented key order.
nlohmann::ordered_json parseSettings(nlohmann::ordered_json settings, bool events);

struct Monitor {
    std::string session;  // MCP session id of the owner
    std::string id;       // "mon_" + 32 lowercase hexadecimal digits
    std::uint64_t handle = 0;
    bool events = false;
    nlohmann::ordered_json settings;
    nlohmann::ordered_json filterResult = nlohmann::ordered_json::object();

    // Replaces the settings by the validated result of applying `changes` and returns what the
    // monitored item needs; throws and leaves the monitor unchanged on a refused change.
    MonitorAction applyChanges(nlohmann::ordered_json const& changes);
    // Takes over the revised queue size, sampling interval and event filter result from the
    // "result" of a successful create or modify operation.
    void revise(nlohmann::ordered_json const& answer);
    // {"monitorId", "kind", "settings"[, "filterResult"]}
    nlohmann::ordered_json result() const;
    // {"type":"status","monitorId","state","reason"}; with reason "settingsChanged" followed by
    // the monitor's kind, settings and filter result.
    nlohmann::ordered_json status(char const* state, char const* reason) const;

    // The operation of the workbench session that creates, changes or re-moded the monitored
    // item, and the one that deletes it.
    nlohmann::ordered_json operation(MonitorAction action) const;
    nlohmann::ordered_json removeOperation() const;
};

}  // namespace xq::torvan::monitoring
