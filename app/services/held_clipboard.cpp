/*
 * Keeps clipboard contents in a short queue under tokens made of a random per-run prefix and a
 * counter; a lookup scans the queue, and trimming it from the front is what turns an old token
 * into an unknown one.
 */
#include "services/held_clipboard.hpp"

#include <random>
#include <utility>

namespace xq::torvan {

namespace {

// A token of one run names nothing in the next; the page only ever hands back what it got.
std::string runPrefix() {
    std::random_device device;
    return "held-" + std::to_string(device()) + "-";
}

}  // namespace

std::string HeldClipboard::hold(bool binary, std::string data) {
    // Drawn on the first call and reused, so tokens of one run differ in the counter alone: the
    // first ends in 1, the second in 2.
    static std::string const prefix = runPrefix();
    auto content = std::make_shared<Content>();
    content->binary = binary;
    content->data = std::make_shared<std::string const>(std::move(data));
    std::string token = prefix + std::to_string(++counter_);
    entries_.push_back(Entry{token, std::move(content), nullptr});
    while (entries_.size() > kKeptEntries) entries_.pop_front();
    return token;
}

HeldClipboard::Entry const* HeldClipboard::find(std::string const& token) const {
    for (Entry const& entry : entries_) {
        if (entry.token == token) return &entry;
    }
    return nullptr;
}

std::shared_ptr<HeldClipboard::Content const> HeldClipboard::content(std::string const& token) const {
    Entry const* const entry = find(token);
    // The caller gets shared ownership, so content it holds survives the entry being dropped by a
    // later hold().
    return entry ? entry->content : nullptr;
}

void HeldClipboard::keepDecoded(std::string const& token, std::shared_ptr<std::string const> valueJson) {
    for (Entry& entry : entries_) {
        if (entry.token == token) entry.decoded = std::move(valueJson);
    }
}

std::shared_ptr<std::string const> HeldClipboard::decoded(std::string const& token) const {
    Entry const* const entry = find(token);
    return entry ? entry->decoded : nullptr;
}

HeldClipboard& heldClipboard() {
    static HeldClipboard store;
    return store;
}

}  // namespace xq::torvan
