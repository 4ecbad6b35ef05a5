// The bridge messages between a page and the native side: UTF-8 JSON texts of one object
// with "kind" and "payload".
//
//     send({BridgeMessageKind::CommandResult, commandResultEnvelope(handle, 0, "Good", false)});
//     routeBridgeRequest(text, runCommand, runOperations);  // false: malformed, dropped
//     RoutedBridgeMessage routed = routeBridgeMessage(outgoing.text);
//     if (routed.notification && !routed.logItems.empty()) deliverToLog(notificationEnvelope(routed.logItems));
//
// The page sends "command" (payload an object) and "operations" (payload an array); the
// native side answers "commandResult", "result" and "notification". The outgoing texts are
// built byte for byte: no white space, numbers in unsigned decimal, result texts and
// notification items inserted verbatim (the caller passes well-formed JSON). Each outgoing text
// travels as a BridgeMessage with the kind its writer gave it, so that the delivery to the
// windows reads a text again only when it must split a notification's items.
//
// All functions are pure and meant for the GTK main thread; they keep no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "datatype/json_value.hpp"

namespace xq::torvan {

// What an outgoing message is: "result", "commandResult" or "notification".
enum class BridgeMessageKind : std::uint8_t { Result, CommandResult, Notification };

// The items of a notification as their delivery to the windows tells them apart; a message
// holds the set of those it may contain.
enum NotificationItems : std::uint8_t {
    kMainItems = 1,        // shown by the main window only: client state, events, MCP, ...
    kDataChangeItems = 2,  // "dataChange": also the data-change window
    kSettingsItems = 4,    // "applicationSettings": every window of every group
    kProfileItems = 8,     // "connectionProfiles": also the other groups
    kLogItems = 16,        // "log": the log window and the retained history
};

// One outgoing text with the kind its writer knew.
struct BridgeMessage {
    BridgeMessageKind kind = BridgeMessageKind::Result;
    std::string text;
    // For a notification: the NotificationItems bits of the items it may hold; none when its
    // payload is empty.
    std::uint8_t items = 0;
};

// One outgoing message sorted for delivery to the windows of a group: a non-notification
// message travels whole; a notification's items are split by the windows that show them.
struct RoutedBridgeMessage {
    bool notification = false;
    std::string message;                          // the whole text when not a notification
    std::vector<std::string> mainItems;           // every item but applicationSettings and log
    std::vector<std::string> settingsItems;       // "applicationSettings" items
    std::vector<std::string> sharedProfileItems;  // "connectionProfiles" items for other groups
    std::vector<std::string> dataChangeItems;     // "dataChange" items (also in mainItems)
    std::vector<std::string> logItems;            // "log" items
};

// The status name and the message are written only when not empty, "retrying":true only when set.
std::string commandResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string const& statusName,
                                  bool retrying, std::string const& message = {});
// An empty result text leaves "result" out; any other text (also "null") is written.
std::string operationResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string resultJson);
// The messages that carry one operation's answer to a page, in the order they are to be sent.
// Without part starts (OperationResult::partStarts) the result envelope alone. With them,
// each part of the array `partArray` names ("references", "values") but the last goes ahead
// in a message of its own, {"kind":"resultPart","payload":{"handle":h,"references":[...]}},
// and the result envelope follows with the last part in its array: the page puts the parts
// before it, in order. Part starts that do not mark elements of the text's array send it whole.
std::vector<std::string> operationResultEnvelopes(std::uint64_t handle, std::uint32_t status,
                                                  std::string const& resultJson,
                                                  std::vector<std::size_t> const& partStarts,
                                                  std::string_view partArray = "references");
std::string notificationEnvelope(std::vector<std::string> const& items);
// The same message for items already joined by commas, written around them in their own
// buffer: a flush of 10,000 data changes is not copied once more.
std::string notificationEnvelopeAround(std::string joinedItems);

// A long message's text cut into parts of at most `partBytes` bytes (at least 4), each at the
// start of a UTF-8 sequence, for a page that takes them in calls of their own and reads the text
// once it has the last one: a Double[1000000]'s 9 MB answer is then no single task in the page.
// A text no longer than `partBytes` is one part; the parts joined are the text.
std::vector<std::string_view> messageParts(std::string_view text, std::size_t partBytes);

using BridgePayloadHandler = std::function<void(json::Value const&)>;

// Calls the command handler with the payload of a "command" envelope whose payload is an
// object, or the operations handler with that of an "operations" envelope whose payload is
// an array, and returns true; anything else returns false and calls nothing. Exceptions of
// the handlers pass through.
bool routeBridgeRequest(std::string const& text, BridgePayloadHandler const& onCommand,
                        BridgePayloadHandler const& onOperations);

// Never fails: text that does not parse or is no notification comes back whole in message.
RoutedBridgeMessage routeBridgeMessage(std::string const& text);

}  // namespace xq::torvan
