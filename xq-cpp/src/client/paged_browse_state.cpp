// The state of one paged browse: blocking and asynchronous page fetches, releases of the
// continuation point, iteration support and the owner registry.

#include "xq/client/paged_browse_state.hpp"

#include "client/client_impl.hpp"
#include "client/facade_dispatch.hpp"
#include "xq/types/caught_exception.hpp"

namespace xq::detail {

namespace {

// Guards the process-wide set of server browse functions. As a function-local static it is created
// on first use, so it also works during the static initialization of other source files.
std::mutex& serverAccessMutex() {
    static std::mutex mutex;
    return mutex;
}

// Hands out a reference without locking: the caller must hold serverAccessMutex() for as long as
// it uses it.
ServerBrowseAccess& serverAccess() {
    static ServerBrowseAccess access;
    return access;
}

// Returns a copy, so the browse functions run without the mutex held. Both page functions must be
// set; unregisterCursor may be empty, because the destructor tests it itself.
ServerBrowseAccess currentServerAccess() {
    std::lock_guard lock(serverAccessMutex());
    ServerBrowseAccess access = serverAccess();
    if (!access.browsePage || !access.browseNextPage) {
        throw StatusCodeException(StatusCode::Code::BadNotSupported, "Server browsing is not available");
    }
    return access;
}

[[noreturn]] void throwState(StatusCode::Code code, char const* message) { throw StatusCodeException(code, message); }

// With release set the server frees the continuation point instead of returning the next page. One
// point goes in, so callers expect exactly one result back.
BrowseNextRequest nextRequest(ByteString const& continuationPoint, bool release) {
    BrowseNextRequest request;
    request.releaseContinuationPoints = release;
    request.continuationPoints.push_back(ByteString(continuationPoint));
    return request;
}

// A page from one result: a Bad status is an error, anything else a page.
Result<BrowsePage, Error> pageFrom(BrowseResult& result) {
    if (result.statusCode.isBad()) return Result<BrowsePage, Error>(result.statusCode);
    BrowsePage page;
    // A continuation point is what marks further pages, not the number of references: an empty
    // page with a point still has more to come.
    page.hasMore = result.continuationPoint.length != 0;
    page.references = std::move(result.references);
    return Result<BrowsePage, Error>(std::move(page));
}

}  // namespace

// Replaces the whole set. Calls already running go on with the copy they took.
void installServerBrowseAccess(ServerBrowseAccess access) {
    std::lock_guard lock(serverAccessMutex());
    serverAccess() = std::move(access);
}

// What one request needs, copied under mutex_ so that the request itself can run without holding
// it.
struct PagedBrowseState::Snapshot {
    Client* client = nullptr;
    Server* server = nullptr;
    bool started = false;
    ByteString continuationPoint;
};

// The client pointer lives in the base class, the server pointer in server_; which of them is set
// decides the path of every request.
PagedBrowseState::PagedBrowseState(Client& client, BrowseDescription description, BrowseOptions options)
    : BrowseCursorState(&client), description_(std::move(description)), options_(std::move(options)) {}

// The base gets a null client, which sends the blocking calls down their server branch.
PagedBrowseState::PagedBrowseState(Server& server, BrowseDescription description, BrowseOptions options)
    : BrowseCursorState(nullptr),
      server_(&server),
      description_(std::move(description)),
      options_(std::move(options)) {}

PagedBrowseState::~PagedBrowseState() {
    Client* client = nullptr;
    Server* server = nullptr;
    {
        // The owner is only looked up under mutex_; unregistering follows after it is freed.
        // nextCore() takes the client lock first and mutex_ second, so taking the client lock
        // while holding mutex_ could deadlock.
        std::lock_guard lock(mutex_);
        if (ownerLocked()) {
            client = BrowseCursorState::client();
            server = server_;
        }
    }
    try {
        if (client != nullptr) {
            unregisterBrowseCursor(*client, this);
        } else if (server != nullptr) {
            // Reads the set directly, since currentServerAccess() would throw when the page
            // functions are not set.
            ServerBrowseAccess access;
            {
                std::lock_guard lock(serverAccessMutex());
                access = serverAccess();
            }
            if (access.unregisterCursor) access.unregisterCursor(*server, this);
        }
    } catch (...) {
        reportCaughtException("paged_browse_state: PagedBrowseState::~PagedBrowseState");
        // A destructor reports nothing; the registry holds only a weak reference anyway.
    }
}

// The caller must hold mutex_. Besides answering whether an owner is left, it moves a cursor with
// an invalidated owner to its final state: no continuation point, exhausted and released. Some
// callers want only this effect and ignore the result.
bool PagedBrowseState::ownerLocked() const {
    if (BrowseCursorState::invalidated()) {
        continuationPoint_ = ByteString();
        exhausted_ = true;
        released_ = true;
        return false;
    }
    return BrowseCursorState::client() != nullptr || server_ != nullptr;
}

bool PagedBrowseState::isExhausted() const {
    std::lock_guard lock(mutex_);
    // Brings exhausted_ up to date first, in case the owner has gone since the last call.
    ownerLocked();
    return exhausted_;
}

bool PagedBrowseState::isPending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

bool PagedBrowseState::isReleased() const {
    std::lock_guard lock(mutex_);
    ownerLocked();
    return released_;
}

// A cursor owned by a server has no client and gets BadShutdown here too. The lock ends with the
// return, so the caller must keep the client alive while using the reference.
Client& PagedBrowseState::requireClient() const {
    std::lock_guard lock(mutex_);
    Client* const client = ownerLocked() ? BrowseCursorState::client() : nullptr;
    if (client == nullptr) throwState(StatusCode::Code::BadShutdown, "Browse cursor client no longer exists");
    return *client;
}

void PagedBrowseState::requireUsage(Usage usage) {
    std::lock_guard lock(mutex_);
    // The first style used is fixed for the life of the cursor: after Iteration, a call with
    // another style throws BadInvalidState.
    if (usage_ == Usage::None) usage_ = usage;
    if (usage_ != usage) throwState(StatusCode::Code::BadInvalidState, "Browse traversal styles cannot be mixed");
}

// Failure paths must come through here: a pending_ left set would make the cursor refuse every
// later page and release.
void PagedBrowseState::clearPending() noexcept {
    std::lock_guard lock(mutex_);
    pending_ = false;
}

void PagedBrowseState::asyncDispatchFailed() noexcept { clearPending(); }

// Call with mutex_ held and after checking pending_. Setting pending_ reserves the cursor for one
// request, and the caller must see that it is cleared again on every outcome. The continuation
// point is copied, not moved, so a failed request leaves it available for a release.
PagedBrowseState::Snapshot PagedBrowseState::startRequestLocked() {
    Snapshot snapshot;
    snapshot.client = BrowseCursorState::client();
    snapshot.server = server_;
    snapshot.started = started_;
    snapshot.continuationPoint = continuationPoint_;
    pending_ = true;
    return snapshot;
}

// Names a single node, which is why acceptResponse() treats any other number of results than one
// as an error.
BrowseRequest PagedBrowseState::firstRequest() const {
    BrowseRequest request;
    request.view.viewId = options_.viewId;
    request.view.timestamp = DateTime(options_.viewTimestamp);
    request.view.viewVersion = options_.viewVersion;
    request.requestedMaxReferencesPerNode = options_.maxReferencesPerNode;
    request.nodesToBrowse.push_back(BrowseDescription(description_));
    return request;
}

template <typename Response>
Result<BrowsePage, Error> PagedBrowseState::acceptResponse(Response&& response) {
    StatusCode const serviceResult = response.responseHeader.serviceResult;
    bool const single = response.results.size == 1;
    ByteString kept;
    // Taken before pageFrom() empties the result, and stored below only if the outcome is a page.
    if (serviceResult == UA_STATUSCODE_GOOD && single) kept = response.results.data[0].continuationPoint;
    // The service status goes first, then the result count, then the node's own status inside
    // pageFrom(); data[0] is touched only when there is exactly one result.
    Result<BrowsePage, Error> outcome =
        serviceResult.isBad() ? Result<BrowsePage, Error>(serviceResult)
        : single              ? pageFrom(response.results.data[0])
                              : Result<BrowsePage, Error>(StatusCode(StatusCode::Code::BadUnexpectedError));
    bool abandoned = false;
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
        started_ = true;
        if (outcome.hasError()) {
            // An error ends the paging but leaves the earlier continuation point in place, so
            // release() can still return it to the server.
            exhausted_ = true;
        } else {
            continuationPoint_ = std::move(kept);
            exhausted_ = !outcome.value().hasMore;
        }
        // Read under the lock but acted on after it, because releaseBestEffort() locks mutex_
        // itself. It also needs pending_ to be false by then, or it would return without sending.
        abandoned = abandoned_;
    }
    // No handle is left to page on: the server's continuation point would only sit there.
    if (abandoned) releaseBestEffort();
    return outcome;
}

