// xq::BrowseCursor and its iterator over a paged browse, and the client's browse() entry.

#include "xq/client/browse_cursor.hpp"

#include "xq/types/status_code_exception.hpp"

namespace xq {

BrowseDescription BrowseQuery::toDescription() const {
    BrowseDescription description;
    description.nodeId = nodeId;
    description.browseDirection = browseDirection;
    description.referenceTypeId = referenceTypeId;
    description.includeSubtypes = includeSubtypes;
    description.nodeClassMask = nodeClassMask;
    description.resultMask = resultMask;
    return description;
}

BrowseCursor& BrowseCursor::operator=(BrowseCursor&& other) noexcept {
    if (this == &other) return *this;
    // The browse held so far is abandoned before its pointer is overwritten. The self check above
    // matters here: without it, assigning a cursor to itself would abandon the browse it is meant
    // to keep.
    if (state_) state_->abandon();
    state_ = std::move(other.state_);
    return *this;
}

BrowseCursor::~BrowseCursor() {
    if (state_) state_->abandon();
}

BrowseCursor::Iterator BrowseCursor::begin() {
    if (!state_) return end();
    state_->beginIteration();
    // A browse without references yields end() at once, so a range-for over it never dereferences.
    if (state_->iteratorAtEnd()) return end();
    return Iterator(state_);
}

ReferenceDescription const& BrowseCursor::Iterator::operator*() const {
    // Only the copy returned by postfix ++ carries a cached value. It comes first because the
    // shared state has already moved on by then.
    if (cached) return *cached;
    if (!state) throw StatusCodeException(StatusCode::Code::BadInvalidState, "cannot dereference end Browse iterator");
    return state->iteratorValue();
}

BrowseCursor::Iterator& BrowseCursor::Iterator::operator++() {
    cached.reset();
    if (!state) throw StatusCodeException(StatusCode::Code::BadInvalidState, "cannot increment end Browse iterator");
    state->incrementIterator();
    // An iterator without state is the end iterator: dereferencing or incrementing it throws
    // BadInvalidState.
    if (state->iteratorAtEnd()) state.reset();
    return *this;
}

BrowseCursor::Iterator BrowseCursor::Iterator::operator++(int) {
    Iterator copy(*this);
    // Saved before the increment, since both iterators share one state and `*it++` must still
    // yield the old reference. At the end, `**this` throws and nothing advances.
    copy.cached = std::make_shared<ReferenceDescription>(**this);
    ++*this;
    return copy;
}

}  // namespace xq

namespace xq::facade {

BrowseCursor browse(Client& client, BrowseDescription description, BrowseOptions options) {
    return BrowseCursor(detail::startRegisteredBrowse(client, std::move(description), std::move(options)));
}

BrowseCursor browse(Client& client, BrowseQuery const& query, BrowseOptions options) {
    return browse(client, query.toDescription(), std::move(options));
}

}  // namespace xq::facade
