/*
 * Parses a page's clipboard request, picks a branch by its action and reports through a reply that
 * echoes the request's id. Reads give the host a completion that may run after the call has
 * returned, so it owns or shares what it needs; writes decode and answer before returning. A large
 * paste goes into heldClipboard(), where its token finds it again, and the page gets a first part
 * to show. A copied value goes from the copier straight to the host, and the page learns the
 * outcome alone.
 */
#include "binary_clipboard.hpp"

#include <memory>
#include <utility>

#include "bridge/platform_host.hpp"
#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
#include "services/held_clipboard.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

std::string binaryClipboardReply(std::string const& id, bool success, std::string const& base64,
                                 std::uint32_t status) {
    using namespace json::literals;
    json::Writer out;
    out.beginObject();
    out.key("id"_key);
    out.string(id);
    out.key("success"_key);
    out.boolean(success);
    out.key("base64"_key);
    out.string(base64);
    // A zero status leaves the key out, so plain reads, writes and successful copies answer with
    // three members.
    if (status != 0) {
        out.key("status"_key);
        out.number(status);
    }
    out.endObject();
    return out.take();
}

namespace {

// UTF-16 code units of UTF-8 text, as the page counts a string's length.
std::size_t utf16Length(std::string const& text) {
    std::size_t units = 0;
    for (unsigned char const c : text) {
        // Each byte that is not a continuation byte starts a character and counts once; the lead
        // of a four-byte sequence counts again for its surrogate pair. "a€😀" is 1 + 3 + 4 bytes
        // and gives 1 + 1 + 2 = 4 units.
        if ((c & 0xC0u) != 0x80u) ++units;
        if (c >= 0xF0u) ++units;
    }
    return units;
}

// The bytes of the first `units` UTF-16 code units of UTF-8 text, never splitting a character.
std::size_t utf8PrefixBytes(std::string const& text, std::size_t units) {
    std::size_t bytes = 0;
    std::size_t counted = 0;
    while (bytes < text.size()) {
        auto const c = static_cast<unsigned char>(text[bytes]);
        std::size_t const length = c >= 0xF0u ? 4 : c >= 0xE0u ? 3 : c >= 0xC0u ? 2 : 1;
        std::size_t const width = length == 4 ? 2 : 1;
        // Stops before a character that would pass the limit or whose bytes run past the end. For
        // "a😀" and 2 units, the "a" makes 1, the emoji would make 3, so the prefix is 1 byte.
        if (counted + width > units || bytes + length > text.size()) break;
        counted += width;
        bytes += length;
    }
    return bytes;
}

// A paste's read: a content the page's field shows whole is answered whole, as a plain read;
// a larger one is kept here and answered with its token, its size and the first part to show.
std::string heldReadReply(std::string const& id, bool binary, std::string data) {
    // Sizes equal to the limit still count as whole. 49,152 bytes are 65,536 Base64 characters,
    // and the 12,288 bytes of a first part, a multiple of 3, encode to 16,384 without padding.
    bool const large = binary ? data.size() > kHeldClipboardWholeBytes : utf16Length(data) > kHeldClipboardWholeCharacters;
    if (!large) return binaryClipboardReply(id, true, base64Encode(data));
    // The size, the character count and the first part have to be taken before hold(), which is
    // given the data by move.
    std::size_t const size = data.size();
    std::size_t const characters = binary ? 0 : utf16Length(data);
    std::string const first = binary ? data.substr(0, kHeldClipboardFirstBytes)
                                     : data.substr(0, utf8PrefixBytes(data, kHeldClipboardFirstCharacters));
    std::string const token = heldClipboard().hold(binary, std::move(data));

    using namespace json::literals;
    json::Writer out;
    out.beginObject();
    out.key("id"_key);
    out.string(id);
    out.key("success"_key);
    out.boolean(true);
    out.key("base64"_key);
    out.string(base64Encode(first));
    out.key("token"_key);
    out.string(token);
    out.key("size"_key);
    out.number(static_cast<double>(size));
    if (!binary) {
        out.key("characters"_key);
        out.number(static_cast<double>(characters));
    }
    out.endObject();
    return out.take();
}

// Checks a "copyValue" request, has the copier read and encode the value, and puts the result on
// the clipboard in the completion. Each path that fails before the copier runs answers at once
// with a status.
void copyValue(json::Value const& root, std::string const& id, PlatformHost& host,
               std::function<void(std::string reply)> reply, ValueCopier const& copier) {
    ValueService::CopyValueRequest request;
    // Stands when the request names no "attributeId"; one that is present but not a number makes
    // the request unusable.
    double attribute = 13;
    // A node's value is read anew; the standalone editor's value, of no node, comes along.
    bool const held = root.field("valueToken").valid();
    bool const standalone = held || root.field("valueJson").valid();
    // The first source present decides: a token, then JSON, then a node. An empty or non-string
    // token is refused, without falling back to the other two.
    bool const source = held         ? root.field("valueToken").string(request.valueToken) && !request.valueToken.empty()
                        : standalone ? root.field("valueJson").string(request.valueJson) && !request.valueJson.empty()
                                     : root.field("nodeId").string(request.nodeId);
    // The range test on the attribute comes before the cast, which is then within what the integer
    // can hold; comparing with the cast value refuses fractions, so 13.5 fails against 13.
    bool const usable = source && root.field("dataTypeId").string(request.dataTypeId) &&
                        root.field("format").string(request.format) && root.field("encoding").string(request.encoding) &&
                        (!root.field("attributeId").valid() || root.field("attributeId").number(attribute)) &&
                        (!root.field("indexRange").valid() || root.field("indexRange").string(request.indexRange)) &&
                        request.indexRange.size() <= kMaximumCopyIndexRangeBytes &&
                        attribute >= 1 && attribute <= 27 && attribute == static_cast<std::uint32_t>(attribute) &&
                        (request.encoding == "json" || request.encoding == "xml" || request.encoding == "binary" ||
                         request.encoding == "base64");
    // Tested before the copier, so a malformed request is reported as such even when nothing is
    // connected.
    if (!usable) return reply(binaryClipboardReply(id, false, "", UA_STATUSCODE_BADINVALIDARGUMENT));
    if (!copier) return reply(binaryClipboardReply(id, false, "", UA_STATUSCODE_BADNOTCONNECTED));
    request.attributeId = static_cast<std::uint32_t>(attribute);
    // Both flags are read before the encoding is rewritten below. The copier sees "binary" for a
    // "base64" request, and the flags alone tell the completion whether to put raw bytes or their
    // Base64 text.
    bool const base64 = request.encoding == "base64";
    bool const binary = request.encoding == "binary";
    if (base64) request.encoding = "binary";
    // The completion may run later: it copies the id and owns the reply, but refers to the host,
    // which must outlive it. The request is a local, so a copier that works on after returning
    // needs its own copy.
    copier(request, [id, &host, reply = std::move(reply), base64, binary](std::uint32_t status, std::string bytes) {
        bool success = status == 0;
        if (success) {
            if (binary) {
                success = host.setClipboardBinary(bytes);
                // Without this the answer would report a failure with no "status", since the
                // copier's own status was 0.
                if (!success) status = UA_STATUSCODE_BADINTERNALERROR;
            } else {
                host.setClipboardText(base64 ? base64Encode(bytes) : bytes);
            }
        }
        reply(binaryClipboardReply(id, success, "", status));
    });
}

}  // namespace

