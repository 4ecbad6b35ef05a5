/*
 * Creates, changes and removes subscriptions on the stack's client, blocking or asynchronously,
 * and keeps the shared handles in step with them. The stack holds a heap cell with one strong
 * handle as the subscription's context; its delete callback marks the handle Deleted and frees the
 * cell. A creation stores the id, then the revised parameters, then registers the handle, and only
 * then marks it alive. Client and subscription keep weak references in their lookup maps, guarded
 * by the client lock, and drop expired entries when they are read.
 */
#include "subscriptions/client_subscription_detail.hpp"

#include "xq/types/caught_exception.hpp"

namespace xq {

using namespace client_subscription_detail;

namespace {

constexpr char const* kInvalidHandle = "invalid subscription handle";

// The stack's context of a subscription: one strong handle, released by the delete callback.
using SubscriptionCell = std::shared_ptr<Subscription>;

void deleteSubscriptionCallback(UA_Client*, UA_UInt32, void* subscriptionContext) noexcept {
    auto* cell = static_cast<SubscriptionCell*>(subscriptionContext);
    if (cell == nullptr) return;
    // Comes before the delete because the cell may hold the last strong reference to the handle.
    if (*cell) (*cell)->markDeleted();
    delete cell;
}

// Sets only plain numbers and flags, so the request owns no memory and its users need not clear
// it.
UA_CreateSubscriptionRequest makeCreateRequest(Subscription::Parameters const& parameters, bool publishingEnabled) {
    UA_CreateSubscriptionRequest request;
    UA_CreateSubscriptionRequest_init(&request);
    request.requestedPublishingInterval = parameters.publishingInterval;
    request.requestedLifetimeCount = parameters.lifetimeCount;
    request.requestedMaxKeepAliveCount = parameters.maxKeepAliveCount;
    request.maxNotificationsPerPublish = parameters.maxNotificationsPerPublish;
    request.publishingEnabled = publishingEnabled;
    request.priority = parameters.priority;
    return request;
}

// The handle has no server id yet and is not registered. The callback is set already, so a
// creation that fails can still report Deleted through it.
std::shared_ptr<Subscription> newSubscription(Client& client, Subscription::Parameters const& parameters,
                                              Subscription::StateChangeCallback&& callback) {
    auto subscription = std::make_shared<Subscription>(&client);
    ItemAccess::setParameters(*subscription, parameters);
    ItemAccess::setStateChangeCallback(*subscription, std::move(callback));
    return subscription;
}

using CreateOutcome = Result<std::shared_ptr<Subscription>, Error>;

// The user context of an asynchronous creation is the stack's subscription context cell.
CreateOutcome completeCreate(SubscriptionCell* cell, UA_CreateSubscriptionResponse* response) {
    // A strong copy of its own keeps the handle valid here, whatever becomes of the cell.
    std::shared_ptr<Subscription> const subscription = *cell;
    StatusCode failure = UA_STATUSCODE_GOOD;
    if (response == nullptr) {
        failure = StatusCode(StatusCode::Code::BadUnexpectedError);
    } else if (response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        StatusCode const serviceResult = response->responseHeader.serviceResult;
        // A code may count as good without being UA_STATUSCODE_GOOD. It is replaced, so that a
        // failed creation does not carry a good status.
        failure = serviceResult.isGood() ? StatusCode(StatusCode::Code::BadUnexpectedError) : serviceResult;
    } else if (response->subscriptionId == 0) {
        // Id 0 fails the creation even with a Good service result. The stack keeps the cell in
        // that case, as CreateContext goes by the service result alone.
        failure = StatusCode(StatusCode::Code::BadUnexpectedError);
    }
    if (failure != UA_STATUSCODE_GOOD) {
        subscription->markDeleted();
        return CreateOutcome(failure);
    }
    // The id has to be stored first, since registerSubscription uses it as the map key. markAlive
    // comes last because it runs the user's callback, which may look up the subscription or read
    // its revised parameters.
    ItemAccess::setSubscriptionId(*subscription, response->subscriptionId);
    subscription->updateParameters(ItemAccess::storedParameters(*subscription), response->revisedPublishingInterval,
                                   response->revisedLifetimeCount, response->revisedMaxKeepAliveCount);
    if (Client* const client = subscription->requireOwner()) client->registerSubscription(subscription);
    subscription->markAlive();
    return CreateOutcome(subscription);
}

// The cell stays with the stack when it kept the subscription (a Good service result), else
// it is ours to free. Runs as the completion's user-context deleter.
struct CreateContext {
    CreateContext() = default;
    // The destructor may free the cell, so a copy would free it twice.
    CreateContext(CreateContext const&) = delete;
    CreateContext& operator=(CreateContext const&) = delete;
    SubscriptionCell* cell = nullptr;
    // False until a Good answer has been seen, so a context destroyed before that frees the cell
    // itself.
    bool stackKeepsCell = false;
    ~CreateContext() {
        if (!stackKeepsCell) delete cell;
    }
};

CreateOutcome completeCreateContext(CreateContext* context, UA_CreateSubscriptionResponse* response) {
    // Settled before completeCreate runs, so the destructor decides rightly even if that call
    // throws, as requireOwner can.
    context->stackKeepsCell = response != nullptr && response->responseHeader.serviceResult == UA_STATUSCODE_GOOD;
    return completeCreate(context->cell, response);
}

// The late answer of a creation ended with the connection: a Good one made the stack keep the
// cell as its subscription's context, which its delete callback frees.
void settleDroppedAnswer(CreateContext* context, UA_CreateSubscriptionResponse* response) noexcept {
    context->stackKeepsCell = response != nullptr && response->responseHeader.serviceResult == UA_STATUSCODE_GOOD;
}

Error createError(StatusCode code) { return statusError(code); }

// Kept until the answer arrives: the strong handle keeps the subscription in being, and the
// parameters are the requested ones, which the answer only revises in part.
struct SubscriptionModify {
    std::shared_ptr<Subscription> subscription;
    Subscription::Parameters parameters;
};

Result<void, Error> completeModify(SubscriptionModify* modify, UA_ModifySubscriptionResponse* response) {
    StatusCode const status = response == nullptr ? StatusCode(StatusCode::Code::BadUnexpectedError)
                                                  : StatusCode(response->responseHeader.serviceResult);
    // After a failure the stored parameters stay as they were.
    if (!isGood(status)) return Result<void, Error>(status);
    modify->subscription->updateParameters(modify->parameters, response->revisedPublishingInterval,
                                           response->revisedLifetimeCount, response->revisedMaxKeepAliveCount);
    return Result<void, Error>();
}

// Fills the user-context parameter of dispatchAsync for a removal, whose completion needs nothing
// but the response.
struct NoUserContext {};

Result<void, Error> completeRemove(NoUserContext*, UA_DeleteSubscriptionsResponse* response) {
    // Starts as a failure, so a null response or a Good one without results is not taken for
    // success. Only the first result is read because removeAsync sends a single id. The handle's
    // state is not touched here; deleteSubscriptionCallback does that.
    StatusCode status = StatusCode(StatusCode::Code::BadUnexpectedError);
    if (response != nullptr) {
        if (response->responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
            status = response->responseHeader.serviceResult;
        } else if (response->resultsSize > 0) {
            status = response->results[0];
        }
    }
    if (isGood(status)) return Result<void, Error>();
    return Result<void, Error>(status);
}

}  // namespace

// --- The handle ------------------------------------------------------------------------------

Subscription::Subscription(Client* client) : owner_(client) {}

Subscription::~Subscription() = default;

bool Subscription::isAlive() const { return state() == HandleState::Alive; }

// Without an owner there is no lock to take, and the handle counts as Deleted whatever state_
// holds.
HandleState Subscription::state() const {
    Client* const client = owner_.client();
    if (client == nullptr) return HandleState::Deleted;
    ScopedClientLock lock(*client);
    return state_;
}

// Still answers once the owner is gone, with the last stored id; parameters() does the same with
// the last stored values.
std::uint32_t Subscription::subscriptionId() const {
    Client* const client = owner_.client();
    if (client == nullptr) return subscriptionId_;
    ScopedClientLock lock(*client);
    return subscriptionId_;
}

Subscription::Parameters Subscription::parameters() const {
    Client* const client = owner_.client();
    if (client == nullptr) return parameters_;
    ScopedClientLock lock(*client);
    return parameters_;
}

// For callers that cannot work without a client: a detached handle raises BadInvalidState instead
// of giving null.
Client* Subscription::requireOwner() const {
    Client* const client = owner_.client();
    if (client == nullptr) throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidState), kInvalidHandle);
    return client;
}

