// The batching of the data items' server calls. A workspace coming back, or a selection added
// at once, asks for hundreds of items in one go; one CreateMonitoredItems (ModifyMonitoredItems,
// DeleteMonitoredItems) per item made that minutes of round trips. The operations of one loop
// turn are kept and sent at its end, grouped by subscription (and, where the request carries
// one, TimestampsToReturn) in request order, at most the server's MaxMonitoredItemsPerCall per
// request. Each operation is still answered on its own, as before.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <open62541/types.h>

#include "monitoring/monitoring_service.hpp"
#include "monitoring/service_steps.hpp"

namespace xq::torvan {

using namespace monitoring_steps;

namespace {

// Splits `pending` into runs that share `key`, keeping the first-seen order of the keys and the
// order within each, and hands each run on in pieces of at most `perCall`.
template <typename Pending, typename Key, typename Send>
void sendGrouped(std::vector<Pending> pending, std::size_t perCall, Key key, Send send) {
    while (!pending.empty()) {
        auto const first = key(pending.front());
        auto const split = std::stable_partition(pending.begin(), pending.end(),
                                                 [&](Pending const& entry) { return key(entry) == first; });
        std::vector<Pending> group(std::make_move_iterator(pending.begin()), std::make_move_iterator(split));
        pending.erase(pending.begin(), split);
        for (std::size_t start = 0; start < group.size(); start += perCall) {
            std::size_t const end = std::min(group.size(), start + perCall);
            send(std::vector<Pending>(std::make_move_iterator(group.begin() + static_cast<std::ptrdiff_t>(start)),
                                      std::make_move_iterator(group.begin() + static_cast<std::ptrdiff_t>(end))));
        }
    }
}

}  // namespace

void MonitoringService::scheduleItemBatches() {
    if (itemBatchPending) return;
    itemBatchPending = true;
    CallbackToken const token = serviceToken();
    post_([this, token, anchor = lifetime_.ref()] {
        if (token.alive()) return guardedStep(logSink_, [this] { flushItemBatches(); });
        // The connection changed meanwhile: its session's owner answers what was waiting.
        if (anchor.alive()) dropPendingItemOperations();
    });
}

void MonitoringService::dropPendingItemOperations() {
    for (auto const& pending : pendingCreates) dataItemTable->release(pending.place, pending.serial);
    pendingCreates.clear();
    pendingModifies.clear();
    pendingDeletes.clear();
    itemBatchPending = false;
    operationLimitsRequested = false;
}

void MonitoringService::flushItemBatches() {
    itemBatchPending = false;
    if (connection_.generation != nullptr && !operationLimitsGeneration.expired() &&
        operationLimitsGeneration.lock() == *connection_.generation) {
        return sendItemBatches();
    }
    // The limits are read once per connection, before its first batch; operations that come
    // meanwhile join the queue.
    if (operationLimitsRequested) return;
    if (!connected()) return sendItemBatches();
    operationLimitsRequested = true;
    auto const settle = [this](std::uint32_t perCall) {
        operationLimitsRequested = false;
        monitoredItemsPerCall = perCall == 0 ? kDefaultMonitoredItemsPerCall : perCall;
        if (connection_.generation != nullptr) operationLimitsGeneration = *connection_.generation;
        sendItemBatches();
    };
    try {
        continueOnLoop((*connection_.client)->readOperationLimitsAsync(), serviceToken(), post_, logSink_,
                       [settle](auto& limits) { settle(limits.hasValue() ? limits.value().maxMonitoredItemsPerCall : 0); });
    } catch (...) {
        // A server that cannot be asked gets the default size.
        settle(0);
    }
}

void MonitoringService::sendItemBatches() {
    std::vector<PendingCreate> creates = std::exchange(pendingCreates, {});
    std::vector<PendingModify> modifies = std::exchange(pendingModifies, {});
    std::vector<PendingDelete> deletes = std::exchange(pendingDeletes, {});
    if (!connected()) {
        for (auto const& pending : creates) {
            dataItemTable->release(pending.place, pending.serial);
            sendMonitoredItemResult(pending.handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
        }
        for (auto const& pending : modifies) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
        for (auto const& pending : deletes) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
        return;
    }
    std::size_t const perCall = monitoredItemsPerCall == 0 ? kDefaultMonitoredItemsPerCall : monitoredItemsPerCall;
    sendGrouped(
        std::move(creates), perCall,
        [](PendingCreate const& pending) {
            return std::pair{pending.request.subscription, pending.request.timestampsToReturn};
        },
        [this](std::vector<PendingCreate> batch) { sendCreateBatch(std::move(batch)); });
    sendGrouped(
        std::move(modifies), perCall,
        [](PendingModify const& pending) { return std::pair{pending.subscription, pending.timestampsToReturn}; },
        [this](std::vector<PendingModify> batch) { sendModifyBatch(std::move(batch)); });
    sendGrouped(
        std::move(deletes), perCall, [](PendingDelete const& pending) { return pending.subscription; },
        [this](std::vector<PendingDelete> batch) { sendDeleteBatch(std::move(batch)); });
}

void MonitoringService::sendModifyBatch(std::vector<PendingModify> batch) {
    // What changed while the batch waited: an item removed (or no longer alive on the server)
    // is answered as not found, the rest go out together.
    std::vector<xq::DataChangeMonitoredItem::Modification> modifications;
    auto kept = std::make_shared<std::vector<PendingModify>>();
    for (auto& pending : batch) {
        auto found = dataItems.find(pending.item);
        if (found == dataItems.end() || found->second.subscription != pending.subscription ||
            !found->second.item->isAlive()) {
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
            continue;
        }
        modifications.push_back({found->second.item, pending.parameters});
        kept->push_back(std::move(pending));
    }
    if (kept->empty()) return;
    auto const answerAll = [this, kept](std::uint32_t status) {
        for (auto const& pending : *kept) {
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, status, nullptr);
        }
    };
    auto const owner = modifications.front().item->subscription();
    auto const timestamps = static_cast<xq::TimestampsToReturn>(kept->front().timestampsToReturn);
    try {
        continueOnLoop(owner->modifyAsync(modifications, timestamps), serviceToken(), post_, logSink_,
                       [this, kept, answerAll](auto& outcome) {
                           if (!outcome.hasValue()) return answerAll(statusOf(outcome));
                           auto const& results = outcome.value().results;
                           for (std::size_t i = 0; i < kept->size(); ++i) {
                               PendingModify const& pending = (*kept)[i];
                               if (!pending.operation.alive()) continue;
                               std::uint32_t const status =
                                   i < results.size ? static_cast<std::uint32_t>(results[i])
                                                    : UA_STATUSCODE_BADUNEXPECTEDERROR;
                               answerMonitoredItem(pending.handle, pending.item, status);
                           }
                       });
    } catch (xq::StatusCodeException const& error) {
        answerAll(static_cast<std::uint32_t>(error.code()));
    } catch (...) {
        answerAll(UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

void MonitoringService::sendDeleteBatch(std::vector<PendingDelete> batch) {
    std::vector<std::shared_ptr<xq::MonitoredItem>> items;
    auto kept = std::make_shared<std::vector<PendingDelete>>();
    for (auto& pending : batch) {
        auto found = dataItems.find(pending.item);
        bool const duplicate = std::any_of(kept->begin(), kept->end(),
                                           [&](PendingDelete const& other) { return other.item == pending.item; });
        if (found == dataItems.end() || found->second.subscription != pending.subscription || duplicate) {
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
            continue;
        }
        if (!found->second.item->isAlive()) {
            // Already gone on the server (its subscription ended): nothing is left to remove.
            dataItems.erase(found);
            dataChanges.forget(pending.item);
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, UA_STATUSCODE_GOOD, nullptr);
            continue;
        }
        items.push_back(found->second.item);
        kept->push_back(std::move(pending));
    }
    if (kept->empty()) return;
    auto const answerAll = [this, kept](std::uint32_t status) {
        for (auto const& pending : *kept) {
            if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, status, nullptr);
        }
    };
    auto const owner = items.front()->subscription();
    try {
        continueOnLoop(owner->removeAsync(items), serviceToken(), post_, logSink_, [this, kept, answerAll](auto& outcome) {
            if (!outcome.hasValue()) return answerAll(statusOf(outcome));
            auto const& results = outcome.value().results;
            for (std::size_t i = 0; i < kept->size(); ++i) {
                PendingDelete const& pending = (*kept)[i];
                std::uint32_t const status =
                    i < results.size ? static_cast<std::uint32_t>(results[i]) : UA_STATUSCODE_BADUNEXPECTEDERROR;
                if (status == UA_STATUSCODE_GOOD) {
                    dataItems.erase(pending.item);
                    dataChanges.forget(pending.item);
                }
                if (pending.operation.alive()) sendMonitoredItemResult(pending.handle, status, nullptr);
            }
        });
    } catch (xq::StatusCodeException const& error) {
        answerAll(static_cast<std::uint32_t>(error.code()));
    } catch (...) {
        answerAll(UA_STATUSCODE_BADUNEXPECTEDERROR);
    }
}

}  // namespace xq::torvan
