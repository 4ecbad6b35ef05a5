// NotificationBatch: what a workbench session tells its window without being asked in an
// operation result: client state, settings and profile changes, data changes, events, lost
// resources and the MCP, model-export and simulation items, in the order they were produced.
//
//   NotificationBatch batch;
//   batch.notifications.push_back(DataChanged{itemId, dataValueJson});
//   session.deliverOnEventLoop(std::move(batch));
//
// A batch made by a connection or command hook holds exactly one notification; the monitoring
// service publishes everything it flushed at once in one batch. The native bridge turns each
// notification into one "notification" item. All of these are plain values: a copy is deep,
// a move takes the contents.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

// ClientStateChanged: "disconnected", "connecting", "reconnecting", "connected" or "error",
// with the status and the command that caused it; the connection session reports it.
#include "connection/client_state_changed.hpp"

namespace xq::torvan {

struct SettingsChanged {
    nlohmann::ordered_json settings;
};

struct ProfilesChanged {
    nlohmann::ordered_json profiles;  // the profile store's list as the page reads it
    bool preserveSelection = false;
};

struct DataChanged {
    std::uint64_t monitoredItem = 0;  // the page's own id of the item
    nlohmann::ordered_json value;     // the data value
};

struct EventsReceived {
    std::uint64_t monitoredItem = 0;
    std::vector<nlohmann::ordered_json> fields;  // one per selected event field
    std::vector<std::string> fieldNames;
    std::uint64_t dropped = 0;  // events dropped before this one
};

// A subscription or monitored item the server no longer has.
struct ResourceLost {
    std::uint64_t resource = 0;
    std::uint32_t status = 0;
};

// The compact text of a complete notification object such as {"type":"mcpState",...}. The MCP
// host writes its records and states itself; they go to the page unchanged, never parsed on the
// way (every tool call makes two).
struct McpNotification {
    std::string text;

    nlohmann::ordered_json message() const { return nlohmann::ordered_json::parse(text); }
};

// A complete {"type":"informationModelExport",...} object.
struct InformationModelExportNotification {
    nlohmann::ordered_json message;
};

// A complete {"type":"simulationState",...} object.
struct SimulationNotification {
    nlohmann::ordered_json message;
};

// Items the monitoring service wrote itself ("dataChange", "event" and "resourceLost"): the
// compact texts of one or more complete items joined by commas, never empty. They go into the
// payload array unchanged, like the message notifications, and are never parsed on the way:
// a flush of 10,000 data changes is one of these.
struct WrittenNotifications {
    std::string items;
};

// The alternatives' order is fixed: the serializer and the tests switch on the index.
using Notification =
    std::variant<ClientStateChanged, SettingsChanged, ProfilesChanged, DataChanged, EventsReceived, ResourceLost,
                 McpNotification, InformationModelExportNotification, SimulationNotification, WrittenNotifications>;

struct NotificationBatch {
    std::vector<Notification> notifications;
};

}  // namespace xq::torvan
