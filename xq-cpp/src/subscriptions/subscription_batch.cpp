// The batch operations of a subscription: one ModifyMonitoredItems, SetMonitoringMode or
// DeleteMonitoredItems request for many of its items.
#include "subscriptions/client_subscription_detail.hpp"

#include <vector>

namespace xq {

using namespace client_subscription_detail;

namespace {

using EventFilterException = EventMonitoredItem::EventFilterException;

// Both texts are passed to makeBatchModifyRequest. The blocking and the asynchronous form of a
// modify share one, so the two forms describe the same problem alike.
constexpr char const* kDataChangeMessage = "invalid monitored item in batch modification";
constexpr char const* kEventMessage = "invalid event monitored item in batch modification";

// The per-item results of a data-change batch; handles change only for Good results.
template <typename Modifications>
Subscription::DataChangeModificationResult applyDataChangeResults(Modifications const& modifications,
                                                                  TimestampsToReturn timestampsToReturn,
                                                                  MonitoredItemModifyResult const* results,
                                                                  std::size_t resultCount) {
    Subscription::DataChangeModificationResult out;
    // Results are matched by position: out.results[i] belongs to modifications[i]. The loop
    // follows the modifications and not the answer, so the caller gets one status per requested
    // item. With three modifications and two results, the third entry becomes BadUnexpectedError
    // and its item is left alone; results beyond the modifications are ignored.
    for (std::size_t i = 0; i < std::size(modifications); ++i) {
        DataChangeMonitoredItem::Modification const& modification = modifications[i];
        if (i >= resultCount) {
            out.results.push_back(StatusCode(StatusCode::Code::BadUnexpectedError));
            continue;
        }
        MonitoredItemModifyResult const& result = results[i];
        StatusCode status = result.statusCode;
        // Pushed before the Good test, so that a refused item still fills its slot and later
        // statuses stay aligned with their modifications.
        out.results.push_back(std::move(status));
        if (!isGood(result.statusCode)) continue;
        // The item keeps the requested parameters, and beside them the sampling interval and queue
        // size the server granted, which may differ from what was asked for.
        ItemAccess::setParameters(*modification.item, modification.parameters, timestampsToReturn);
        modification.item->updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
    }
    return out;
}

// The per-item results of an event batch. `take` gives the parameters to store for element i
// (a copy in the blocking form, the completion's own copy moved out).
template <typename Modifications, typename Take>
Subscription::EventModificationResult applyEventResults(Modifications& modifications,
                                                        MonitoredItemModifyResult* results, std::size_t resultCount,
                                                        Take&& take) {
    Subscription::EventModificationResult out;
    std::size_t const count = std::size(modifications);
    out.results.reserve(count);
    // As in the data-change batch, position links answer and item, and each modification yields
    // exactly one element. Here an element is either the filter result of a Good item or an
    // exception that carries the status and the filter result.
    for (std::size_t i = 0; i < count; ++i) {
        if (i >= resultCount) {
            out.results.emplace_back(
                EventFilterException(StatusCode(StatusCode::Code::BadUnexpectedError), EventFilterResult()));
            continue;
        }
        // Not const, because the filter result is moved out below. The results array is used up by
        // this pass and can't be applied a second time.
        MonitoredItemModifyResult& result = results[i];
        // Taken before the status is tested, since both branches hand it on: for a refused item it
        // goes into the exception next to the status code.
        EventFilterResult filterResult = takeEventFilterResult(std::move(result.filterResult));
        if (!isGood(result.statusCode)) {
            out.results.emplace_back(EventFilterException(result.statusCode, std::move(filterResult)));
            continue;
        }
        auto& item = *modifications[i].item;
        // `take` runs only for Good items and at most once per element, which is what allows the
        // completion to pass a `take` that moves. The parameters of a refused item stay where they
        // were.
        ItemAccess::setParameters(item, take(modifications[i]));
        item.updateRevisedSettings(result.revisedSamplingInterval, result.revisedQueueSize);
        out.results.emplace_back(std::move(filterResult));
    }
    return out;
}

// The mode change of the items whose status is Good.
void applyModeResults(Subscription::Items items, MonitoringMode mode, StatusCode const* results,
                      std::size_t resultCount) {
    // Both bounds matter: a short answer must not be read past its end, and items without a status
    // keep their present mode.
    for (std::size_t i = 0; i < items.size() && i < resultCount; ++i) {
        if (isGood(results[i])) items[i]->updateMonitoringMode(mode);
    }
}

array<StatusCode> copyStatuses(UA_StatusCode const* statuses, std::size_t count) {
    // Views the stack's status codes as StatusCode in place, which holds only while both types
    // have the same size and layout. A null pointer with a count of zero gives an empty span.
    return array<StatusCode>(std::span<StatusCode const>(reinterpret_cast<StatusCode const*>(statuses), count));
}

// The status of a batch answer: no answer is BadUnexpectedError, a service result that is not
// Good is the failure.
template <typename Response>
StatusCode batchStatus(Response const* response) noexcept {
    // The null test has to come before the header is read. The completions below rely on it too:
    // they touch response->results only after a Good status, which a null response can't produce.
    if (response == nullptr) return StatusCode(StatusCode::Code::BadUnexpectedError);
    // This covers the service call as a whole. A Good value here still leaves single items free to
    // fail, and those failures are reported in the per-item results.
    return response->responseHeader.serviceResult;
}

// What the completion of an asynchronous data-change batch needs once the answer arrives. It owns
// copies, because the span given to modifyAsync refers to the caller's storage, which may be gone
// by then. The timestamps setting travels along since it is stored in each item whose result is
// Good.
struct DataChangeBatch {
    std::vector<DataChangeMonitoredItem::Modification> modifications;
    TimestampsToReturn timestampsToReturn;
};

// The event counterpart, likewise an owned copy. It has no timestamps setting because event
// batches are always sent with TimestampsToReturn::Neither and none is stored afterwards.
struct EventBatch {
    std::vector<EventMonitoredItem::Modification> modifications;
};

// Holds shared ownership of the items, so they stay alive until the completion has updated their
// mode, even if the caller drops its own pointers meanwhile.
struct ModeBatch {
    std::vector<std::shared_ptr<MonitoredItem>> items;
    MonitoringMode mode;
};

// Fills the context parameter of dispatchAsync for removal, whose completion needs nothing but the
// response.
struct NoUserContext {};

using DataChangeOutcome = Result<Subscription::DataChangeModificationResult, Error>;
using EventOutcome = Result<Subscription::EventModificationResult, Error>;
using ModeOutcome = Result<Subscription::SetMonitoringModeResult, Error>;
using RemoveOutcome = Result<Subscription::RemoveMonitoredItemsResult, Error>;

// Turns the stack's answer into an outcome: a failed service call becomes the error and no item is
// touched, otherwise the per-item results are applied and returned. An outcome with a value may
// therefore still contain bad statuses for single items.
DataChangeOutcome completeDataChangeBatch(DataChangeBatch* batch, UA_ModifyMonitoredItemsResponse* response) {
    StatusCode const status = batchStatus(response);
    if (!isGood(status)) return DataChangeOutcome(status);
    return DataChangeOutcome(applyDataChangeResults(
        batch->modifications, batch->timestampsToReturn,
        reinterpret_cast<MonitoredItemModifyResult const*>(response->results), response->resultsSize));
}

EventOutcome completeEventBatch(EventBatch* batch, UA_ModifyMonitoredItemsResponse* response) {
    StatusCode const status = batchStatus(response);
    if (!isGood(status)) return EventOutcome(status);
    // The parameters are moved out of the batch, which spares a second copy. That is allowed
    // because the batch belongs to this operation alone, and it means that the batch can be
    // applied only once.
    return EventOutcome(applyEventResults(
        batch->modifications, reinterpret_cast<MonitoredItemModifyResult*>(response->results), response->resultsSize,
        [](EventMonitoredItem::Modification& modification) { return std::move(modification.parameters); }));
}

ModeOutcome completeModeBatch(ModeBatch* batch, UA_SetMonitoringModeResponse* response) {
    StatusCode const status = batchStatus(response);
    if (!isGood(status)) return ModeOutcome(status);
    // The statuses are copied out of the stack's response first; the modes are then applied from
    // that copy, and only after that is it moved into the outcome.
    Subscription::SetMonitoringModeResult result{copyStatuses(response->results, response->resultsSize)};
    applyModeResults(batch->items, batch->mode, result.results.data, result.results.size);
    return ModeOutcome(std::move(result));
}

// The context is unnamed because it isn't used: removeAsync passes an empty pointer, so it must
// not be dereferenced here.
RemoveOutcome completeRemoveBatch(NoUserContext*, UA_DeleteMonitoredItemsResponse* response) {
    StatusCode const status = batchStatus(response);
    if (!isGood(status)) return RemoveOutcome(status);
    return RemoveOutcome(
        Subscription::RemoveMonitoredItemsResult{copyStatuses(response->results, response->resultsSize)});
}

}  // namespace

Subscription::DataChangeModificationResult Subscription::modify(
    std::span<DataChangeMonitoredItem::Modification const> modifications, TimestampsToReturn timestampsToReturn) {
    // The items are updated before the call returns. Nothing needs copying in this form, since the
    // caller's span stays valid for the whole blocking call.
    return guarded([&](Client& client) {
        ModifyMonitoredItemsRequest const request =
            makeBatchModifyRequest(shared_from_this(), modifications, timestampsToReturn, kDataChangeMessage);
        ModifyMonitoredItemsResponse const response = callModifyMonitoredItems(client, request);
        return applyDataChangeResults(modifications, timestampsToReturn, response.results.data, response.results.size);
    });
}

AsyncResult<Subscription::DataChangeModificationResult, Error> Subscription::modifyAsync(
    std::span<DataChangeMonitoredItem::Modification const> modifications, TimestampsToReturn timestampsToReturn) {
    return guardedAsync([&](Client& client) {
        // The request is built before the batch is copied and dispatched, so if building it
        // throws, nothing has been sent and no item has changed.
        ModifyMonitoredItemsRequest const request =
            makeBatchModifyRequest(shared_from_this(), modifications, timestampsToReturn, kDataChangeMessage);
        // Copies the elements and not just the span: the caller may release its array as soon as
        // this function returns, while the answer comes later.
        auto batch = std::make_unique<DataChangeBatch>(DataChangeBatch{
            std::vector<DataChangeMonitoredItem::Modification>(modifications.begin(), modifications.end()),
            timestampsToReturn});
        // The completion is a template argument, so its context and response types must agree with
        // the two types named before it. The lambda only sends the request; it captures `request`
        // and `client` by reference and so has to run before this scope ends.
        return dispatchAsync<DataChangeModificationResult, Error, DataChangeBatch, UA_ModifyMonitoredItemsResponse,
                             &completeDataChangeBatch>(
            client, &statusError, std::move(batch),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                return UA_Client_MonitoredItems_modify_async(
                    client.nativeHandle(), *reinterpret_cast<UA_ModifyMonitoredItemsRequest const*>(&request),
                    completion, context, requestId);
            });
    });
}

