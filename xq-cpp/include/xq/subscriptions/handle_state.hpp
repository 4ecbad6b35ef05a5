#pragma once
// xq::HandleState: where a subscription or monitored-item handle stands in its life.
//
//   if (item->state() == xq::HandleState::Deleted) forget(item);
//
// States only move forward: Pending -> Alive -> Deleted, or Pending -> Deleted.

#include <cstdint>

namespace xq {

enum class HandleState : std::uint32_t {
    // The handle exists; the server has not confirmed it yet.
    Pending = 0,
    // The server confirmed it.
    Alive = 1,
    // Gone: deleted on the server, dropped by the stack, creation failed or the client is gone.
    Deleted = 2,
};

}  // namespace xq
