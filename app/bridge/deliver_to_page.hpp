// deliverToPage: how a workbench session's deliveries become bridge messages for its page.
//
//   WorkbenchSession session(deliverToPage(send), post, ...);
//   // a NotificationBatch of three notifications → one {"kind":"notification","payload":[…]}
//   // a CommandCompletion                         → one {"kind":"commandResult",…}
//   // a ConnectionSnapshot                        → one notification of its "connectionInfo" item
//
// Every delivery becomes exactly one message, also a batch without notifications. Items are
// written compactly in member order; non-ASCII text stays UTF-8, and text that is not valid
// UTF-8 is written with replacement characters instead of failing the whole batch. The MCP,
// model-export and simulation items arrive complete and are written unchanged. The session's
// authentication token and server nonce never reach the page (see connectionInfoNotification).
//
// Pure apart from the send function; runs on the GTK main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "bridge/bridge_envelopes.hpp"
#include "session/delivery.hpp"
#include "session/notification_batch.hpp"

namespace xq::torvan {

// One notification item's JSON text; for WrittenNotifications the items as the monitoring
// service joined them, which the envelope takes as they are.
std::string notificationItem(Notification const& notification);

// The kinds of items (NotificationItems) the item of a notification is or, for
// WrittenNotifications, may be.
std::uint8_t notificationItems(Notification const& notification);

// The one bridge message of a delivery, with its kind and the kinds of its items.
BridgeMessage bridgeMessage(Delivery delivery);

// The session's delivery function: sends bridgeMessage(delivery) through its own copy of
// `send`. A failure while a message is built or sent is logged and that delivery dropped; the
// session goes on.
std::function<void(Delivery)> deliverToPage(std::function<void(BridgeMessage const&)> send);

}  // namespace xq::torvan