void Subscription::validateOwner(Client* client) const {
    if (client != owner_.client()) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadInvalidState), kInvalidHandle);
    }
}

void Subscription::setStateChangeCallback(StateChangeCallback callback) {
    guarded([&](Client&) {
        StateChangeCallback previous = std::exchange(stateChangeCallback_, std::move(callback));
        previous = nullptr;  // destroyed while the lock is held
    });
}

// Takes the request by value and overwrites the three values the server may revise; the rest stays
// as requested. If 100 ms was asked for and the server grants 250, parameters() reports 250.
void Subscription::updateParameters(Parameters requested, double revisedPublishingInterval,
                                    std::uint32_t revisedLifetimeCount, std::uint32_t revisedMaxKeepAliveCount) {
    requested.publishingInterval = revisedPublishingInterval;
    requested.lifetimeCount = revisedLifetimeCount;
    requested.maxKeepAliveCount = revisedMaxKeepAliveCount;
    parameters_ = requested;
}

void Subscription::markAlive() noexcept {
    // Set before the callback, so that state() called from inside it already gives Alive.
    state_ = HandleState::Alive;
    try {
        // Calls a copy, so a callback that replaces itself through setStateChangeCallback does not
        // destroy the function being run.
        StateChangeCallback const callback = stateChangeCallback_;
        invokeNoexcept(callback, weak_from_this().lock(), state_);
    } catch (...) {
        reportCaughtException("subscription: Subscription::markAlive");
        // A callback that cannot be copied is not called.
    }
}

