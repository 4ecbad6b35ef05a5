// RecordMap: the node records of a crawl, indexed through what browsing learnt of every node
// (SeenMap), with the reference-list helpers that keep each record's references free of
// repeats. Used by the crawler alone, on the thread that delivers its answers.
//
//     SeenMap seen;
//     RecordMap nodes(seen);
//     std::uint32_t slot = nodes.emplace(id, [&] { return makeRecord(id); });
//     std::vector<ModelNode> list = nodes.takeInOrder(order);   // the records leave the map
#pragma once

#include <cstdint>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include <open62541/types.h>

#include "model-export/information_model.hpp"
#include "support/operation_error.hpp"

namespace xq::torvan::model_export::detail {

// What browsing learnt of every node it saw: its class, whether the crawl has an id for it
// at the server, and the slot of its record once it has one. The one entry per node serves
// as the index of the records too: a second map by identity cost some 70 bytes a node.
struct Seen {
    static constexpr std::uint32_t kNoRecord = UINT32_MAX;

    UA_NodeClass nodeClass = UA_NODECLASS_UNSPECIFIED;
    bool hasServerId = false;
    std::uint32_t slot = kNoRecord;
};
using SeenMap = std::unordered_map<ModelNodeId, Seen>;

// The node records of a crawl in the order they are made, indexed through the crawl's
// SeenMap. Erasing unlists a record and frees what it holds, but leaves its slot;
// `takeInOrder` then moves the listed records to the front of the same vector. The model's
// node list is that vector, so the records never exist twice (a map of records moved into a
// new vector would, for a moment, and the allocator keeps the freed map nodes).
class RecordMap {
public:
    explicit RecordMap(SeenMap& seen) : seen_(&seen) {}

    void reserve(std::size_t n) { records_.reserve(n); }
    [[nodiscard]] std::size_t size() const noexcept { return records_.size(); }
    [[nodiscard]] std::size_t count(ModelNodeId const& id) const { return findSlot(id) != nullptr ? 1 : 0; }
    [[nodiscard]] ModelNode* find(ModelNodeId const& id) {
        auto const* slot = findSlot(id);
        return slot == nullptr ? nullptr : &records_[*slot];
    }
    [[nodiscard]] ModelNode const* find(ModelNodeId const& id) const {
        auto const* slot = findSlot(id);
        return slot == nullptr ? nullptr : &records_[*slot];
    }
    [[nodiscard]] ModelNode& at(ModelNodeId const& id) { return records_[slotOf(id)]; }
    [[nodiscard]] ModelNode const& at(ModelNodeId const& id) const { return records_[slotOf(id)]; }
    [[nodiscard]] ModelNode& atSlot(std::uint32_t slot) { return records_[slot]; }
    [[nodiscard]] ModelNode const& atSlot(std::uint32_t slot) const { return records_[slot]; }
    [[nodiscard]] std::uint32_t slotOf(ModelNodeId const& id) const {
        auto const* slot = findSlot(id);
        if (slot == nullptr) throw std::out_of_range("node without record");
        return *slot;
    }
    [[nodiscard]] std::uint32_t const* findSlot(ModelNodeId const& id) const {
        auto const it = seen_->find(id);
        return it == seen_->end() || it->second.slot == Seen::kNoRecord ? nullptr : &it->second.slot;
    }
    // The slot of the record, made from `make()` when the identity has none.
    template <typename Make>
    std::uint32_t emplace(ModelNodeId const& id, Make&& make) {
        Seen& seen = (*seen_)[id];
        if (seen.slot == Seen::kNoRecord) {
            records_.push_back(make());
            seen.slot = static_cast<std::uint32_t>(records_.size() - 1);
        }
        return seen.slot;
    }
    void erase(ModelNodeId const& id) {
        auto const it = seen_->find(id);
        if (it == seen_->end() || it->second.slot == Seen::kNoRecord) return;
        records_[it->second.slot] = ModelNode();
        it->second.slot = Seen::kNoRecord;
    }
    // The listed records in `order`, which must follow the order they were made in. The
    // records are unlisted.
    std::vector<ModelNode> takeInOrder(std::vector<ModelNodeId> const& order) {
        std::size_t written = 0;
        for (auto const& id : order) {
            auto const it = seen_->find(id);
            if (it == seen_->end() || it->second.slot == Seen::kNoRecord || it->second.slot < written)
                throw OperationError(UA_STATUSCODE_BADUNEXPECTEDERROR, "node without record");
            if (it->second.slot != written) records_[written] = std::move(records_[it->second.slot]);
            it->second.slot = Seen::kNoRecord;
            ++written;
        }
        records_.resize(written);
        return std::move(records_);
    }

private:
    std::vector<ModelNode> records_;
    SeenMap* seen_;
};

// Drops the repeats of a list, keeping the first of each in its place.
void removeRepeats(std::vector<ModelReference>& references);

// Adds references to lists without repeats, keeping each list's order.
class ReferenceAdder {
public:
    void add(std::uint32_t slot, std::vector<ModelReference>& references, ModelReference const& r);

private:
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> sorted_;
};

}  // namespace xq::torvan::model_export::detail