Result<BrowsePage, Error> PagedBrowseState::accept(BrowseResponse response) {
    return acceptResponse(std::move(response));
}

Result<BrowsePage, Error> PagedBrowseState::accept(BrowseNextResponse response) {
    return acceptResponse(std::move(response));
}

// Fetches one page and blocks. The cursor is checked and reserved under mutex_, the request runs
// without it, and the new state is stored under it again.
BrowsePage PagedBrowseState::nextCore() {
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        // Checked first, because ownerLocked() also sets exhausted_ and released_: a lost owner is
        // then reported as BadShutdown and not as an exhausted cursor.
        if (!ownerLocked()) throwState(StatusCode::Code::BadShutdown, "Browse cursor owner no longer exists");
        if (pending_) throwState(StatusCode::Code::BadInvalidState, "Browse request already pending");
        if (exhausted_ || released_) throwState(StatusCode::Code::BadInvalidState, "Browse cursor is exhausted");
        snapshot = startRequestLocked();
    }
    try {
        // The lambda limits the client lock to the request and its acceptance; an error outcome is
        // thrown after that lock is gone.
        auto outcome = [&]() -> Result<BrowsePage, Error> {
            if (snapshot.client != nullptr) {
                Client& client = *snapshot.client;
                ClientLockGuard guard(client);
                // The first page needs a Browse request; later pages continue from the stored
                // point with BrowseNext.
                if (!snapshot.started) return accept(client.serviceCalls.browse(firstRequest()));
                return accept(client.serviceCalls.browseNext(nextRequest(snapshot.continuationPoint, false)));
            }
            ServerBrowseAccess const access = currentServerAccess();
            BrowseResult result =
                snapshot.started ? access.browseNextPage(*snapshot.server, false, snapshot.continuationPoint)
                                 : access.browsePage(*snapshot.server, description_, options_.maxReferencesPerNode);
            // Copied before the result is taken apart, and stored only when the page is good.
            ByteString kept = result.continuationPoint;
            Result<BrowsePage, Error> page = pageFrom(result);
            std::lock_guard lock(mutex_);
            pending_ = false;
            started_ = true;
            if (page.hasError()) {
                exhausted_ = true;
            } else {
                continuationPoint_ = std::move(kept);
                exhausted_ = !page.value().hasMore;
            }
            return page;
        }();
        if (outcome.hasError()) throw Error(outcome.error());
        return std::move(outcome).value();
    } catch (...) {
        // Covers exceptions raised before a page was accepted, such as BadNotSupported from
        // currentServerAccess(), which would otherwise leave the cursor pending.
        clearPending();
        throw;
    }
}