Subscription::EventModificationResult Subscription::modify(
    std::span<EventMonitoredItem::Modification const> modifications) {
    return guarded([&](Client& client) {
        ModifyMonitoredItemsRequest const request =
            makeBatchModifyRequest(shared_from_this(), modifications, TimestampsToReturn::Neither, kEventMessage);
        // Not const, unlike the data-change response: applyEventResults moves the filter results
        // out of it.
        ModifyMonitoredItemsResponse response = callModifyMonitoredItems(client, request);
        return applyEventResults(modifications, response.results.data, response.results.size,
                                 [](EventMonitoredItem::Modification const& modification) {
                                     // An explicit copy, because the modifications are const and
                                     // belong to the caller, who may use them again after the
                                     // call.
                                     return EventMonitoredItem::MonitoringParameters(modification.parameters);
                                 });
    });
}

AsyncResult<Subscription::EventModificationResult, Error> Subscription::modifyAsync(
    std::span<EventMonitoredItem::Modification const> modifications) {
    return guardedAsync([&](Client& client) {
        ModifyMonitoredItemsRequest const request =
            makeBatchModifyRequest(shared_from_this(), modifications, TimestampsToReturn::Neither, kEventMessage);
        // An owned, non-const copy, which is what lets completeEventBatch move the parameters out
        // instead of copying them again.
        auto batch = std::make_unique<EventBatch>(
            EventBatch{std::vector<EventMonitoredItem::Modification>(modifications.begin(), modifications.end())});
        return dispatchAsync<EventModificationResult, Error, EventBatch, UA_ModifyMonitoredItemsResponse,
                             &completeEventBatch>(
            client, &statusError, std::move(batch),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                return UA_Client_MonitoredItems_modify_async(
                    client.nativeHandle(), *reinterpret_cast<UA_ModifyMonitoredItemsRequest const*>(&request),
                    completion, context, requestId);
            });
    });
}

