// Paged browsing through cursors, asynchronous operations and streams, counted on the wire by
// a proxy between client and server.

#include "facade_test_peers.hpp"

#include <xq/client/browse_cursor.hpp>
#include <xq/client/client_browse_operation.hpp>
#include <xq/types/status_code_exception.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace xq {
namespace {

using test::await;
using test::node;

// Five children read in pages of two make three pages of 2, 2 and 1. The tests below derive their
// request counts from this.
std::vector<std::string> const kAllChildren{"1:Child1", "1:Child2", "1:Child3", "1:Child4", "1:Child5"};

std::string nameOf(ReferenceDescription const& reference) { return reference.browseName.toString().toStdString(); }

// Restricting the query to HasComponent keeps other references of the node, such as its type
// definition, out of the counts.
BrowseQuery componentsOf(std::uint32_t id) {
    BrowseQuery query;
    query.nodeId = node(id);
    query.referenceTypeId = NodeId(0, UA_NS0ID_HASCOMPONENT);
    return query;
}

// The limit is what forces continuation points: with no limit the server could return the five
// references at once and there would be nothing to continue or release.
BrowseOptions pagesOfTwo() {
    BrowseOptions options;
    options.maxReferencesPerNode = 2;
    return options;
}

class BrowseTest : public ::testing::Test {
protected:
    // The client connects to the proxy and not to the server, otherwise no request would be
    // counted. The members initialize in declaration order, so the server's port is known before
    // the proxy needs it and the proxy's URL before the client does.
    BrowseTest() : proxy(server.port()), client(std::make_unique<Client>(proxy.url().c_str())) { client->connect(); }

    // Lets answers and releases that are still on their way arrive.
    void settle() { test::drive(*client, 150); }

    test::FacadeServer server;
    test::BrowseCountingProxy proxy;
    // Held by pointer so that a test can destroy or replace the client while cursors and
    // operations still refer to it.
    std::unique_ptr<Client> client;
};

TEST_F(BrowseTest, ACursorWalksAllPagesWithOneBrowseAndTwoBrowseNexts) {
    std::vector<std::string> names;
    {
        // The inner scope ends the cursor's life before the counts are taken, so a release sent by
        // its destructor would be seen.
        BrowseCursor cursor = facade::browse(*client, componentsOf(test::kPaged), pagesOfTwo());
        // Creating the cursor sends nothing; the first Browse goes out when the loop calls
        // begin().
        EXPECT_EQ(proxy.browses(), 0);
        for (ReferenceDescription const& reference : cursor) names.push_back(nameOf(reference));
        EXPECT_TRUE(cursor.isExhausted());
    }
    settle();
    EXPECT_EQ(names, kAllChildren);
    EXPECT_EQ(proxy.browses(), 1);
    // The first page comes with the Browse itself, so three pages need only two BrowseNext
    // requests.
    EXPECT_EQ(proxy.browseNexts(), 2);
    EXPECT_EQ(proxy.releases(), 0);  // a browse that ran to its end holds no continuation point
}

TEST_F(BrowseTest, DroppingACursorMidBrowseReleasesItsContinuationPointOnce) {
    {
        BrowseCursor cursor = facade::browse(*client, componentsOf(test::kPaged), pagesOfTwo());
        // begin() fetches the first page of two, which leaves a continuation point on the server
        // for the other three children.
        BrowseCursor::Iterator position = cursor.begin();
        EXPECT_EQ(nameOf(*position), "1:Child1");
        // The duty to release moves to holder, whose destructor runs at the end of this scope.
        BrowseCursor holder(std::move(cursor));  // the moved-from cursor releases nothing
    }
    ASSERT_TRUE(test::iterateUntil(*client, [&] { return proxy.releases() == 1; }));
    // Waiting for the count to reach 1 would not notice a second release, so later traffic gets
    // time to arrive before the count is read again.
    settle();
    EXPECT_EQ(proxy.releases(), 1);
    // The proxy counts releases apart from requests that fetch a page, so dropping the cursor did
    // not fetch one.
    EXPECT_EQ(proxy.browseNexts(), 0);
}

TEST_F(BrowseTest, IteratorsShareOnePositionAndPostfixIncrementKeepsItsReference) {
    BrowseCursor cursor = facade::browse(*client, componentsOf(test::kPaged), pagesOfTwo());
    BrowseCursor::Iterator it = cursor.begin();
    BrowseCursor::Iterator const copy = it;
    // Moves the shared position from Child1 to Child2, for the copy as well.
    ++it;
    // The postfix form returns Child2 and advances to Child3. The returned iterator must keep its
    // own reference, because the page that held Child2 has been left behind.
    BrowseCursor::Iterator const previous = it++;  // crosses into the second page
    EXPECT_EQ(nameOf(*previous), "1:Child2");
    EXPECT_EQ(nameOf(*it), "1:Child3");
    // The copy was taken at Child1 and never incremented itself, yet it reads Child3.
    EXPECT_EQ(nameOf(*copy), "1:Child3");
    EXPECT_TRUE(copy == it);
    EXPECT_TRUE(previous != cursor.end());
    try {
        (void)cursor.begin();
        FAIL() << "a cursor began twice";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADINVALIDSTATE);
        EXPECT_EQ(exception.message(), "Browse iteration was already started");
    }
    // The end iterator has no reference to return and nothing to advance to, and both attempts
    // throw.
    EXPECT_THROW((void)*cursor.end(), StatusCodeException);
    EXPECT_THROW(++cursor.end(), StatusCodeException);
}