// Returning true means the reply has been taken over, not that it has run or that the action
// succeeded.
bool handleBinaryClipboardRequest(std::string const& json, PlatformHost& host,
                                  std::function<void(std::string reply)> reply, ValueCopier const& copier) {
    json::Document const document(json);
    json::Value const root = document.root();
    std::string id;
    std::string action;
    if (!root.field("id").string(id) || id.size() > kMaximumClipboardRequestIdBytes ||
        !root.field("action").string(action)) {
        return false;
    }

    if (action == "holdRead" || action == "holdReadText") {
        bool const binary = action == "holdRead";
        // Copies of the completion share this one reply function instead of copying it and what it
        // captured.
        auto const answer = std::make_shared<std::function<void(std::string)>>(std::move(reply));
        auto done = [answer, id, binary](bool ok, std::string data) {
            try {
                (*answer)(ok ? heldReadReply(id, binary, std::move(data)) : binaryClipboardReply(id, false, std::string()));
            } catch (...) {
                logCaught("Binary clipboard: answering a paste's read");
            }
        };
        if (binary)
            host.getClipboardBinary(std::move(done));
        else
            host.getClipboardText(std::move(done));
        return true;
    }
    if (action == "read" || action == "readText") {
        auto const answer = std::make_shared<std::function<void(std::string)>>(std::move(reply));
        // A whole text goes to the page, which takes no more than its clipboard limit; the
        // host reads texts as large as a paste keeps here.
        std::size_t const limit =
            action == "read" ? PlatformHost::kMaximumClipboardBinaryBytes : PlatformHost::kMaximumClipboardTextBytes;
        auto done = [answer, id, limit](bool ok, std::string data) {
            // Content over the limit is answered as a failure with empty data; it is not cut to
            // fit.
            ok = ok && data.size() <= limit;
            // The host may call this from its own clipboard callback, a C frame.
            try {
                (*answer)(binaryClipboardReply(id, ok, ok ? base64Encode(data) : std::string()));
            } catch (...) {
                logCaught("Binary clipboard: answering a read");
            }
        };
        if (action == "read")
            host.getClipboardBinary(std::move(done));
        else
            host.getClipboardText(std::move(done));
        return true;
    }
    if (action == "copyValue") {
        copyValue(root, id, host, std::move(reply), copier);
        return true;
    }
    // An unknown action still gets a failure answer, as the page may be waiting on that id.
    if (action != "write" && action != "writeText") {
        reply(binaryClipboardReply(id, false, ""));
        return true;
    }

    bool const text = action == "writeText";
    std::string base64;
    std::string bytes;
    // The length is checked before decoding, so an oversized text is not decoded at all. 8,388,608
    // Base64 characters give at most 6,291,456 bytes, which is the text limit; the lower binary
    // limit needs the check after decoding.
    bool const usable = root.field("base64").string(base64) && base64.size() <= kMaximumClipboardBase64Characters &&
                        base64Decode(base64, bytes) &&
                        bytes.size() <= (text ? kMaximumClipboardTextWriteBytes : kMaximumClipboardBinaryWriteBytes);
    bool success = false;
    if (usable) {
        if (text) {
            host.setClipboardText(bytes);
            // setClipboardText gives no result used here, so success means that the text was
            // handed to the host.
            success = true;
        } else {
            success = host.setClipboardBinary(bytes);
        }
    }
    reply(binaryClipboardReply(id, success, ""));
    return true;
}

}  // namespace xq::torvan
