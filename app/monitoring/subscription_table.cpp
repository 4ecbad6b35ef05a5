// The subscriptions of the monitoring service: create, modify, publishing mode and delete.
#include <cmath>
#include <memory>
#include <utility>

#include <open62541/types.h>

#include <xq/types/set_publishing_mode_request.hpp>
#include <xq/types/set_publishing_mode_response.hpp>

#include "monitoring/monitoring_service.hpp"
#include "monitoring/service_steps.hpp"

namespace xq::torvan {

using namespace monitoring_steps;

void MonitoringService::onCreateSubscription(std::uint64_t handle, requests::CreateSubscription const& request) {
    // The order of the tests matters: a field's presence is tested before its value is read. The
    // range tests keep the casts below from losing bits; a priority of 256 would otherwise become
    // 0.
    if (!present(request.subscription) || !present(request.requestedPublishingInterval) ||
        !fitsUInt32(request.requestedLifetimeCount) || !fitsUInt32(request.requestedMaxKeepAliveCount) ||
        !fitsUInt32(request.maxNotificationsPerPublish) || !present(request.publishingEnabled) ||
        !present(request.priority) || *request.priority.value > 255 ||
        !std::isfinite(*request.requestedPublishingInterval.value)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    createSubscription(handle, CreateSubscriptionRequest{
                                   *request.subscription.value,
                                   *request.requestedPublishingInterval.value,
                                   static_cast<std::uint32_t>(*request.requestedLifetimeCount.value),
                                   static_cast<std::uint32_t>(*request.requestedMaxKeepAliveCount.value),
                                   static_cast<std::uint32_t>(*request.maxNotificationsPerPublish.value),
                                   *request.publishingEnabled.value,
                                   static_cast<std::uint8_t>(*request.priority.value),
                               });
}

// Ends in one of three ways: refused at once, parked in `waitingCreations`, or sent to the server.
// resumeCreation enters here again with the parked handle and request, so the checks run afresh
// against the state of that moment.
void MonitoringService::createSubscription(std::uint64_t handle, CreateSubscriptionRequest const& request) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    if (request.subscription == 0) return sendSubscriptionResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, nullptr);
    if (auto existing = subscriptions.find(request.subscription); existing != subscriptions.end()) {
        // A caller that deleted its subscription may create the next one under the same id at
        // once, before the server has answered the deletion (an agent's monitoring does).
        if (!existing->second.deleting || waitingCreations.contains(request.subscription)) {
            // One creation at most waits per id: a second one is refused even while the deletion
            // is still running.
            return sendSubscriptionResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT, nullptr);
        }
        // Bound to the connection like a call in flight, so that a connection's end answers it.
        runtime_.bind(handle, serviceToken());
        // The pair holds a copy, because the caller's request need not outlive this call. The
        // contains() test above ensures that the emplace finds no earlier entry.
        waitingCreations.emplace(request.subscription, std::pair{handle, request});
        return;
    }
    CallbackToken const service = serviceToken();
    std::uint64_t const id = request.subscription;
    xq::Subscription::Parameters const parameters{request.requestedPublishingInterval, request.requestedLifetimeCount,
                                                  request.requestedMaxKeepAliveCount,
                                                  request.maxNotificationsPerPublish, request.priority};
    bool const publishingEnabled = request.publishingEnabled;
    // Lives as long as the subscription, far beyond the create operation, so it tests the service
    // token and not the operation's. It only tells the hook; the entry in `subscriptions` is left
    // as it is.
    auto onState = [this, service, id](std::shared_ptr<xq::Subscription>, xq::HandleState state) {
        if (!service.alive() || state != xq::HandleState::Deleted) return;
        if (hooks.subscriptionDeleted) hooks.subscriptionDeleted(id);
    };
    // callServer runs the issuing and the failure lambda before it returns, so both may capture by
    // reference. The step runs on a later loop turn and must hold copies. The same split applies
    // to the other server calls below.
    callServer(
        handle, service,
        [&] {
            return (*connection_.client)->createSubscriptionAsync(parameters, publishingEnabled, std::move(onState));
        },
        [this, handle, id, publishingEnabled](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status != UA_STATUSCODE_GOOD) return sendSubscriptionResult(handle, status, nullptr);
            auto created = result.value();
            // The id enters the table only here, so two creations of id 7 sent before either reply
            // both pass the lookup above. The first reply inserts its subscription; the second
            // finds the id taken, removes its own and is answered with the entry that stayed.
            auto [entry, inserted] = subscriptions.try_emplace(id, SubscriptionEntry{created, publishingEnabled});
            if (!inserted) removeDuplicate(created);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

// Differs from the create check in that a negative publishing interval is refused as well.
void MonitoringService::onModifySubscription(std::uint64_t handle, requests::ModifySubscription const& request) {
    if (!present(request.subscription) || !present(request.requestedPublishingInterval) ||
        !fitsUInt32(request.requestedLifetimeCount) || !fitsUInt32(request.requestedMaxKeepAliveCount) ||
        !fitsUInt32(request.maxNotificationsPerPublish) || !present(request.priority) ||
        *request.priority.value > 255 || !std::isfinite(*request.requestedPublishingInterval.value) ||
        *request.requestedPublishingInterval.value < 0.0) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    modifySubscription(handle, *request.subscription.value, *request.requestedPublishingInterval.value,
                       static_cast<std::uint32_t>(*request.requestedLifetimeCount.value),
                       static_cast<std::uint32_t>(*request.requestedMaxKeepAliveCount.value),
                       static_cast<std::uint32_t>(*request.maxNotificationsPerPublish.value),
                       static_cast<std::uint8_t>(*request.priority.value));
}

// Stores nothing in the table itself: the answer reads the parameters from the subscription object
// once the call has succeeded.
void MonitoringService::modifySubscription(std::uint64_t handle, std::uint64_t subscription, double publishingInterval,
                                           std::uint32_t lifetimeCount, std::uint32_t maxKeepAliveCount,
                                           std::uint32_t maxNotificationsPerPublish, std::uint8_t priority) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    callServer(
        handle, serviceToken(),
        [&] {
            return found->second.subscription->modifyAsync(
                {publishingInterval, lifetimeCount, maxKeepAliveCount, maxNotificationsPerPublish, priority});
        },
        [this, handle, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            // Looked up again by id, because a deletion answered in the meantime may have erased
            // the entry and an iterator kept from before would dangle. With a Good status and no
            // entry, the answer is Good with the payload 0.
            auto entry = subscriptions.find(subscription);
            if (status != UA_STATUSCODE_GOOD || entry == subscriptions.end())
                return sendSubscriptionResult(handle, status, nullptr);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::onSetPublishingMode(std::uint64_t handle, requests::SetPublishingMode const& request) {
    if (!present(request.subscription) || !present(request.publishingEnabled)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    setSubscriptionPublishingMode(handle, *request.subscription.value, *request.publishingEnabled.value);
}

// Uses the plain service call instead of a method of the subscription object, so this step has to
// unpack the response and keep the entry's flag up to date itself.
void MonitoringService::setSubscriptionPublishingMode(std::uint64_t handle, std::uint64_t subscription,
                                                      bool publishingEnabled) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    callServer(
        handle, serviceToken(),
        [&] {
            xq::SetPublishingModeRequest request;
            request.publishingEnabled = publishingEnabled;
            request.subscriptionIds.push_back(found->second.subscription->subscriptionId());
            return (*connection_.client)->serviceCalls.setPublishingModeAsync(request);
        },
        [this, handle, subscription, publishingEnabled](auto& result) {
            // Success has three layers: the call's outcome, the response header's service result
            // and the result for the one id sent. A later layer is read only when the one before
            // it is Good.
            std::uint32_t status = statusOf(result);
            if (status == UA_STATUSCODE_GOOD) {
                auto const& response = result.value();
                status = static_cast<std::uint32_t>(response.responseHeader.serviceResult);
                if (status == UA_STATUSCODE_GOOD) {
                    // One id was sent, so exactly one result is expected. An empty list becomes
                    // BadUnexpectedError instead of an access to results[0].
                    status = response.results.size == 1 ? static_cast<std::uint32_t>(response.results[0])
                                                        : static_cast<std::uint32_t>(UA_STATUSCODE_BADUNEXPECTEDERROR);
                }
            }
            auto entry = subscriptions.find(subscription);
            if (status != UA_STATUSCODE_GOOD || entry == subscriptions.end())
                return sendSubscriptionResult(handle, status, nullptr);
            // Written only after the server's confirmation, so a failed call leaves the previous
            // mode in place for later answers.
            entry->second.publishingEnabled = publishingEnabled;
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, &entry->second);
        },
        [&](std::uint32_t status) { sendSubscriptionResult(handle, status, nullptr); });
}

void MonitoringService::onDeleteSubscriptions(std::uint64_t handle, requests::DeleteSubscriptions const& request) {
    if (!present(request.subscription)) {
        return completeOperation(handle, UA_STATUSCODE_BADDECODINGERROR, Json::object());
    }
    deleteSubscription(handle, *request.subscription.value);
}

// The entry stays in the table, marked as deleting, until the server replies. Each way the reply
// or a failed issue is handled here answers the deletion first and then calls resumeCreation, so a
// waiting creation is not left behind.
void MonitoringService::deleteSubscription(std::uint64_t handle, std::uint64_t subscription) {
    if (!connected()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTCONNECTED, nullptr);
    auto found = subscriptions.find(subscription);
    if (found == subscriptions.end()) return sendSubscriptionResult(handle, UA_STATUSCODE_BADNOTFOUND, nullptr);
    // Set before the call goes out, so that a creation of the same id arriving before the reply is
    // parked instead of refused.
    found->second.deleting = true;
    callServer(
        handle, serviceToken(), [&] { return found->second.subscription->removeAsync(); },
        [this, handle, subscription](auto& result) {
            std::uint32_t const status = statusOf(result);
            if (status != UA_STATUSCODE_GOOD) {
                if (auto entry = subscriptions.find(subscription); entry != subscriptions.end()) {
                    // The subscription remains in use. With the mark cleared, the creation resumed
                    // below finds the id taken and is refused with BadInvalidArgument; with the
                    // mark still set it would be parked again with no deletion left to wake it.
                    entry->second.deleting = false;
                }
                sendSubscriptionResult(handle, status, nullptr);
                return resumeCreation(subscription);
            }
            // The server removed the items with their subscription.
            std::erase_if(eventItems, [&](auto const& entry) { return entry.second.subscription == subscription; });
            std::erase_if(dataItems, [&](auto const& entry) { return entry.second.subscription == subscription; });
            // Must come before resumeCreation, which needs the id to be free: the creation would
            // otherwise find the old entry still marked and wait again.
            subscriptions.erase(subscription);
            sendSubscriptionResult(handle, UA_STATUSCODE_GOOD, nullptr);
            resumeCreation(subscription);
        },
        [&](std::uint32_t status) {
            // `found` is still usable here, since this runs inside callServer, before any later
            // loop turn could change the table.
            found->second.deleting = false;
            sendSubscriptionResult(handle, status, nullptr);
            resumeCreation(subscription);
        });
}

// A creation that waited for this id's deletion: the deletion has been answered, so the id is
// free again (or, when the deletion failed, still taken and the creation is refused).
void MonitoringService::resumeCreation(std::uint64_t subscription) {
    // Taken out of the map before the creation runs: the node keeps the handle and request alive
    // for the call, and the id no longer counts as having a waiting creation.
    auto waiting = waitingCreations.extract(subscription);
    if (waiting.empty()) return;
    auto const& [handle, request] = waiting.mapped();
    createSubscription(handle, request);
}

// The payload has three shapes: {} for a failure, 0 for Good without an entry (a finished
// deletion, or an entry that vanished during the call), and the full object for Good with an
// entry.
void MonitoringService::sendSubscriptionResult(std::uint64_t handle, std::uint32_t status,
                                               SubscriptionEntry const* entry) {
    if (status != UA_STATUSCODE_GOOD) return completeOperation(handle, status, Json::object());
    if (entry == nullptr) return completeOperation(handle, UA_STATUSCODE_GOOD, Json(0));
    xq::Subscription::Parameters const parameters = entry->subscription->parameters();
    Json result = Json::object();
    result["subscriptionId"] = entry->subscription->subscriptionId();
    // Comes from the entry, where the create and publishing mode steps put it; the values after it
    // come from the subscription's parameters.
    result["publishingEnabled"] = entry->publishingEnabled;
    result["publishingInterval"] = parameters.publishingInterval;
    result["lifetimeCount"] = parameters.lifetimeCount;
    result["maxKeepAliveCount"] = parameters.maxKeepAliveCount;
    result["maxNotificationsPerPublish"] = parameters.maxNotificationsPerPublish;
    result["priority"] = parameters.priority;
    completeOperation(handle, UA_STATUSCODE_GOOD, std::move(result));
}

}  // namespace xq::torvan
