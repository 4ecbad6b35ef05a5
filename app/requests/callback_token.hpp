// CallbackToken: the weak anchors that tell a continuation whether its result is still wanted.
//
// A service's continuation can outlive the service, the connection it was started on, or the
// operation it answers. It carries a token and tests alive() before it touches its service or
// completes anything; a dead token means: drop the result, quietly.
//
//   Place 0: the issuing service's lifetime anchor
//   Place 1: the connection's generation anchor
//   Place 2: the operation's cancellation anchor (set by OperationRuntime::bind)
//
//   CallbackToken token{{serviceLifetime, connectionGeneration}, 2};
//   token = runtime.bind(id, token);                  // adds the operation's own anchor
//   client.readAsync(..., [this, token, id](auto r) {
//       if (!token.alive()) return;                    // service, connection or operation gone
//       runtime.complete(id, toResult(r));
//   });
//
// Only whether the anchors' objects still live matters; their values are never read. Copies
// are cheap; alive() may be called from any thread, though the anchors it guards usually
// belong to the GTK main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace xq::torvan {

struct CallbackToken {
    std::array<std::weak_ptr<void>, 3> anchors;
    // How many anchors, from place 0 on, are in use; 0 for an empty token.
    std::uint32_t count = 0;

    // True when count is not 0 and every anchor in use still lives. An anchor that was never
    // set counts as dead, and an empty token is never alive.
    bool alive() const;
};

}  // namespace xq::torvan