void Subscription::markDeleted() noexcept {
    // Several paths can end a subscription, such as a failed creation and the stack's delete
    // callback; this makes the second call do nothing.
    if (state_ == HandleState::Deleted) return;
    // Needs the owner, so it has to come before detach().
    if (Client* const client = owner_.client()) client->unregisterSubscription(subscriptionId_);
    monitoredItems_.clear();
    state_ = HandleState::Deleted;
    owner_.detach();
    // Moved out of the handle, so it runs at most once for the deletion and its captures are
    // released on return, even if they hold this handle.
    StateChangeCallback callback = std::move(stateChangeCallback_);
    stateChangeCallback_ = nullptr;
    invokeNoexcept(callback, weak_from_this().lock(), HandleState::Deleted);
}

// Does not mark the handle itself: the Deleted state comes from deleteSubscriptionCallback, which
// the stack runs for the removed subscription.
void Subscription::remove() {
    guarded([&](Client& client) {
        refuseBlockingOnGlibLoop(client, "deleteSubscription failed");
        UA_StatusCode const status = UA_Client_Subscriptions_deleteSingle(client.nativeHandle(), subscriptionId_);
        if (isBad(status)) throw StatusCodeException(StatusCode(status), "deleteSubscription failed");
    });
}

AsyncResult<void, Error> Subscription::removeAsync() {
    return guardedAsync([&](Client& client) {
        UA_DeleteSubscriptionsRequest request;
        UA_DeleteSubscriptionsRequest_init(&request);
        UA_UInt32 const id = subscriptionId_;
        void* ids = nullptr;
        std::size_t count = 0;
        // The id is copied to a heap array because clearing the request frees subscriptionIds;
        // pointing it at the local variable would free stack memory.
        if (UA_Array_appendCopy(&ids, &count, &id, &UA_TYPES[UA_TYPES_UINT32]) != UA_STATUSCODE_GOOD) {
            throw std::bad_alloc();
        }
        request.subscriptionIds = static_cast<UA_UInt32*>(ids);
        request.subscriptionIdsSize = count;
        // Frees the array on each way out, also when the dispatch throws.
        struct RequestGuard {
            UA_DeleteSubscriptionsRequest& request;
            ~RequestGuard() { UA_DeleteSubscriptionsRequest_clear(&request); }
        } guard{request};
        return dispatchAsync<void, Error, NoUserContext, UA_DeleteSubscriptionsResponse, &completeRemove>(
            client, &statusError, std::unique_ptr<NoUserContext>(),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                return UA_Client_Subscriptions_delete_async(client.nativeHandle(), request, completion, context,
                                                            requestId);
            });
    });
}

void Subscription::modify(Parameters const& parameters) {
    guarded([&](Client& client) {
        ModifySubscriptionResponse const response =
            callModifySubscription(client, makeModifyRequest(subscriptionId_, parameters));
        // Reached only when the call did not throw, so a failed change keeps the old parameters.
        updateParameters(parameters, response.revisedPublishingInterval, response.revisedLifetimeCount,
                         response.revisedMaxKeepAliveCount);
    });
}