TEST_F(BrowseTest, ANodeWithoutReferencesBeginsAtTheEnd) {
    BrowseCursor cursor = facade::browse(*client, componentsOf(test::kChildless));
    EXPECT_TRUE(cursor.begin() == cursor.end());
    EXPECT_TRUE(cursor.isExhausted());
    // Even an empty result takes one Browse; only the server can tell that there is nothing.
    EXPECT_EQ(proxy.browses(), 1);

    BrowseCursor emptied(std::move(cursor));
    EXPECT_TRUE(cursor.begin() == cursor.end());  // a moved-from cursor sends nothing
    EXPECT_EQ(proxy.browses(), 1);
}

TEST_F(BrowseTest, AsynchronousPagesComeOneRequestAtATime) {
    ClientBrowseOperation operation = facade::browseAsync(*client, componentsOf(test::kPaged), pagesOfTwo());
    AsyncResult<BrowsePage, Error> first = operation.nextAsync();
    // A second request while the first page is in flight is refused at once through its result,
    // and the first one continues undisturbed.
    AsyncResult<BrowsePage, Error> overlapping = operation.nextAsync();
    ASSERT_TRUE(overlapping.isReady());
    EXPECT_EQ(overlapping.get().error().code(), UA_STATUSCODE_BADINVALIDSTATE);

    std::vector<std::size_t> sizes;
    std::vector<bool> more;
    Result<BrowsePage, Error> page = await(*client, std::move(first));
    for (;;) {
        ASSERT_TRUE(page.hasValue());
        sizes.push_back(page.value().references.size);
        more.push_back(page.value().hasMore);
        // Asking again after the last page is an error, so the loop must stop on hasMore and not
        // wait for an empty page.
        if (!page.value().hasMore) break;
        page = await(*client, operation.nextAsync());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(operation.isExhausted());
    EXPECT_EQ(await(*client, operation.nextAsync()).error().code(), UA_STATUSCODE_BADINVALIDSTATE);

    // Releasing after the last page succeeds without a message to the server, as the count of zero
    // below confirms.
    EXPECT_TRUE(await(*client, operation.releaseAsync()).hasValue());
    EXPECT_TRUE(operation.isReleased());
    settle();
    EXPECT_EQ(proxy.browses(), 1);
    EXPECT_EQ(proxy.browseNexts(), 2);
    EXPECT_EQ(proxy.releases(), 0);
}

TEST_F(BrowseTest, DroppingAnOperationWithAPageInFlightReleasesWhatThePageBrings) {
    // The optional lets the test destroy the operation at a chosen moment while the pending result
    // lives on.
    std::optional<ClientBrowseOperation> operation(
        facade::browseAsync(*client, componentsOf(test::kPaged), pagesOfTwo()));
    AsyncResult<BrowsePage, Error> pending = operation->nextAsync();
    // The Browse is already under way, so no continuation point is known yet that could be
    // released here.
    operation.reset();
    Result<BrowsePage, Error> const page = await(*client, std::move(pending));
    ASSERT_TRUE(page.hasValue());
    // The page is still delivered, and hasMore shows that the server kept a continuation point
    // which no handle will use any more. The release must therefore follow from the arrival of the
    // page.
    EXPECT_TRUE(page.value().hasMore);
    ASSERT_TRUE(test::iterateUntil(*client, [&] { return proxy.releases() == 1; }));
}

struct StreamRun {
    std::vector<std::size_t> pageSizes;
    std::optional<Result<void, Error>> outcome;
};

TEST_F(BrowseTest, StreamsVisitEveryPageOrStopAndRelease) {
    struct Case {
        char const* name;
        int stopAfterPages;  // 0: never
        bool throwInstead;
        std::vector<std::size_t> visited;
        // Stopping by returning false counts as success; an exception from the visitor does not
        // escape but becomes BadUnexpectedError in the outcome.
        UA_StatusCode outcome;
        int releases;
    };
    Case const cases[] = {
        {"all pages", 0, false, {2, 2, 1}, UA_STATUSCODE_GOOD, 0},
        {"visitor stops", 1, false, {2}, UA_STATUSCODE_GOOD, 1},
        {"visitor throws", 1, true, {2}, UA_STATUSCODE_BADUNEXPECTEDERROR, 1},
    };
    for (Case const& sample : cases) {
        SCOPED_TRACE(sample.name);
        // The proxy counts over the whole test, so each case is measured against the count at its
        // start.
        int const releasesBefore = proxy.releases();
        StreamRun run;
        ClientBrowseOperation operation = facade::browseAsync(*client, componentsOf(test::kPaged), pagesOfTwo());
        AsyncResult<void, Error> done =
            std::move(operation).forEachAsync([&](std::span<ReferenceDescription const> references) {
                run.pageSizes.push_back(references.size());
                // With stopAfterPages at 1 the first page already gives 1 >= 1 and stops; with 0
                // the first condition is false and each page is visited.
                bool const stop =
                    sample.stopAfterPages != 0 && static_cast<int>(run.pageSizes.size()) >= sample.stopAfterPages;
                if (stop && sample.throwInstead) throw std::runtime_error("visitor failed");
                return !stop;
            });
        EXPECT_TRUE(operation.isExhausted());  // the operation handed its state to the stream
        Result<void, Error> const outcome = await(*client, std::move(done));
        EXPECT_EQ(run.pageSizes, sample.visited);
        EXPECT_EQ(outcome.hasError() ? UA_StatusCode(outcome.error().code()) : UA_STATUSCODE_GOOD, sample.outcome);
        // Where a release is expected, this waits for it. Where none is expected the condition
        // holds at once, so settle() below is what gives an unwanted release time to appear.
        test::iterateUntil(
            *client, [&] { return proxy.releases() - releasesBefore == sample.releases; }, 2000);
        settle();
        EXPECT_EQ(proxy.releases() - releasesBefore, sample.releases);
    }
}

// A stream that cannot start was the last handle of the browse: the continuation point that
// earlier pages left on the server is released instead of waiting for the session's end.
TEST_F(BrowseTest, AStreamThatCannotStartReleasesTheContinuationPoint) {
    ClientBrowseOperation operation = facade::browseAsync(*client, componentsOf(test::kPaged), pagesOfTwo());
    // Fetching one page by hand commits the operation to paging and leaves a continuation point on
    // the server.
    ASSERT_TRUE(await(*client, operation.nextAsync()).hasValue());
    try {
        (void)std::move(operation).forEachAsync([](std::span<ReferenceDescription const>) { return true; });
        FAIL() << "a paged operation started a stream";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.message(), "Browse traversal styles cannot be mixed");
    }
    // The failed call has still consumed the operation, so it cannot be resumed page by page
    // afterwards.
    EXPECT_TRUE(operation.isExhausted());
    ASSERT_TRUE(test::iterateUntil(*client, [&] { return proxy.releases() == 1; }));
}

