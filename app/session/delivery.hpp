// Delivery: the one thing a workbench session hands to its owner: a batch of notifications,
// the answer to one command, or a snapshot of the connection.
//
//   session.deliverOnEventLoop(Delivery{CommandCompletion{handle, 0, false}});
//   // later, on the GTK loop: the owner's deliver(Delivery) turns it into bridge messages
//
// Plain values; the alternatives' order is fixed (the serializer switches on the index).
#pragma once

#include <variant>

#include "connection/connection_snapshot.hpp"
#include "session/command_completion.hpp"
#include "session/notification_batch.hpp"

namespace xq::torvan {

using Delivery = std::variant<NotificationBatch, CommandCompletion, ConnectionSnapshot>;

}  // namespace xq::torvan