void PagedBrowseState::release() {
    Snapshot snapshot;
    bool send = false;
    {
        std::lock_guard lock(mutex_);
        if (!ownerLocked()) throwState(StatusCode::Code::BadShutdown, "Browse cursor owner no longer exists");
        if (pending_) throwState(StatusCode::Code::BadInvalidState, "Browse request already pending");
        // Without a continuation point the server holds nothing for this cursor: nothing is sent
        // and only the flags below change. A second release() therefore succeeds as well.
        if (continuationPoint_.length != 0) {
            snapshot = startRequestLocked();
            send = true;
        }
    }
    if (send) {
        try {
            if (snapshot.client != nullptr) {
                Client& client = *snapshot.client;
                ClientLockGuard guard(client);
                BrowseNextResponse const response =
                    client.serviceCalls.browseNext(nextRequest(snapshot.continuationPoint, true));
                StatusCode const serviceResult = response.responseHeader.serviceResult;
                if (serviceResult.isBad()) throw StatusCodeException(serviceResult, std::string());
                if (response.results.size != 1) {
                    throw StatusCodeException(StatusCode::Code::BadUnexpectedError, std::string());
                }
                StatusCode const status = response.results.data[0].statusCode;
                if (status.isBad()) throw StatusCodeException(status, std::string());
            } else {
                currentServerAccess().browseNextPage(*snapshot.server, true, snapshot.continuationPoint);
            }
        } catch (...) {
            // The point and the flags stay as they were, so the release can be tried again.
            clearPending();
            throw;
        }
    }
    std::lock_guard lock(mutex_);
    if (send) {
        pending_ = false;
        continuationPoint_ = ByteString();
    }
    exhausted_ = true;
    released_ = true;
}

