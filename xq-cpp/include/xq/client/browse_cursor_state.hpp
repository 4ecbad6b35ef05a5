#pragma once
// xq::detail::BrowseCursorState: the shared state of one paged browse (continuation point,
// finished flag, the client it pages through), as far as the client that owns the connection
// needs it. The client keeps a weak reference to every live cursor state and calls:
//   - rebindClient(newClient) when the client object moves, and
//   - invalidateOwner() when the connection ends (the cursor then yields no further pages).
//
// Threads: every member is guarded by the state's own mutex; the client calls both hooks
// without holding its client lock.

#include "xq/types/byte_string.hpp"

#include <mutex>

namespace xq {
class Client;
}

namespace xq::detail {

class BrowseCursorState {
public:
    explicit BrowseCursorState(Client* client) noexcept : client_(client) {}

    // Forgets the client and the continuation point; the cursor is finished and invalidated.
    void invalidateOwner() noexcept;
    // The connection now belongs to `client`.
    void rebindClient(Client& client) noexcept;

    Client* client() const;
    ByteString continuationPoint() const;
    void continuationPoint(ByteString value);
    bool finished() const;
    void finished(bool value);
    bool invalidated() const;

private:
    mutable std::mutex mutex_;
    Client* client_;
    ByteString continuationPoint_;
    bool finished_ = false;
    bool invalidated_ = false;
};

}  // namespace xq::detail
