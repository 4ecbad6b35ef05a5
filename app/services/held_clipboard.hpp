// xq::torvan::HeldClipboard: what a paste read from the clipboard, kept on the native side so
// that a large text or a large block of bytes never crosses to the page and back as one
// message. The page gets a token, the size and the first part to show; its paste names the
// token, and the conversion reads the content here. The value the paste decoded to is kept
// under the same token, so that a Copy of that value, unchanged, is encoded from it too.
//
//     std::string token = heldClipboard().hold(false, std::move(text));
//     if (auto held = heldClipboard().content(token)) decode(*held->text, held->binary);
//     heldClipboard().keepDecoded(token, std::move(valueJson));
//
// Only the latest kKeptEntries contents are kept (each may be tens of megabytes): an older
// token finds nothing, and its caller asks the page for the text instead. The store is the
// process's, shared by every window group: a paste's read and its conversion may go through
// different bridges. Threads: the GTK main thread only; what it hands out is immutable and
// may be read on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace xq::torvan {

class HeldClipboard {
public:
    struct Content {
        // Bytes of the binary clipboard; UTF-8 text of the text clipboard otherwise.
        bool binary = false;
        std::shared_ptr<std::string const> data;
    };

    static constexpr std::size_t kKeptEntries = 2;

    // Keeps the content and answers its new token.
    std::string hold(bool binary, std::string data);
    // Nothing for a token that is unknown or no longer kept.
    [[nodiscard]] std::shared_ptr<Content const> content(std::string const& token) const;
    // Keeps the value JSON a paste of the token's content decoded to; nothing for an unknown token.
    void keepDecoded(std::string const& token, std::shared_ptr<std::string const> valueJson);
    [[nodiscard]] std::shared_ptr<std::string const> decoded(std::string const& token) const;

private:
    struct Entry {
        std::string token;
        std::shared_ptr<Content const> content;
        std::shared_ptr<std::string const> decoded;
    };
    Entry const* find(std::string const& token) const;

    std::deque<Entry> entries_;
    std::uint64_t counter_ = 0;
};

HeldClipboard& heldClipboard();

}  // namespace xq::torvan
