// Paged browsing of the server's own address space through xq::BrowseCursor, and the
// server's registry of live cursor states (rebound when the server object moves, detached when
// it is destroyed).

#include "server/server_impl.hpp"

#include "xq/types/caught_exception.hpp"
#include "xq/types/status_code_exception.hpp"

#include <vector>

namespace xq {

namespace {

// The cursor state reaches the server through this access; installed once per process.
bool installBrowseAccess() {
    detail::installServerBrowseAccess(detail::ServerBrowseAccess{
        [](Server& server, BrowseDescription const& description, std::uint32_t maxReferences) {
            return server.browsePage(description, maxReferences);
        },
        [](Server& server, bool release, ByteString const& continuationPoint) {
            return server.browseNextPage(release, continuationPoint);
        },
        [](Server& server, detail::BrowseCursorState const* state) { server.unregisterBrowseCursor(state); },
    });
    return true;
}

bool const browseAccessInstalled = installBrowseAccess();

// Strong references taken under the registry lock and used after it is released: a state
// whose last handle goes while we hold it unregisters itself, which takes that lock.
std::vector<std::shared_ptr<detail::PagedBrowseState>> liveCursors(Server::Impl& impl) {
    std::vector<std::shared_ptr<detail::PagedBrowseState>> live;
    std::lock_guard guard(impl.cursorMutex);
    live.reserve(impl.browseCursors.size());
    for (auto const& entry : impl.browseCursors) {
        if (auto state = entry.second.lock()) live.push_back(std::move(state));
    }
    return live;
}

}  // namespace

BrowseCursor Server::browse(BrowseDescription description, BrowseOptions options) {
    static_cast<void>(browseAccessInstalled);
    requireImpl();
    auto state = std::make_shared<detail::PagedBrowseState>(*this, std::move(description), std::move(options));
    registerBrowseCursor(state);
    return BrowseCursor(std::move(state));
}

BrowseCursor Server::browse(BrowseQuery query, BrowseOptions options) {
    return browse(query.toDescription(), std::move(options));
}

void Server::registerBrowseCursor(std::shared_ptr<detail::PagedBrowseState> const& state) {
    if (!state) return;
    Impl& impl = requireImpl();
    std::lock_guard guard(impl.cursorMutex);
    impl.browseCursors[static_cast<detail::BrowseCursorState const*>(state.get())] = state;
}

void Server::unregisterBrowseCursor(detail::BrowseCursorState const* state) {
    if (!impl_ || impl_->native == nullptr) return;
    std::lock_guard guard(impl_->cursorMutex);
    impl_->browseCursors.erase(state);
}

void Server::Impl::detachBrowseCursors() noexcept {
    // Invalidated under the registry lock: a state released here finds no owner in its
    // destructor and so never comes back for the lock.
    std::lock_guard guard(cursorMutex);
    for (auto const& entry : browseCursors) {
        if (auto state = entry.second.lock()) state->invalidateOwner();
    }
    browseCursors.clear();
}

void Server::Impl::rebindOwnedHandles(Server& server) noexcept {
    try {
        for (auto const& state : liveCursors(*this)) state->rebindServer(server);
    } catch (...) {
        reportCaughtException("server_cursors: Server::Impl::rebindOwnedHandles");
    }
    for (auto const& entry : localItems) entry.second->rebind(server);
}

}  // namespace xq
