// OperationRuntime: a workbench session's registry of pending operations.
//
// Each operation is added with the function that answers it, optionally bound to the
// CallbackToken its continuations run under, and completed once. The answer is never given
// inside complete(): it is posted, and runs only while the runtime still exists. The one
// exception is a completion added as Immediate: it only passes the result on to another thread
// (a waiting MCP tool call) and touches nothing of the session, so it runs inside complete()
// and the caller waiting for it is answered a turn of the loop sooner.
//
//   OperationRuntime runtime(postToMainLoop);
//   auto id = runtime.add([](OperationResult r) { sendToPage(r); });
//   auto token = runtime.bind(id, CallbackToken{{serviceLifetime, generation}, 2});
//   ... later, in the continuation:
//   if (token.alive()) runtime.complete(id, {0, result});
//
// When the connection behind a generation is gone, its continuations will never answer:
// retireGeneration(generation) completes every operation bound under it with
// BadConnectionClosed (its request went out, and may have been carried out), so the page hears
// back at once and the registry does not grow with every reconnect.
//
// Thread rule: every member function runs on the event-loop thread (the GTK main thread),
// and `post` must queue its task to run later on that same thread. Work finished elsewhere
// comes back through `post` before it completes an operation. The runtime holds no lock;
// debug builds abort when a member function runs on another thread than the first one used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <xq/types/sequence_checker.hpp>

#include "requests/callback_token.hpp"
#include "requests/operation_result.hpp"
#include "support/weak_anchor.hpp"

namespace xq::torvan {

class OperationRuntime {
public:
    using PostFunction = std::function<void(std::function<void()>)>;
    using Completion = std::function<void(OperationResult)>;
    // When a completion runs: in a later turn of the loop (the rule), or inside complete()
    // itself, for a completion that only hands the result over and may run in any frame.
    enum class Delivery { Posted, Immediate };

    struct Entry {
        // Called once with the outcome; never empty.
        Completion completion;
        // Owned by the entry alone: erasing the entry kills every token bound to it.
        std::shared_ptr<int> cancellation;
        CallbackToken token;
        bool bound = false;
        Delivery delivery = Delivery::Posted;
    };

    // `post` must not be empty (std::invalid_argument otherwise).
    explicit OperationRuntime(PostFunction post);
    // Does what shutdown() does.
    ~OperationRuntime();

    OperationRuntime(OperationRuntime const&) = delete;
    OperationRuntime& operator=(OperationRuntime const&) = delete;

    // Registers a pending operation and returns its id (1, 2, ...; never reused, never 0).
    // Returns 0 and registers nothing once the runtime is shut down. An empty completion is
    // refused with std::invalid_argument.
    std::uint64_t add(Completion completion, Delivery delivery = Delivery::Posted);

    // The token the operation's continuations run under. The first bind stores `token` with
    // the operation's cancellation anchor in place 2; later binds ignore their argument and
    // return the stored token. An unknown or finished id gives an empty token, never alive.
    CallbackToken bind(std::uint64_t id, CallbackToken token);

    // Answers the operation: posts its completion with `result` (an Immediate one runs here).
    // An unknown, finished or discarded id is ignored, so a second complete for one id does
    // nothing.
    void complete(std::uint64_t id, OperationResult result);

    // Completes, with BadConnectionClosed and no result, every pending operation bound under the
    // connection generation `generation` (place 1 of its token), whether that anchor still
    // lives or has already been released. Call it when a generation is retired.
    void retireGeneration(std::weak_ptr<void> const& generation);

    // Completes, with `status` and no result, every pending operation that a service has
    // bound to the connection, whatever its generation. Unbound operations (answered by the
    // session itself or by discovery, which never wait for the connection) are left alone.
    void completeBound(std::uint32_t status);

    // Drops every pending operation without answering it, and every completion already
    // posted but not yet run; add() refuses from now on. There is no restart.
    void shutdown();

private:
    // An entry and its id; a slot never used holds id 0, an answered one an id never issued.
    struct Slot {
        std::uint64_t id = 0;
        Entry entry;
    };

    // The slot of `id`, or null.
    Slot* find(std::uint64_t id);
    void erase(Slot& slot);
    void insert(std::uint64_t id, Entry entry);
    // The pending entries alone in a table of `size` slots (a power of two, more than twice
    // pending).
    void rehash(std::size_t size);

    PostFunction post;
    WeakAnchor lifetime;
    std::uint64_t nextId = 1;
    // The pending entries, each in slot id % size (a power of two) or the next one not in use
    // after it. Ids are issued in order and most operations finish soon: the entries pending
    // at one time sit side by side, and no entry is a node of its own to allocate and fetch.
    std::vector<Slot> slots;
    std::size_t pending = 0;
    // Slots pending or answered since the last rehash.
    std::size_t taken = 0;
    xq::SequenceChecker sequence;
};

}  // namespace xq::torvan
