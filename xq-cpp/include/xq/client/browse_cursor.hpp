#pragma once
// xq::BrowseCursor: the blocking walk over every reference of a paged browse. A range loop
// yields each xq::ReferenceDescription of each page; the next page (BrowseNext with the
// continuation point) is fetched only when the iterator runs past the current one.
//
//   xq::BrowseQuery query;
//   query.nodeId = xq::NodeId(xq::NodeId::Namespace0::ObjectsFolder);
//   for (xq::ReferenceDescription const& child : xq::facade::browse(client, query)) show(child);
//
// Nothing is sent before begin(). Dropping the cursor before the end releases the server's
// continuation point best-effort (without waiting for a client owner). The iterator is a
// single-pass input iterator: all iterators of one cursor share one position, and a reference
// returned by `*` stays valid until the next page arrives (postfix ++ returns a copy that
// owns its reference).
//
// Threads: one cursor and its iterators belong to one thread at a time; page fetches block
// under the client lock and are refused on the GLib event loop (use xq::ClientBrowseOperation).

#include "xq/client/paged_browse_state.hpp"

#include <cstddef>
#include <iterator>
#include <memory>

namespace xq {

class BrowseCursor {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ReferenceDescription;
        using difference_type = std::ptrdiff_t;
        using pointer = ReferenceDescription const*;
        using reference = ReferenceDescription const&;

        Iterator() = default;
        explicit Iterator(std::shared_ptr<detail::PagedBrowseState> state) : state(std::move(state)) {}

        ReferenceDescription const& operator*() const;
        ReferenceDescription const* operator->() const { return &**this; }
        Iterator& operator++();
        Iterator operator++(int);

        friend bool operator==(Iterator const& a, Iterator const& b) { return a.state == b.state; }
        friend bool operator!=(Iterator const& a, Iterator const& b) { return !(a == b); }

    private:
        std::shared_ptr<detail::PagedBrowseState> state;
        // Only in the copy that postfix ++ returns.
        std::shared_ptr<ReferenceDescription> cached;
    };

    explicit BrowseCursor(std::shared_ptr<detail::PagedBrowseState> state) noexcept : state_(std::move(state)) {}
    BrowseCursor(BrowseCursor&& other) noexcept : state_(std::move(other.state_)) {}
    BrowseCursor& operator=(BrowseCursor&& other) noexcept;
    BrowseCursor(BrowseCursor const&) = delete;
    BrowseCursor& operator=(BrowseCursor const&) = delete;
    ~BrowseCursor();

    bool isExhausted() const { return !state_ || state_->isExhausted(); }
    // Fetches until the first non-empty page. BadInvalidState when called twice.
    Iterator begin();
    Iterator end() const { return Iterator(); }

private:
    std::shared_ptr<detail::PagedBrowseState> state_;
};

}  // namespace xq

namespace xq::facade {

// A cursor over `description`; nothing is sent until begin().
BrowseCursor browse(Client& client, BrowseDescription description, BrowseOptions options = {});
BrowseCursor browse(Client& client, BrowseQuery const& query, BrowseOptions options = {});

}  // namespace xq::facade
