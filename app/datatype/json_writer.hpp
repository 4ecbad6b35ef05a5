// xq::torvan::json::Writer: a compact JSON text written value by value, byte for byte what
// nlohmann's dump() (no indent, no ASCII escaping, invalid UTF-8 replaced) writes for the
// same document. Results with thousands of members are written this way instead of being
// built as a JSON tree and dumped.
//
//     using namespace json::literals;
//     json::Writer out;
//     out.beginObject();
//     out.key("nodeId"_key);                // a name fixed when compiled: written as it is
//     out.string("ns=1;i=5");
//     out.key(name);                        // any other name: escaped as needed
//     out.number(2u);
//     out.endObject();
//     std::string text = out.take();        // {"nodeId":"ns=1;i=5","nodeClass":2}
//
// Commas are placed by the writer; the caller writes a key before each member value and
// closes what it opens (nothing checks the nesting). Strings are escaped as nlohmann escapes
// them: '"', '\\', the short forms \b \t \n \f \r, \u00XX (lower-case hex) for the other
// control bytes; every other byte of valid UTF-8 passes through, and an ill-formed sequence
// becomes U+FFFD exactly as nlohmann's replacing error handler does it. Doubles are written by
// nlohmann's own conversion ("0.1", "1e+300", "-0.0"); NaN and infinities as null, as nlohmann
// does. raw() splices a text that already is compact JSON in that form.
//
// The text grows in a buffer of the writer's own; take() hands it over. Plain value type, not
// thread-safe.
//
// json::dump is the application's one way to turn a JSON tree into text: the writer's bytes,
// so a tree dumps to what it would write member by member, and text that is not valid UTF-8
// never makes it throw. (The MCP library, which stands alone, has mcp::dump with the same bytes.)
//
//     std::string text = json::dump(nlohmann::ordered_json{{"error", message}});
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json_fwd.hpp>

namespace xq::torvan::json {

// A member name fixed when compiled, checked then to need no escape (printable ASCII without
// '"' and '\\'), so that writing it is a copy. Made by the _key literal.
class Key {
public:
    consteval explicit Key(std::string_view name) : name_(name) {
        for (char const c : name)
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') throw "a key literal must be plain printable ASCII";
    }
    constexpr std::string_view name() const { return name_; }

private:
    std::string_view name_;
};

namespace literals {
consteval Key operator""_key(char const* text, std::size_t size) { return Key(std::string_view(text, size)); }
}  // namespace literals

class Writer {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name of the next member of the open object; exactly one value follows.
    void key(std::string_view name);
    // Inline, so that a literal's bytes are stored as constants where it is written.
    [[gnu::always_inline]] void key(Key name) {
        std::string_view const text = name.name();
        char* d = room(text.size() + 4);
        if (needComma_) *d++ = ',';
        *d++ = '"';
        std::memcpy(d, text.data(), text.size());
        d += text.size();
        *d++ = '"';
        *d++ = ':';
        commit(d);
        needComma_ = false;
    }

    void string(std::string_view text);
    void boolean(bool value) {
        separate();
        char* d = room(5);
        std::memcpy(d, value ? "true" : "false", 5);
        commit(d + (value ? 4 : 5));
        needComma_ = true;
    }
    void null();
    template <std::integral Integer>
    requires(!std::same_as<Integer, bool>) void number(Integer value) {
        if constexpr (std::is_signed_v<Integer>)
            signedNumber(value);
        else
            unsignedNumber(value);
    }
    void number(double value);
    // A value that already is compact JSON text; written unchanged.
    void raw(std::string_view json);
    // A whole tree, member by member in its own order.
    void value(nlohmann::ordered_json const& tree);
    void value(nlohmann::json const& tree);

    // Makes room for `bytes` more bytes of text at once.
    void reserve(std::size_t bytes) { ensureCapacity(bytes); }
    // The bytes written so far.
    std::size_t size() const { return size_; }
    // The text written; the writer starts over, empty.
    std::string take();

private:
    // A place for `bytes` more bytes at the end of the text; commit(end) then keeps what was
    // written there.
    char* room(std::size_t bytes) {
        if (size_ + bytes > buffer_.size()) grow(bytes);
        return buffer_.data() + size_;
    }
    void commit(char const* end) { size_ = static_cast<std::size_t>(end - buffer_.data()); }
    void grow(std::size_t bytes);
    // Capacity for `bytes` more bytes, nothing zero-filled.
    void ensureCapacity(std::size_t bytes);
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void separate() {
        if (needComma_) put(',');
    }
    void open(char bracket) {
        separate();
        put(bracket);
        needComma_ = false;
    }
    void close(char bracket) {
        put(bracket);
        needComma_ = true;
    }
    void quoted(std::string_view text, char trail);
    void signedNumber(std::int64_t value);
    void unsignedNumber(std::uint64_t value);

    // Sized ahead of the text by the last room asked for; the first size_ bytes are written.
    std::string buffer_;
    std::size_t size_ = 0;
    bool needComma_ = false;
};

// The compact text of a tree: what its dump() with the replacing error handler gives.
std::string dump(nlohmann::ordered_json const& tree);
std::string dump(nlohmann::json const& tree);

}  // namespace xq::torvan::json
