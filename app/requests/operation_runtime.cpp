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

}  // namespace

OperationRuntime::OperationRuntime(PostFunction postFunction) : post(std::move(postFunction)) {
    if (!post) throw std::invalid_argument("Operation runtime needs a post function");
}

OperationRuntime::~OperationRuntime() { shutdown(); }

std::uint64_t OperationRuntime::add(Completion completion, Delivery delivery) {
    sequence.check("OperationRuntime::add");
    if (lifetime.retired()) return 0;
    if (!completion) throw std::invalid_argument("Operation completion must not be empty");
    auto const id = nextId++;
    entries.emplace(id, Entry{std::move(completion), std::make_shared<int>(0), CallbackToken{}, false, delivery});
    return id;
}

CallbackToken OperationRuntime::bind(std::uint64_t id, CallbackToken token) {
    sequence.check("OperationRuntime::bind");
    auto const found = entries.find(id);
    if (found == entries.end()) return {};
    auto& entry = found->second;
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
    auto const found = entries.find(id);
    if (found == entries.end()) return;
    auto completion = std::move(found->second.completion);
    bool const immediate = found->second.delivery == Delivery::Immediate;
    // Erasing releases the cancellation anchor: every other continuation still pending for
    // this operation now finds its token dead.
    entries.erase(found);

    if (immediate) {
        // Called from a continuation's C frames or a handler: nothing may escape it.
        try {
            completion(std::move(result));
        } catch (...) {
            logCaught("OperationRuntime: an operation's completion");
        }
        return;
    }

    post([runtime = lifetime.ref(), completion = std::move(completion), result = std::move(result)]() mutable {
        if (!runtime.alive()) return;
        // The task runs from the event loop's C frames: nothing may escape it.
        try {
            completion(std::move(result));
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
    for (auto const& [id, entry] : entries) {
        if (entry.bound && entry.token.count >= 2 && sameAnchor(entry.token.anchors[1], generation))
            retired.push_back(id);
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
    for (auto const& [id, entry] : entries) {
        if (entry.bound) bound.push_back(id);
    }
    std::sort(bound.begin(), bound.end());
    for (auto const id : bound) complete(id, OperationResult{status, nullptr});
}

void OperationRuntime::shutdown() {
    sequence.check("OperationRuntime::shutdown");
    lifetime.retire();
    entries.clear();
}

}  // namespace xq::torvan