void PagedBrowseState::releaseBestEffort() noexcept {
    try {
        bool serverOwned = false;
        {
            std::lock_guard lock(mutex_);
            // With a request pending nothing can be sent now; when its response is accepted,
            // acceptResponse() sees abandoned_ and comes back here.
            if (!ownerLocked() || pending_ || continuationPoint_.length == 0) return;
            serverOwned = server_ != nullptr;
        }
        if (serverOwned) {
            // releaseAsync() needs a client, so a server's cursor is released by the blocking
            // call.
            release();
        } else {
            // Sent now, answered later; its completion marks the state released.
            AsyncResult<void, Error> dropped = releaseAsync();
        }
    } catch (...) {
        reportCaughtException("paged_browse_state: PagedBrowseState::releaseBestEffort");
        // Best effort: the session frees the point when it ends at the latest.
    }
}

void PagedBrowseState::abandon() noexcept {
    {
        std::lock_guard lock(mutex_);
        // Set before trying the release. In the other order a pending request could turn the
        // release away, then finish while the flag was still false, and nobody would free the
        // continuation point.
        abandoned_ = true;
    }
    releaseBestEffort();
}

void PagedBrowseState::invalidateOwner() noexcept {
    // Must come before ownerLocked() below, which acts on what invalidated() reports.
    BrowseCursorState::invalidateOwner();
    std::lock_guard lock(mutex_);
    server_ = nullptr;
    ownerLocked();
}

void PagedBrowseState::rebindServer(Server& server) noexcept {
    std::lock_guard lock(mutex_);
    // The null check keeps client cursors and cursors already invalidated from gaining a server.
    if (server_ != nullptr) server_ = &server;
}

// --- Iteration -------------------------------------------------------------------------------

void PagedBrowseState::installIteratorPage(BrowsePage page) {
    // Declared outside the locked block, so the old page is freed after mutex_ is released.
    // References obtained from iteratorValue() for that page end here.
    array<ReferenceDescription> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(page_);
        page_ = std::move(page.references);
        pageIndex_ = 0;
    }
}

void PagedBrowseState::beginIteration() {
    requireUsage(Usage::Iteration);
    {
        std::lock_guard lock(mutex_);
        if (iterationStarted_) throwState(StatusCode::Code::BadInvalidState, "Browse iteration was already started");
        // Set before the first fetch, so an iteration whose first page fails cannot be started
        // again.
        iterationStarted_ = true;
    }
    // Skips empty pages. With pages of 0, 0 and 3 references the loop fetches three times and
    // leaves the iterator on the first reference of the third.
    for (;;) {
        BrowsePage page = nextCore();
        bool const hasReferences = page.references.size != 0;
        installIteratorPage(std::move(page));
        if (hasReferences) return;
        std::lock_guard lock(mutex_);
        if (exhausted_) return;
    }
}

