#pragma once
// xq::ClientBrowseOperation: the non-blocking way through a paged browse. Ask for pages one
// at a time, release the server's continuation point when done early, or stream every page to
// a visitor that returns false to stop.
//
//   auto operation = xq::facade::browseAsync(client, query, options);
//   operation.nextAsync().then([](xq::Result<xq::BrowsePage> page) { ... });
//
//   xq::facade::browseAsync(client, query).forEachAsync(
//       [&](std::span<xq::ReferenceDescription const> references) { keep(references); return true; })
//       .then([](xq::Result<void> done) { ... });
//
// At most one request is in flight per operation: a second nextAsync or releaseAsync completes
// at once with BadInvalidState. Dropping a non-empty operation releases the continuation point
// (now, or when the page in flight arrives). A stream that ends early, fails, or cannot start
// releases it too.
//
// Threads: calls return without waiting; completions, continuations and the visitor run on the
// thread that drives the client's event loop. Move-only.

#include "xq/client/paged_browse_state.hpp"

#include <functional>
#include <memory>
#include <span>

namespace xq {

class ClientBrowseOperation {
public:
    using Visitor = detail::PagedBrowseState::Visitor;

    explicit ClientBrowseOperation(std::shared_ptr<detail::PagedBrowseState> state) noexcept
        : state_(std::move(state)) {}
    ClientBrowseOperation(ClientBrowseOperation&& other) noexcept : state_(std::move(other.state_)) {}
    ClientBrowseOperation& operator=(ClientBrowseOperation&& other) noexcept;
    ClientBrowseOperation(ClientBrowseOperation const&) = delete;
    ClientBrowseOperation& operator=(ClientBrowseOperation const&) = delete;
    ~ClientBrowseOperation();

    AsyncResult<BrowsePage, Error> nextAsync();
    AsyncResult<void, Error> releaseAsync();
    // Streams all pages to `visitor`; the operation is empty afterwards.
    AsyncResult<void, Error> forEachAsync(Visitor visitor) &&;

    bool isExhausted() const { return !state_ || state_->isExhausted(); }
    bool isPending() const { return state_ && state_->isPending(); }
    bool isReleased() const { return !state_ || state_->isReleased(); }

private:
    std::shared_ptr<detail::PagedBrowseState> state_;
};

}  // namespace xq

namespace xq::facade {

// An operation over `description`; nothing is sent until the first nextAsync or forEachAsync.
ClientBrowseOperation browseAsync(Client& client, BrowseDescription description, BrowseOptions options = {});
ClientBrowseOperation browseAsync(Client& client, BrowseQuery const& query, BrowseOptions options = {});

}  // namespace xq::facade
