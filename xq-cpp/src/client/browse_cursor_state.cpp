/*
 * Keeps the client pointer, continuation point and flags of a browse behind one mutex, so each
 * accessor sees or changes its field whole. Two calls in a row lock twice, and another thread may
 * get in between. When the client is cleaned up, invalidateOwner() changes all four fields under
 * one lock, whereas a moved client only has its pointer replaced through rebindClient().
 */
#include "xq/client/browse_cursor_state.hpp"

namespace xq::detail {

void BrowseCursorState::invalidateOwner() noexcept {
    std::lock_guard lock(mutex_);
    client_ = nullptr;
    continuationPoint_ = ByteString();
    finished_ = true;
    invalidated_ = true;
}

void BrowseCursorState::rebindClient(Client& client) noexcept {
    std::lock_guard lock(mutex_);
    client_ = &client;
}

Client* BrowseCursorState::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

ByteString BrowseCursorState::continuationPoint() const {
    std::lock_guard lock(mutex_);
    return continuationPoint_;
}

void BrowseCursorState::continuationPoint(ByteString value) {
    std::lock_guard lock(mutex_);
    continuationPoint_ = std::move(value);
}

bool BrowseCursorState::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void BrowseCursorState::finished(bool value) {
    std::lock_guard lock(mutex_);
    finished_ = value;
}

bool BrowseCursorState::invalidated() const {
    std::lock_guard lock(mutex_);
    return invalidated_;
}

}  // namespace xq::detail
