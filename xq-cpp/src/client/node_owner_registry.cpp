#include "xq/client/node_owner_registry.hpp"

#include <mutex>
#include <unordered_map>

namespace xq::detail {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<Client*, std::weak_ptr<NodeOwnerSlot>> slots;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::shared_ptr<NodeOwnerSlot> nodeOwnerSlot(Client& client) {
    std::lock_guard lock(registry().mutex);
    std::weak_ptr<NodeOwnerSlot>& entry = registry().slots[&client];
    if (auto slot = entry.lock()) return slot;
    auto slot = std::make_shared<NodeOwnerSlot>();
    slot->client.store(&client);
    entry = slot;
    return slot;
}

void invalidateNodeOwner(Client& client) noexcept {
    std::lock_guard lock(registry().mutex);
    auto const found = registry().slots.find(&client);
    if (found == registry().slots.end()) return;
    if (auto slot = found->second.lock()) slot->client.store(nullptr);
    registry().slots.erase(found);
}

void rebindNodeOwner(Client& from, Client& to) noexcept {
    std::lock_guard lock(registry().mutex);
    auto const found = registry().slots.find(&from);
    if (found == registry().slots.end()) return;
    std::shared_ptr<NodeOwnerSlot> slot = found->second.lock();
    registry().slots.erase(found);
    if (!slot) return;
    slot->client.store(&to);
    registry().slots[&to] = slot;
}

}  // namespace xq::detail
