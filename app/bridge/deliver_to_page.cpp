/*
 * Turns what the native side has to tell a page into one BridgeMessage and passes it to a send
 * function. A batch of notifications becomes one envelope: each is written as JSON item text, and
 * the bits naming the windows concerned are combined beside it, so that delivery need not parse
 * the text to learn them. Command completions and connection snapshots take their own branches.
 * Nothing is kept between calls, and text is moved where possible because a batch can be large.
 */
#include "bridge/deliver_to_page.hpp"

#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <xq/types/status_code.hpp>

#include "bridge/bridge_envelopes.hpp"
#include "connection/connection_info.hpp"
#include "datatype/json_writer.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

using Json = nlohmann::ordered_json;

std::string compact(Json const& item) { return json::dump(item); }

Json clientStateItem(ClientStateChanged const& change) {
    // ordered_json keeps members in the order they are added, so "type" comes first; the optional
    // ones below follow when they differ from their empty value.
    Json item{{"type", "clientState"}, {"state", change.state}, {"resourcesInvalidated", change.resourcesInvalidated}};
    if (change.status != 0) {
        item["status"] = change.status;
        item["statusCodeName"] = xq::StatusCode(change.status).name();
    }
    if (change.profileSaveFailed) item["profileSaveFailed"] = true;
    if (!change.profileSaveProblem.empty()) item["profileSaveProblem"] = change.profileSaveProblem;
    if (change.commandHandle != 0) item["commandHandle"] = change.commandHandle;
    return item;
}

Json profilesItem(ProfilesChanged const& change) {
    Json item{{"type", "connectionProfiles"}};
    // The profile members go beside "type", not under a key of their own, so a member called
    // "type" would replace it and change how the item is routed. Anything but an object adds
    // nothing.
    if (change.profiles.is_object()) {
        for (auto const& [key, value] : change.profiles.items()) item[key] = value;
    }
    // routeBridgeMessage looks for this key and adds it for the other groups when it is not
    // already true.
    if (change.preserveSelection) item["preserveSelection"] = true;
    return item;
}

Json eventItem(EventsReceived const& events) {
    Json item{{"type", "event"}, {"monitoredItem", events.monitoredItem}};
    // Starts as an explicit array, because a default Json without elements would be written as
    // null instead of [].
    Json fields = Json::array();
    for (auto const& field : events.fields) fields.push_back(field);
    item["fields"] = std::move(fields);
    // An item carries either the dropped count or the field names, not both; "fields" is there in
    // either case.
    if (events.dropped != 0) {
        item["dropped"] = events.dropped;
    } else {
        Json names = Json::array();
        for (auto const& name : events.fieldNames) names.push_back(name);
        item["fieldNames"] = std::move(names);
    }
    return item;
}

}  // namespace

// Gives the text to place inside the payload array. It may hold several items joined by commas, so
// it is not necessarily a JSON value by itself.
std::string notificationItem(Notification const& notification) {
    return std::visit(
        [](auto const& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ClientStateChanged>) {
                return compact(clientStateItem(value));
            } else if constexpr (std::is_same_v<T, SettingsChanged>) {
                return compact(Json{{"type", "applicationSettings"}, {"settings", value.settings}});
            } else if constexpr (std::is_same_v<T, ProfilesChanged>) {
                return compact(profilesItem(value));
            } else if constexpr (std::is_same_v<T, DataChanged>) {
                return compact(
                    Json{{"type", "dataChange"}, {"monitoredItem", value.monitoredItem}, {"value", value.value}});
            } else if constexpr (std::is_same_v<T, EventsReceived>) {
                return compact(eventItem(value));
            } else if constexpr (std::is_same_v<T, ResourceLost>) {
                return compact(Json{{"type", "resourceLost"}, {"resource", value.resource}, {"status", value.status}});
            } else if constexpr (std::is_same_v<T, WrittenNotifications>) {
                return value.items;
            } else if constexpr (std::is_same_v<T, McpNotification>) {
                return value.text;
            } else {
                // A type added to the variant stops compilation here until it has a branch or is
                // known to carry a ready message.
                static_assert(std::is_same_v<T, InformationModelExportNotification> ||
                              std::is_same_v<T, SimulationNotification>);
                return compact(value.message);
            }
        },
        notification);
}

// Tells which kinds of item a notification may hold, going by its type and not its content. Data
// changes carry their own bit alone, although the main window shows them too.
std::uint8_t notificationItems(Notification const& notification) {
    return std::visit(
        [](auto const& value) -> std::uint8_t {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, SettingsChanged>) {
                return kSettingsItems;
            } else if constexpr (std::is_same_v<T, ProfilesChanged>) {
                return kProfileItems;
            } else if constexpr (std::is_same_v<T, DataChanged>) {
                return kDataChangeItems;
            } else if constexpr (std::is_same_v<T, WrittenNotifications>) {
                // The monitoring service's data changes, events and lost resources in one text.
                return kMainItems | kDataChangeItems;
            } else {
                // Unlike notificationItem, this branch takes a newly added type without complaint,
                // so one meant for other windows needs a branch above.
                return kMainItems;
            }
        },
        notification);
}

BridgeMessage bridgeMessage(Delivery delivery) {
    return std::visit(
        [](auto&& value) -> BridgeMessage {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, NotificationBatch>) {
                std::vector<Notification> notifications = std::move(value.notifications);
                std::vector<std::string> items;
                items.reserve(notifications.size());
                // Collects the bits of the whole batch: settings and a data change give 4 | 2 = 6.
                // An empty batch keeps 0 and is sent with an empty payload.
                std::uint8_t kinds = 0;
                for (auto& notification : notifications) {
                    kinds |= notificationItems(notification);
                    // Moves the written text out, where notificationItem would copy it from its
                    // const argument.
                    if (auto* written = std::get_if<WrittenNotifications>(&notification)) {
                        items.push_back(std::move(written->items));
                    } else {
                        items.push_back(notificationItem(notification));
                    }
                }
                // One text alone (a monitoring flush of thousands of items, say) gets the
                // envelope written around it in its own buffer instead of a copy.
                if (items.size() == 1)
                    return {BridgeMessageKind::Notification, notificationEnvelopeAround(std::move(items.front())),
                            kinds};
                // Items keep the batch's order and are inserted verbatim, so a text of several
                // joined items fits among single ones.
                return {BridgeMessageKind::Notification, notificationEnvelope(items), kinds};
            } else if constexpr (std::is_same_v<T, CommandCompletion>) {
                return {BridgeMessageKind::CommandResult,
                        commandResultEnvelope(value.handle, value.status, xq::StatusCode(value.status).name(),
                                              value.retrying, value.message)};
            } else {
                static_assert(std::is_same_v<T, ConnectionSnapshot>);
                // A snapshot travels as a notification with one item, for the main window.
                return {BridgeMessageKind::Notification, notificationEnvelope({connectionInfoNotification(value)}),
                        kMainItems};
            }
        },
        std::move(delivery));
}

// The returned function owns send and calls it directly, on the thread that makes the delivery.
// The message is a temporary, so send must copy whatever it keeps after returning.
std::function<void(Delivery)> deliverToPage(std::function<void(BridgeMessage const&)> send) {
    return [send = std::move(send)](Delivery delivery) {
        // Covers both building the message and sending it: an exception is logged, that delivery
        // is dropped, and the caller can go on with the next.
        try {
            send(bridgeMessage(std::move(delivery)));
        } catch (...) {
            logCaught("deliverToPage: a delivery");
        }
    };
}

}  // namespace xq::torvan