void PagedBrowseState::incrementIterator() {
    {
        std::lock_guard lock(mutex_);
        if (pageIndex_ >= page_.size)
            throwState(StatusCode::Code::BadInvalidState, "cannot increment end Browse iterator");
        // With three references in the page, indexes 1 and 2 return here; the step to 3 goes on to
        // fetch the next page.
        if (++pageIndex_ < page_.size) return;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            // An owner that has gone sets exhausted_, so the iteration ends here instead of
            // nextCore() throwing BadShutdown.
            ownerLocked();
            // The index stays equal to the page size, which iteratorAtEnd() together with
            // exhausted_ reads as the end.
            if (exhausted_) return;
        }
        BrowsePage page = nextCore();
        bool const hasReferences = page.references.size != 0;
        installIteratorPage(std::move(page));
        if (hasReferences) return;
    }
}

// The lock covers only the lookup. The reference points into the current page and is valid until
// the next page is installed.
ReferenceDescription const& PagedBrowseState::iteratorValue() const {
    std::lock_guard lock(mutex_);
    if (pageIndex_ >= page_.size)
        throwState(StatusCode::Code::BadInvalidState, "cannot dereference end Browse iterator");
    return page_.data[pageIndex_];
}

bool PagedBrowseState::iteratorAtEnd() const {
    std::lock_guard lock(mutex_);
    if (pageIndex_ < page_.size) return false;  // the per-reference path asks nothing else
    ownerLocked();
    // exhausted_ is already true while the last page is being walked, so it counts only once the
    // index has passed that page.
    return exhausted_;
}

// --- Asynchronous pages ----------------------------------------------------------------------

namespace {

// The closure shares ownership of the state, so the state outlives a cursor handle dropped before
// the answer arrives.
template <typename Response>
FacadeCompletion<BrowsePage, Response> pageCompletion(std::shared_ptr<PagedBrowseState> state) {
    return [state = std::move(state)](Response* response) -> Result<BrowsePage, Error> {
        if (response == nullptr) {
            state->asyncDispatchFailed();
            return Result<BrowsePage, Error>(StatusCode(StatusCode::Code::BadUnexpectedError));
        }
        try {
            return state->accept(std::move(*response));
        } catch (...) {
            // If accept() throws, the reservation is given back before the exception travels on.
            state->asyncDispatchFailed();
            throw;
        }
    };
}

}  // namespace

AsyncResult<BrowsePage, Error> PagedBrowseState::nextAsync(Usage usage) {
    // A mixed style throws at once and is not delivered through the handle.
    requireUsage(usage);
    return nextAsyncCore();
}

AsyncResult<BrowsePage, Error> PagedBrowseState::nextAsyncCore() {
    Client& client = requireClient();
    // Checked before the cursor is reserved, so a refusal here leaves pending_ untouched.
    ensureClientAcceptsAsync(client);
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        // Unlike nextCore(), which throws, this reports a busy or finished cursor through a handle
        // that is already complete.
        if (pending_ || exhausted_ || released_) return readyError<BrowsePage>(StatusCode::Code::BadInvalidState);
        snapshot = startRequestLocked();
    }
    // Requires that a shared_ptr owns the state, as startRegisteredBrowse() arranges.
    std::shared_ptr<PagedBrowseState> self = shared_from_this();
    auto const refused = [self] { self->asyncDispatchFailed(); };
    try {
        if (!snapshot.started) {
            BrowseRequest const request = firstRequest();
            return dispatchFacade<BrowsePage, BrowseRequest, BrowseResponse>(
                client, request, pageCompletion<BrowseResponse>(self), CancelledReply::Ignored, refused);
        }
        BrowseNextRequest const request = nextRequest(snapshot.continuationPoint, false);
        return dispatchFacade<BrowsePage, BrowseNextRequest, BrowseNextResponse>(
            client, request, pageCompletion<BrowseNextResponse>(self), CancelledReply::Ignored, refused);
    } catch (...) {
        // No completion will clear the flag when the dispatch throws.
        clearPending();
        throw;
    }
}

