// xq::ClientBrowseOperation, the client's browseAsync() entry, and the stream driver behind
// forEachAsync.

#include "xq/client/client_browse_operation.hpp"

#include "client/facade_dispatch.hpp"
#include "xq/types/caught_exception.hpp"

#include <functional>

namespace xq {

namespace detail {

namespace {

// Fetches page after page and hands each to the visitor until none is left, the visitor stops,
// a page fails or the visitor throws. Each request's continuation holds the driver; the
// stream's cancellation handler reaches it weakly and cancels the request in flight.
class BrowseStream : public std::enable_shared_from_this<BrowseStream> {
public:
    BrowseStream(std::shared_ptr<PagedBrowseState> state, PagedBrowseState::Visitor visitor,
                 std::shared_ptr<AsyncResultControl> control)
        : state_(std::move(state)), visitor_(std::move(visitor)), control_(std::move(control)) {}

    // Called once by PagedBrowseState::stream and then by onPage for each further page. Failures
    // become the stream's result instead of leaving as exceptions, since a call from onPage runs
    // inside a continuation, where the user who started the browse cannot catch them.
    void step() {
        try {
            state_->requireUsage(PagedBrowseState::Usage::Stream);
            AsyncResult<BrowsePage, Error> page = state_->nextAsyncCore();
            // The control has to be kept before onComplete consumes the handle. If the page is
            // ready at once, onPage may run inside onComplete, and its forget() must come after
            // this remember().
            remember(pageInFlight_, page.requireControl());
            // This strong reference keeps the driver alive between pages: stream() drops its own
            // on return, and the cancellation handler holds only a weak one.
            auto self = shared_from_this();
            std::move(page).onComplete([self](Result<BrowsePage, Error> outcome) { self->onPage(std::move(outcome)); });
        } catch (StatusCodeException const& exception) {
            // The browse is abandoned before finish(), which resets state_.
            state_->abandon();
            finish(Result<void, Error>(exception));
        } catch (...) {
            reportCaughtException("client_browse_operation: BrowseStream::step");
            state_->abandon();
            finish(Result<void, Error>(StatusCode(StatusCode::Code::BadUnexpectedError)));
        }
    }

    // Returns false when nothing is in flight, for example while the visitor runs: onPage has
    // emptied the page slot by then.
    bool cancel() {
        std::shared_ptr<AsyncResultControl> request;
        {
            // The lock covers only the copy of the pointer. Cancelling may complete the request
            // and so run onPage, which takes this same non-recursive mutex in forget().
            std::lock_guard lock(mutex_);
            request = pageInFlight_ ? pageInFlight_ : releaseInFlight_;
        }
        return request ? asyncResultCancel(*request) : false;
    }

private:
    void remember(std::shared_ptr<AsyncResultControl>& slot, AsyncResultControl* control) {
        std::lock_guard lock(mutex_);
        // Turns the borrowed pointer into an owner, so that cancel() can use the control after the
        // handle has been consumed. The control must not be null.
        slot = control->shared_from_this();
    }

    void forget(std::shared_ptr<AsyncResultControl>& slot) {
        std::lock_guard lock(mutex_);
        slot.reset();
    }

    void onPage(Result<BrowsePage, Error> outcome) {
        forget(pageInFlight_);
        if (outcome.hasError()) {
            state_->abandon();
            finish(Result<void, Error>(Error(outcome.error())));
            return;
        }
        BrowsePage page = std::move(outcome).value();
        bool proceed = false;
        try {
            // An empty page still reaches the visitor, as a null span of length zero.
            ReferenceDescription const* first = page.references.size == 0 ? nullptr : page.references.data;
            // The span looks into the local page, so a visitor must copy whatever it wants to keep
            // beyond the call.
            proceed = visitor_(std::span<ReferenceDescription const>(first, page.references.size));
        } catch (...) {
            reportCaughtException("client_browse_operation: BrowseStream::onPage visitor");
            state_->abandon();
            finish(Result<void, Error>(StatusCode(StatusCode::Code::BadUnexpectedError)));
            return;
        }
        // Tested before the visitor's answer: if it returns false on the last of three pages,
        // nothing is left to release and the stream simply succeeds.
        if (!page.hasMore) {
            finish(Result<void, Error>());
        } else if (proceed) {
            step();
        } else {
            stopEarly();
        }
    }