TEST_F(BrowseTest, HandlesOutlivingTheirClientReportTheClientGone) {
    ClientBrowseOperation operation = facade::browseAsync(*client, componentsOf(test::kPaged), pagesOfTwo());
    BrowseCursor cursor = facade::browse(*client, componentsOf(test::kPaged), pagesOfTwo());
    // Neither handle has sent a request yet; both must notice the missing client by themselves
    // instead of using a dangling reference.
    client.reset();
    try {
        (void)operation.nextAsync();
        FAIL() << "a browse went out without a client";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADSHUTDOWN);
        EXPECT_EQ(exception.message(), "Browse cursor client no longer exists");
    }
    try {
        (void)cursor.begin();
        FAIL() << "a cursor began without a client";
    } catch (StatusCodeException const& exception) {
        EXPECT_EQ(exception.code(), UA_STATUSCODE_BADSHUTDOWN);
        EXPECT_EQ(exception.message(), "Browse cursor owner no longer exists");
    }
    // A handle without its client reports itself finished and released, as there is no session
    // left through which anything could be released.
    EXPECT_TRUE(operation.isExhausted());
    EXPECT_TRUE(operation.isReleased());
}

TEST_F(BrowseTest, AMovedClientKeepsServingItsBrowses) {
    BrowseCursor cursor = facade::browse(*client, componentsOf(test::kPaged), pagesOfTwo());
    // The cursor was created from the old Client object, so it has to follow the connection to the
    // new one and not the address it started with.
    auto moved = std::make_unique<Client>(std::move(*client));
    std::vector<std::string> names;
    for (ReferenceDescription const& reference : cursor) names.push_back(nameOf(reference));
    EXPECT_EQ(names, kAllChildren);
    // Hands the client back to the fixture, so that it outlives the cursor. Left in the local
    // variable it would be destroyed first, because locals go in reverse order of declaration.
    client = std::move(moved);
}

}  // namespace
}  // namespace xq