AsyncResult<void, Error> Subscription::modifyAsync(Parameters const& parameters) {
    return guardedAsync([&](Client& client) {
        ModifySubscriptionRequest const request = makeModifyRequest(subscriptionId_, parameters);
        // The parameters are copied, as the caller's object may be gone when the answer comes.
        // shared_from_this needs a handle that is owned by a shared_ptr.
        auto user = std::make_unique<SubscriptionModify>(SubscriptionModify{shared_from_this(), parameters});
        return dispatchAsync<void, Error, SubscriptionModify, UA_ModifySubscriptionResponse, &completeModify>(
            client, &statusError, std::move(user),
            [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
                // The cast relies on the wrapper having the layout of the stack's request.
                return UA_Client_Subscriptions_modify_async(
                    client.nativeHandle(), *reinterpret_cast<UA_ModifySubscriptionRequest const*>(&request), completion,
                    context, requestId);
            });
    });
}

// The map holds weak references, so an item may be gone while its entry remains. Such an entry is
// erased on the way and the lookup gives null, as for an unknown id.
std::shared_ptr<MonitoredItem> Subscription::monitoredItem(std::uint32_t monitoredItemId) const {
    Client* const client = owner_.client();
    if (client == nullptr) return nullptr;
    ScopedClientLock lock(*client);
    auto const found = monitoredItems_.find(monitoredItemId);
    if (found == monitoredItems_.end()) return nullptr;
    if (auto item = found->second.lock()) return item;
    monitoredItems_.erase(found);
    return nullptr;
}

std::vector<std::shared_ptr<MonitoredItem>> Subscription::monitoredItems() const {
    std::vector<std::shared_ptr<MonitoredItem>> live;
    Client* const client = owner_.client();
    if (client == nullptr) return live;
    ScopedClientLock lock(*client);
    live.reserve(monitoredItems_.size());
    // The iterator moves on only when an entry is kept; erase already gives the next one.
    for (auto entry = monitoredItems_.begin(); entry != monitoredItems_.end();) {
        if (auto item = entry->second.lock()) {
            live.push_back(std::move(item));
            ++entry;
        } else {
            entry = monitoredItems_.erase(entry);
        }
    }
    return live;
}

// Takes no lock, although the readers of the map do, so the caller has to hold the client lock. An
// entry with the same id is replaced. The same holds for unregisterMonitoredItem, where an unknown
// id is simply ignored.
void Subscription::registerMonitoredItem(std::shared_ptr<MonitoredItem> const& item) {
    monitoredItems_[item->monitoredItemId_] = item;
}

void Subscription::unregisterMonitoredItem(std::uint32_t monitoredItemId) { monitoredItems_.erase(monitoredItemId); }

// --- The client's side -----------------------------------------------------------------------

std::shared_ptr<Subscription> Client::createSubscription(Subscription::Parameters const& parameters,
                                                         bool publishingEnabled,
                                                         Subscription::StateChangeCallback stateCallback) {
    Client& client = *this;
    ScopedClientLock lock(client);
    refuseBlockingOnGlibLoop(client, "createSubscription failed");
    UA_CreateSubscriptionRequest const request = makeCreateRequest(parameters, publishingEnabled);
    std::shared_ptr<Subscription> subscription = newSubscription(client, parameters, std::move(stateCallback));
    // On the heap because the stack keeps the pointer beyond this call. The unique_ptr stays the
    // owner until the result is known, so a failure frees the cell here.
    auto cell = std::make_unique<SubscriptionCell>(subscription);
    UA_CreateSubscriptionResponse response = UA_Client_Subscriptions_create(client.nativeHandle(), request, cell.get(),
                                                                            nullptr, &deleteSubscriptionCallback);
    // Clears the response on each way out, including the throws below.
    struct ResponseGuard {
        UA_CreateSubscriptionResponse& response;
        ~ResponseGuard() { UA_CreateSubscriptionResponse_clear(&response); }
    } guard{response};
    if (response.responseHeader.serviceResult != UA_STATUSCODE_GOOD) {
        subscription->markDeleted();
        throw StatusCodeException(StatusCode(response.responseHeader.serviceResult), "createSubscription failed");
    }
    // From here the stack holds the cell and frees it through the delete callback.
    (void)cell.release();
    if (response.subscriptionId == 0) {
        throw StatusCodeException(StatusCode(StatusCode::Code::BadUnexpectedError),
                                  "createSubscription returned invalid id");
    }
    // Same order as in completeCreate: id, revised parameters, registration, then the state
    // callback.
    ItemAccess::setSubscriptionId(*subscription, response.subscriptionId);
    subscription->updateParameters(parameters, response.revisedPublishingInterval, response.revisedLifetimeCount,
                                   response.revisedMaxKeepAliveCount);
    registerSubscription(subscription);
    subscription->markAlive();
    return subscription;
}

