#pragma once
// xq::detail::PagedBrowseState: everything one paged browse needs (its owner, what is browsed,
// the continuation point, the traversal flags and the page an iterator walks). The handles
// xq::BrowseCursor (blocking iteration) and xq::ClientBrowseOperation (asynchronous pages and
// streams) share it through std::shared_ptr, as do iterators and requests in flight.
//
// It extends the owner record that xq::Client keeps in its registry (BrowseCursorState): the
// client invalidates that record when its connection ends and rebinds it when the client
// object moves, and this state reads its client from there. A server-owned state browses the
// server's own address space through the access the server installs.
//
// Threads and locks: the state's mutex guards owner, flags, continuation point and page
// position; it is never held while a request is sent, a server call runs or the client lock
// is taken. Lock order: client lock, then the state's mutex. At most one request (page or
// release) is in flight; a second one is refused, never queued. One thread iterates a state
// at a time.

#include "xq/client/browse_cursor_state.hpp"
#include "xq/client/browse_page.hpp"
#include "xq/client/client.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace xq {
class Server;
}

namespace xq::detail {

// How a server serves browses of its own address space; installed by the server once.
// browsePage and browseNextPage throw StatusCodeException ("Browse failed", "BrowseNext
// failed") for a Bad status.
struct ServerBrowseAccess {
    std::function<BrowseResult(Server&, BrowseDescription const&, std::uint32_t maxReferences)> browsePage;
    std::function<BrowseResult(Server&, bool release, ByteString const& continuationPoint)> browseNextPage;
    std::function<void(Server&, BrowseCursorState const*)> unregisterCursor;
};
void installServerBrowseAccess(ServerBrowseAccess access);

class PagedBrowseState : public BrowseCursorState, public std::enable_shared_from_this<PagedBrowseState> {
public:
    // The traversal style; one state admits one style for its whole life.
    enum class Usage : std::uint32_t { None = 0, AsyncPages = 1, Iteration = 2, Stream = 3 };
    using Visitor = std::function<bool(std::span<ReferenceDescription const>)>;

    PagedBrowseState(Client& client, BrowseDescription description, BrowseOptions options);
    PagedBrowseState(Server& server, BrowseDescription description, BrowseOptions options);
    PagedBrowseState(PagedBrowseState const&) = delete;
    PagedBrowseState& operator=(PagedBrowseState const&) = delete;
    // Leaves the owner's registry; sends nothing (releasing is the handles' job).
    ~PagedBrowseState();

    bool isExhausted() const;
    bool isPending() const;
    bool isReleased() const;
    // BadShutdown "Browse cursor client no longer exists" without a client owner.
    Client& requireClient() const;
    // Fixes the style on first use; BadInvalidState "Browse traversal styles cannot be mixed".
    void requireUsage(Usage usage);

    // The next page, blocking (under the client lock for a client owner). A failed page is
    // thrown as its xq::Error; refusals as StatusCodeException.
    BrowsePage nextCore();
    Result<BrowsePage, Error> accept(BrowseResponse response);
    Result<BrowsePage, Error> accept(BrowseNextResponse response);
    // Releases the continuation point, blocking; a state without one just becomes released.
    void release();
    // Releases the continuation point if that can be done now (asynchronously for a client
    // owner); never throws.
    void releaseBestEffort() noexcept;
    // The last handle went: release now, or when the answer in flight arrives.
    void abandon() noexcept;
    void asyncDispatchFailed() noexcept;
    // The owner is gone: no owner, no continuation point, exhausted and released.
    void invalidateOwner() noexcept;
    void rebindServer(Server& server) noexcept;

    // Iteration (xq::BrowseCursor).
    void beginIteration();
    void incrementIterator();
    ReferenceDescription const& iteratorValue() const;
    bool iteratorAtEnd() const;
    void installIteratorPage(BrowsePage page);

    // Asynchronous pages and streams (xq::ClientBrowseOperation).
    AsyncResult<BrowsePage, Error> nextAsyncCore();
    AsyncResult<BrowsePage, Error> nextAsync(Usage usage);
    AsyncResult<void, Error> releaseAsync();
    AsyncResult<void, Error> stream(Visitor visitor);

private:
    struct Snapshot;
    template <typename Response>
    Result<BrowsePage, Error> acceptResponse(Response&& response);
    // Applies an invalidation of the owner record; true while an owner exists. Under mutex_.
    bool ownerLocked() const;
    Snapshot startRequestLocked();
    void clearPending() noexcept;
    BrowseRequest firstRequest() const;

    mutable std::mutex mutex_;
    Server* server_ = nullptr;
    BrowseDescription const description_;
    BrowseOptions const options_;
    Usage usage_ = Usage::None;
    bool started_ = false;
    mutable bool exhausted_ = false;
    mutable bool released_ = false;
    bool pending_ = false;
    bool abandoned_ = false;
    bool iterationStarted_ = false;
    mutable ByteString continuationPoint_;
    array<ReferenceDescription> page_;
    std::size_t pageIndex_ = 0;
};

// The client's registry of live browse states (weak references), guarded by the client lock.
void registerBrowseCursor(Client& client, std::shared_ptr<PagedBrowseState> const& state);
void unregisterBrowseCursor(Client& client, BrowseCursorState const* state);

// A new browse of `description` on `client`, already in the client's registry: what both the
// cursor and the asynchronous browse operation start from.
std::shared_ptr<PagedBrowseState> startRegisteredBrowse(Client& client, BrowseDescription description,
                                                        BrowseOptions options);

}  // namespace xq::detail
