#include "requests/operation_runtime.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include <xq/types/status_code.hpp>

#include "support/caught.hpp"

namespace xq::torvan {
namespace {

// Whether two weak pointers share one control block, also after their object died.
bool sameAnchor(std::weak_ptr<void> const& a, std::weak_ptr<void> const& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

// The result as the completion takes it: a deferred one is made now.
OperationResult madeResult(OperationResult&& result) {
    if (!result.deferred) return std::move(result);
    try {
        return result.deferred->make();
    } catch (...) {
        logCaught("OperationRuntime: making an operation's result");
        return OperationResult{UA_STATUSCODE_BADUNEXPECTEDERROR, nullptr};
    }
}

constexpr std::uint64_t kFree = 0;
// An id never issued: the slot's operation was answered.
constexpr std::uint64_t kAnswered = ~std::uint64_t{0};
constexpr std::size_t kFirstSlots = 64;
// A table larger than this shrinks again once it is mostly free; up to this size it stays, so
// that a page's bursts of a thousand reads do not grow and shrink it each time.
constexpr std::size_t kKeptSlots = 4096;

}  // namespace

OperationRuntime::Slot* OperationRuntime::find(std::uint64_t id) {
    if (slots.empty()) return nullptr;
    std::size_t const mask = slots.size() - 1;
    for (std::size_t at = id & mask;; at = (at + 1) & mask) {
        if (slots[at].id == id) return &slots[at];
        if (slots[at].id == kFree) return nullptr;
    }
}

void OperationRuntime::rehash(std::size_t size) {
    std::vector<Slot> old = std::exchange(slots, std::vector<Slot>(size));
    pending = 0;
    taken = 0;
    for (Slot& slot : old)
        if (slot.id != kFree && slot.id != kAnswered) insert(slot.id, std::move(slot.entry));
}

void OperationRuntime::insert(std::uint64_t id, Entry entry) {
    // Free slots stay at least half of the table, so that a lookup soon meets one.
    if (2 * (taken + 1) > slots.size()) {
        // Mostly answered slots: the same size, cleared of them; otherwise twice as large.
        std::size_t const size = 4 * (pending + 1) <= slots.size() ? slots.size() : 2 * slots.size();
        rehash(std::max(kFirstSlots, size));
    }
    std::size_t const mask = slots.size() - 1;
    std::size_t at = id & mask;
    // Ids are never issued twice: the first slot not in use takes it.
    while (slots[at].id != kFree && slots[at].id != kAnswered) at = (at + 1) & mask;
    if (slots[at].id == kFree) ++taken;
    slots[at].id = id;
    slots[at].entry = std::move(entry);
    ++pending;
}

void OperationRuntime::erase(Slot& slot) {
    // Marked, not freed: a lookup of an id placed after it must still pass it.
    slot.id = kAnswered;
    slot.entry = Entry{};
    --pending;
    // A burst of thousands of operations leaves no large table behind once they are answered.
    if (slots.size() > kKeptSlots && 8 * pending < slots.size()) rehash(slots.size() / 2);
}

OperationRuntime::OperationRuntime(PostFunction postFunction) : post(std::move(postFunction)) {
    if (!post) throw std::invalid_argument("Operation runtime needs a post function");
}

OperationRuntime::~OperationRuntime() { shutdown(); }

std::uint64_t OperationRuntime::add(Completion completion, Delivery delivery) {
    sequence.check("OperationRuntime::add");
    if (lifetime.retired()) return 0;
    if (!completion) throw std::invalid_argument("Operation completion must not be empty");
    auto const id = nextId++;
    insert(id, Entry{std::move(completion), std::make_shared<int>(0), CallbackToken{}, false, delivery});
    return id;
}

CallbackToken OperationRuntime::bind(std::uint64_t id, CallbackToken token) {
    sequence.check("OperationRuntime::bind");
    Slot* const found = find(id);
    if (found == nullptr) return {};
    auto& entry = found->entry;
    if (!entry.bound) {
        // Every step of a multi-step operation runs under these same three anchors.
        token.anchors[2] = entry.cancellation;
        token.count = 3;
        entry.token = std::move(token);
        entry.bound = true;
    }
    return entry.token;
}

void OperationRuntime::complete(std::uint64_t id, OperationResult result) {
    sequence.check("OperationRuntime::complete");
    Slot* const found = find(id);
    if (found == nullptr) return;
    auto completion = std::move(found->entry.completion);
    bool const immediate = found->entry.delivery == Delivery::Immediate;
    // Erasing releases the cancellation anchor: every other continuation still pending for
    // this operation now finds its token dead.
    erase(*found);

    if (immediate) {
        // Called from a continuation's C frames or a handler: nothing may escape it.
        try {
            completion(madeResult(std::move(result)));
        } catch (...) {
            logCaught("OperationRuntime: an operation's completion");
        }
        return;
    }

    post([runtime = lifetime.ref(), completion = std::move(completion), result = std::move(result)]() mutable {
        if (!runtime.alive()) return;
        // The task runs from the event loop's C frames: nothing may escape it.
        try {
            completion(madeResult(std::move(result)));
        } catch (...) {
            logCaught("OperationRuntime: an operation's completion");
        }
    });
}

void OperationRuntime::retireGeneration(std::weak_ptr<void> const& generation) {
    sequence.check("OperationRuntime::retireGeneration");
    // An empty pointer names no generation; it would match every token without one.
    if (sameAnchor(generation, std::weak_ptr<void>{})) return;
    std::vector<std::uint64_t> retired;
    for (Slot const& slot : slots) {
        Entry const& entry = slot.entry;
        if (slot.id != kFree && slot.id != kAnswered && entry.bound && entry.token.count >= 2 && sameAnchor(entry.token.anchors[1], generation))
            retired.push_back(slot.id);
    }
    // Answer in the order the operations were issued. A bound operation's request went out on
    // the connection that closed: the server may have carried it out, so the answer is not the
    // BadNotConnected of a request that was never sent.
    std::sort(retired.begin(), retired.end());
    for (auto const id : retired) complete(id, OperationResult{UA_STATUSCODE_BADCONNECTIONCLOSED, nullptr});
}

void OperationRuntime::completeBound(std::uint32_t status) {
    sequence.check("OperationRuntime::completeBound");
    std::vector<std::uint64_t> bound;
    for (Slot const& slot : slots) {
        if (slot.id != kFree && slot.id != kAnswered && slot.entry.bound) bound.push_back(slot.id);
    }
    std::sort(bound.begin(), bound.end());
    for (auto const id : bound) complete(id, OperationResult{status, nullptr});
}

void OperationRuntime::shutdown() {
    sequence.check("OperationRuntime::shutdown");
    lifetime.retire();
    // Taken out first: a completion let go here finds the runtime already empty.
    std::vector<Slot> dropped = std::move(slots);
    slots.clear();
    pending = 0;
    taken = 0;
}

}  // namespace xq::torvan
