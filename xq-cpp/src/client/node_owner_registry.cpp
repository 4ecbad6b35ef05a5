#include "xq/client/node_owner_registry.hpp"

#include <mutex>
#include <unordered_map>

namespace xq::detail {
namespace {

template <typename T>
struct Registry {
    std::mutex mutex;
    std::unordered_map<T*, std::weak_ptr<NodeOwnerContext<T>>> entries;
};

// One per owner type, created on first use; each has its own mutex.
template <typename T>
Registry<T>& registry() {
    static Registry<T> instance;
    return instance;
}

template <typename T>
std::shared_ptr<NodeOwnerContext<T>> acquire(T& owner) {
    Registry<T>& registry = detail::registry<T>();
    std::lock_guard lock(registry.mutex);
    std::weak_ptr<NodeOwnerContext<T>>& entry = registry.entries[&owner];
    if (auto context = entry.lock()) return context;
    auto context = std::make_shared<NodeOwnerContext<T>>();
    context->owner().store(&owner);
    entry = context;
    return context;
}

template <typename T>
void invalidate(T& owner) noexcept {
    Registry<T>& registry = detail::registry<T>();
    std::lock_guard lock(registry.mutex);
    auto const found = registry.entries.find(&owner);
    if (found == registry.entries.end()) return;
    if (auto context = found->second.lock()) context->owner().store(nullptr);
    registry.entries.erase(found);
}

// Runs inside the owners' noexcept moves, so it must not allocate: the entry's node is taken
// out of the map and put back under the new key. The map then holds no more elements than
// before, so the re-insertion cannot grow the bucket array either.
template <typename T>
void rebind(T& from, T& to) noexcept {
    Registry<T>& registry = detail::registry<T>();
    std::lock_guard lock(registry.mutex);
    auto const found = registry.entries.find(&from);
    if (found == registry.entries.end()) return;
    auto node = registry.entries.extract(found);
    std::shared_ptr<NodeOwnerContext<T>> context = node.mapped().lock();
    if (!context) return;
    registry.entries.erase(&to);
    context->owner().store(&to);
    node.key() = &to;
    registry.entries.insert(std::move(node));
}

}  // namespace

std::shared_ptr<NodeOwnerContext<Client>> nodeOwnerSlot(Client& owner) { return acquire(owner); }
std::shared_ptr<NodeOwnerContext<Server>> nodeOwnerSlot(Server& owner) { return acquire(owner); }

void invalidateNodeOwner(Client& owner) noexcept { invalidate(owner); }
void invalidateNodeOwner(Server& owner) noexcept { invalidate(owner); }

void rebindNodeOwner(Client& from, Client& to) noexcept { rebind(from, to); }
void rebindNodeOwner(Server& from, Server& to) noexcept { rebind(from, to); }

}  // namespace xq::detail