    // The visitor has seen enough while the server still holds a continuation point.
    void stopEarly() {
        try {
            // The outcome of the release becomes the outcome of the stream, so a failed release is
            // reported even though the visitor stopped by choice.
            AsyncResult<void, Error> release = state_->releaseAsync();
            remember(releaseInFlight_, release.requireControl());
            auto self = shared_from_this();
            std::move(release).onComplete([self](Result<void, Error> outcome) {
                self->forget(self->releaseInFlight_);
                self->finish(std::move(outcome));
            });
        } catch (StatusCodeException const& exception) {
            finish(Result<void, Error>(exception));
        } catch (...) {
            reportCaughtException("client_browse_operation: BrowseStream::stopEarly");
            finish(Result<void, Error>(StatusCode(StatusCode::Code::BadUnexpectedError)));
        }
    }

    // Stores the outcome before completing the control, so that whoever is woken finds it instead
    // of the placeholder set in stream(). Only the first outcome counts; later calls return at
    // once.
    void finish(Result<void, Error> outcome) {
        if (finished_) return;
        finished_ = true;
        if (auto* slot = static_cast<Result<void, Error>*>(control_->value())) *slot = std::move(outcome);
        control_->complete();
        state_.reset();
    }

    std::shared_ptr<PagedBrowseState> state_;
    PagedBrowseState::Visitor visitor_;
    std::shared_ptr<AsyncResultControl> control_;
    std::mutex mutex_;  // the requests in flight, read by the cancellation handler
    std::shared_ptr<AsyncResultControl> pageInFlight_;
    std::shared_ptr<AsyncResultControl> releaseInFlight_;
    bool finished_ = false;
};

}  // namespace

// Wrong usage throws before anything is created, while an empty visitor is answered with a result
// that is already complete.
AsyncResult<void, Error> PagedBrowseState::stream(Visitor visitor) {
    requireUsage(Usage::Stream);
    if (!visitor) return readyError<void>(StatusCode::Code::BadInvalidArgument);
    auto control = AsyncResultControl::create<Result<void, Error>>(StatusCode(StatusCode::Code::BadWaitingForResponse));
    AsyncResult<void, Error> handle = control->result<void, Error>();
    auto driver = std::make_shared<BrowseStream>(shared_from_this(), std::move(visitor), control);
    // The driver owns the control and the control owns this handler, so a strong capture would
    // close a cycle and neither would be freed.
    std::weak_ptr<BrowseStream> weakDriver = driver;
    control->setCancellationHandler([weakDriver]() -> bool {
        auto const current = weakDriver.lock();
        return current ? current->cancel() : false;
    });
    // Started last, because the first step may already finish the stream: the handle and the
    // cancellation handler must exist by then.
    driver->step();
    return handle;
}

}  // namespace detail

// Gives up the browse held so far before taking over the other one. The source is left without a
// state, and its calls then answer BadInvalidState.
ClientBrowseOperation& ClientBrowseOperation::operator=(ClientBrowseOperation&& other) noexcept {
    if (this == &other) return *this;
    if (state_) state_->abandon();
    state_ = std::move(other.state_);
    return *this;
}

ClientBrowseOperation::~ClientBrowseOperation() {
    if (state_) state_->abandon();
}

AsyncResult<BrowsePage, Error> ClientBrowseOperation::nextAsync() {
    if (!state_) return detail::readyError<BrowsePage>(StatusCode::Code::BadInvalidState);
    return state_->nextAsync(detail::PagedBrowseState::Usage::AsyncPages);
}

AsyncResult<void, Error> ClientBrowseOperation::releaseAsync() {
    if (!state_) return detail::readyError<void>(StatusCode::Code::BadInvalidState);
    return state_->releaseAsync();
}

AsyncResult<void, Error> ClientBrowseOperation::forEachAsync(Visitor visitor) && {
    if (!state_) return detail::readyError<void>(StatusCode::Code::BadInvalidState);
    // Moving the state out empties this operation, so its destructor does not abandon the browse
    // that the stream is still reading.
    std::shared_ptr<detail::PagedBrowseState> state = std::move(state_);
    try {
        return state->stream(std::move(visitor));
    } catch (...) {
        // This was the last handle of the browse: a continuation point that earlier pages left
        // on the server would otherwise stay there until the session ends.
        state->abandon();
        throw;
    }
}

}  // namespace xq

namespace xq::facade {

ClientBrowseOperation browseAsync(Client& client, BrowseDescription description, BrowseOptions options) {
    return ClientBrowseOperation(detail::startRegisteredBrowse(client, std::move(description), std::move(options)));
}

ClientBrowseOperation browseAsync(Client& client, BrowseQuery const& query, BrowseOptions options) {
    return browseAsync(client, query.toDescription(), std::move(options));
}

}  // namespace xq::facade