AsyncResult<void, Error> PagedBrowseState::releaseAsync() {
    Client& client = requireClient();
    ensureClientAcceptsAsync(client);
    Snapshot snapshot;
    {
        std::lock_guard lock(mutex_);
        // An exhausted cursor is let through, because after a failed page it may still hold a
        // point to free.
        if (pending_) return readyError<void>(StatusCode::Code::BadInvalidState);
        // Nothing to free at the server: the cursor is closed locally and the handle is complete
        // at once.
        if (continuationPoint_.length == 0) {
            exhausted_ = true;
            released_ = true;
            return readyResult<void>(Result<void, Error>());
        }
        snapshot = startRequestLocked();
    }
    std::shared_ptr<PagedBrowseState> self = shared_from_this();
    FacadeCompletion<void, BrowseNextResponse> completion = [self](BrowseNextResponse* response) {
        // Stays in force when no response is delivered.
        StatusCode status = StatusCode::Code::BadUnexpectedError;
        if (response != nullptr) {
            status = response->responseHeader.serviceResult;
            if (status == UA_STATUSCODE_GOOD) {
                status = response->results.size == 1 ? response->results.data[0].statusCode
                                                     : StatusCode(StatusCode::Code::BadUnexpectedError);
            }
        }
        {
            std::lock_guard lock(self->mutex_);
            self->pending_ = false;
            // Any other status keeps the point and the flags, so a later release can try again.
            if (status == UA_STATUSCODE_GOOD) {
                self->continuationPoint_ = ByteString();
                self->exhausted_ = true;
                self->released_ = true;
            }
        }
        if (status == UA_STATUSCODE_GOOD) return Result<void, Error>();
        return Result<void, Error>(status);
    };
    try {
        BrowseNextRequest const request = nextRequest(snapshot.continuationPoint, true);
        return dispatchFacade<void, BrowseNextRequest, BrowseNextResponse>(
            client, request, std::move(completion), CancelledReply::Ignored, [self] { self->asyncDispatchFailed(); });
    } catch (...) {
        clearPending();
        throw;
    }
}

// --- Owner registry --------------------------------------------------------------------------

void registerBrowseCursor(Client& client, std::shared_ptr<PagedBrowseState> const& state) {
    // A moved-from client has no registry; its browses fail when they first send.
    Client::Impl* const impl = ClientAccess::impl(client);
    if (impl == nullptr) return;
    ClientLockGuard guard(client);
    BrowseCursorState* const key = state.get();
    // A weak entry lets the registry find the cursor without keeping it alive; the destructor
    // removes it.
    impl->browseCursors[key] = std::weak_ptr<BrowseCursorState>(state);
}

// Registration follows construction because the registry needs a weak_ptr, which cannot be formed
// from inside the constructor.
std::shared_ptr<PagedBrowseState> startRegisteredBrowse(Client& client, BrowseDescription description,
                                                        BrowseOptions options) {
    auto state = std::make_shared<PagedBrowseState>(client, std::move(description), std::move(options));
    registerBrowseCursor(client, state);
    return state;
}

void unregisterBrowseCursor(Client& client, BrowseCursorState const* state) {
    Client::Impl* const impl = ClientAccess::impl(client);
    // For a stopping client this returns before taking the client lock and leaves the entry in
    // place.
    if (impl == nullptr || impl->stopping.load()) return;
    ClientLockGuard guard(client);
    // The cast only matches the map's key type; the erase compares the address and does not touch
    // the state.
    impl->browseCursors.erase(const_cast<BrowseCursorState*>(state));
}

}  // namespace xq::detail