Subscription::SetMonitoringModeResult Subscription::setMonitoringMode(MonitoringMode mode, Items items) {
    return guarded([&](Client& client) {
        SetMonitoringModeRequest const request = makeMonitoringModeRequest(shared_from_this(), mode, items);
        SetMonitoringModeResponse response = callSetMonitoringMode(client, request);
        // The statuses leave the response here, so the next step has to read them from `result`;
        // response.results must not be used after this.
        SetMonitoringModeResult result{std::move(response.results)};
        // Only items with a Good status take the new mode. The others keep the old one, and the
        // caller learns which from the returned statuses.
        applyModeResults(items, mode, result.results.data, result.results.size);
        return result;
    });
}

AsyncResult<Subscription::SetMonitoringModeResult, Error> Subscription::setMonitoringModeAsync(MonitoringMode mode,
                                                                                               Items items) {
    return guardedAsync([&](Client& client) {
        SetMonitoringModeRequest const request = makeMonitoringModeRequest(shared_from_this(), mode, items);
        // Copies the shared pointers out of the span, which makes the batch a co-owner of each
        // item until the completion has run.
        auto batch = std::make_unique<ModeBatch>(
            ModeBatch{std::vector<std::shared_ptr<MonitoredItem>>(items.begin(), items.end()), mode});
        return dispatchAsync<SetMonitoringModeResult, Error, ModeBatch, UA_SetMonitoringModeResponse,
                             &completeModeBatch>(
            client, &statusError, std::move(batch),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                return UA_Client_MonitoredItems_setMonitoringMode_async(
                    client.nativeHandle(), *reinterpret_cast<UA_SetMonitoringModeRequest const*>(&request), completion,
                    context, requestId);
            });
    });
}