std::shared_ptr<Subscription> Client::createSubscription(double publishingInterval,
                                                         Subscription::StateChangeCallback stateCallback) {
    // The overload called below locks the same client again, so the client lock has to allow
    // nesting in one thread.
    ScopedClientLock lock(*this);
    Subscription::Parameters parameters;
    // The other parameters keep their defaults, and publishing is enabled from the start.
    parameters.publishingInterval = publishingInterval;
    return createSubscription(parameters, true, std::move(stateCallback));
}

AsyncResult<std::shared_ptr<Subscription>, Error> Client::createSubscriptionAsync(
    Subscription::Parameters const& parameters, bool publishingEnabled,
    Subscription::StateChangeCallback stateCallback) {
    Client& client = *this;
    detail::ensureClientAcceptsAsync(client);
    ScopedClientLock lock(client);
    UA_CreateSubscriptionRequest const request = makeCreateRequest(parameters, publishingEnabled);
    std::shared_ptr<Subscription> subscription = newSubscription(client, parameters, std::move(stateCallback));
    auto user = std::make_unique<CreateContext>();
    // Owned by the context, whose destructor frees it unless a Good answer has handed it to the
    // stack.
    user->cell = new SubscriptionCell(subscription);
    // A plain copy of the pointer, needed because user has been moved from by the time the lambda
    // runs.
    SubscriptionCell* const cell = user->cell;
    UA_StatusCode dispatchStatus = UA_STATUSCODE_GOOD;
    auto handle = dispatchAsync<std::shared_ptr<Subscription>, Error, CreateContext, UA_CreateSubscriptionResponse,
                                &completeCreateContext>(
        client, &createError, std::move(user),
        [&](void* context, UA_UInt32* requestId, UA_ClientAsyncServiceCallback completion) {
            // Two pointers go to the stack: cell is the subscription's context for the delete
            // callback, context belongs to the completion of this one request.
            dispatchStatus =
                UA_Client_Subscriptions_create_async(client.nativeHandle(), request, cell, nullptr,
                                                     &deleteSubscriptionCallback, completion, context, requestId);
            // A refused dispatch: the Deleted call comes before the handle completes.
            if (dispatchStatus != UA_STATUSCODE_GOOD) subscription->markDeleted();
            return dispatchStatus;
        });
    return handle;
}

std::shared_ptr<Subscription> Client::subscription(std::uint32_t subscriptionId) const {
    if (!impl) return nullptr;
    ScopedClientLock lock(*this);
    auto const found = impl->subscriptions.find(subscriptionId);
    if (found == impl->subscriptions.end()) return nullptr;
    // The map does not keep handles alive. An expired entry is erased here and reported as not
    // found.
    if (auto live = found->second.lock()) return live;
    impl->subscriptions.erase(found);
    return nullptr;
}

// Gives strong handles, so the subscriptions in the result stay valid after the lock is released.
// Expired entries are removed in the same pass.
std::vector<std::shared_ptr<Subscription>> Client::subscriptions() const {
    std::vector<std::shared_ptr<Subscription>> live;
    if (!impl) return live;
    ScopedClientLock lock(*this);
    live.reserve(impl->subscriptions.size());
    for (auto entry = impl->subscriptions.begin(); entry != impl->subscriptions.end();) {
        if (auto handle = entry->second.lock()) {
            live.push_back(std::move(handle));
            ++entry;
        } else {
            entry = impl->subscriptions.erase(entry);
        }
    }
    return live;
}

// Stores a weak reference under the handle's stored id, so setSubscriptionId has to come first. It
// does not lock, which is left to the caller.
void Client::registerSubscription(std::shared_ptr<Subscription> const& subscription) {
    if (!impl || !subscription) return;
    impl->subscriptions[ItemAccess::storedId(*subscription)] = subscription;
}

// Called by markDeleted, also for handles that were never registered; erasing an absent id does
// nothing.
void Client::unregisterSubscription(std::uint32_t subscriptionId) {
    if (!impl) return;
    impl->subscriptions.erase(subscriptionId);
}

}  // namespace xq
