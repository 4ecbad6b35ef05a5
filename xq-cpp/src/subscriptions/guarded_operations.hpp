#pragma once
// The lock discipline of the subscription and monitored-item handles: their guarded member
// templates, defined here rather than in the public headers, which see xq::Client only as a
// declaration (client.hpp includes them). Private to the SDK.

#include "xq/client/client.hpp"
#include "xq/subscriptions/monitored_item.hpp"
#include "xq/subscriptions/subscription.hpp"

#include <type_traits>
#include <utility>

namespace xq {

namespace guarded_detail {

// Runs `work` with `client` locked and unlocks it on every way out.
template <typename Work>
auto runLocked(Client& client, Work&& work) -> decltype(work()) {
    client.lock();
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            client.unlock();
        } else {
            auto value = work();
            client.unlock();
            return value;
        }
    } catch (...) {
        client.unlock();
        throw;
    }
}

}  // namespace guarded_detail

template <typename Work>
auto Subscription::guarded(Work&& work, bool asynchronous) -> decltype(work(std::declval<Client&>())) {
    Client* const client = requireOwner();
    if (asynchronous) detail::ensureClientAcceptsAsync(*client);
    return guarded_detail::runLocked(*client, [&]() -> decltype(auto) {
        validateOwner(client);
        return work(*client);
    });
}

template <typename Work>
auto Subscription::guardedAsync(Work&& work) -> decltype(work(std::declval<Client&>())) {
    return guarded(std::forward<Work>(work), true);
}

template <typename Read>
auto MonitoredItem::readGuarded(Read&& read) const -> decltype(read()) {
    Client* const client = owner_.client();
    if (client == nullptr) return read();
    return guarded_detail::runLocked(*client, read);
}

template <typename Work>
auto MonitoredItem::guarded(Work&& work) -> decltype(work(std::declval<Client&>())) {
    Client* const client = requireOwner();
    return guarded_detail::runLocked(*client, [&]() -> decltype(auto) {
        validateOwner(client);
        return work(*client);
    });
}

}  // namespace xq