Subscription::RemoveMonitoredItemsResult Subscription::remove(Items items) {
    return guarded([&](Client& client) {
        DeleteMonitoredItemsRequest const request = makeDeleteRequest(shared_from_this(), items);
        DeleteMonitoredItemsResponse response = callDeleteMonitoredItems(client, request);
        // Just the per-item statuses are handed back; no item is updated in this function, so the
        // caller has to read them to learn which removals succeeded.
        return RemoveMonitoredItemsResult{std::move(response.results)};
    });
}

AsyncResult<Subscription::RemoveMonitoredItemsResult, Error> Subscription::removeAsync(Items items) {
    return guardedAsync([&](Client& client) {
        DeleteMonitoredItemsRequest const request = makeDeleteRequest(shared_from_this(), items);
        // Removal has no state to keep for the completion, hence the empty context pointer. The
        // items are needed only while the request is built, and aren't held until the answer.
        return dispatchAsync<RemoveMonitoredItemsResult, Error, NoUserContext, UA_DeleteMonitoredItemsResponse,
                             &completeRemoveBatch>(
            client, &statusError, std::unique_ptr<NoUserContext>(),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                return UA_Client_MonitoredItems_delete_async(
                    client.nativeHandle(), *reinterpret_cast<UA_DeleteMonitoredItemsRequest const*>(&request),
                    completion, context, requestId);
            });
    });
}

}  // namespace xq
