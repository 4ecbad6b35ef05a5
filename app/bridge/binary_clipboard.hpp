// The page's binary clipboard requests ("binary-clipboard:" + JSON on "xqWindow"):
// {"id": up to 128 bytes, "action": "read" | "write" | "writeText" | "readText", "base64": the data}.
// "readText" answers the clipboard's text as Base64 of its UTF-8: WebKit lets a page read only
// text that one of its own pages put there, so the paste dialog asks the native side.
//
//     handleBinaryClipboardRequest(json, host, [weakSender](std::string reply) {
//         if (auto sender = weakSender.lock()) deliverJson(*sender, "window.__xqBinaryClipboardReceive", reply);
//     });
//
// "copyValue" puts the whole value of a node's attribute on the clipboard, read and encoded
// on the native side so that the value never travels through the page:
// {"id","action":"copyValue","nodeId","attributeId","dataTypeId","format","encoding"[,"indexRange"]}
// (the part a monitored item reads, at most 256 bytes; the whole value without it) with the
// format and encoding of the page's Copy ("raw" | "variant" | "dataValue"; "json" | "xml" |
// "binary" | "base64"). "binary" puts the encoded bytes as binary data, "base64" their Base64,
// "json" and "xml" their text. Its answer also carries "status", the failure's status code (0 on success).
// With "valueJson" instead of "nodeId" (the standalone Value Editor's value, of no node) that
// value is encoded as the editor's Copy gives it, to the same bound; with "valueToken" the value
// a paste of held content decoded to, kept here (BadNotFound once it is no longer kept).
//
// "holdRead" (binary) and "holdReadText" (text) are a paste's reads. A content the paste field
// shows whole (up to kHeldClipboardWholeBytes bytes, or kHeldClipboardWholeCharacters UTF-16
// units of text) is answered as "read" and "readText" answer it. A larger one is kept in
// heldClipboard() and answered with "token", "size" (its bytes), for text "characters" (its
// UTF-16 units), and as "base64" its first kHeldClipboardFirstBytes bytes or
// kHeldClipboardFirstCharacters characters: the paste's conversion names the token.
//
// A request with a usable id and action is always answered, exactly once, with
// {"id":..,"success":..,"base64":..}; one without gets no answer, since there is nothing to
// answer to. A read may answer after the call has returned (the host's clipboard is
// asynchronous); the caller's reply function must cope with the sender being gone by then.
// Threads: the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "services/value_service.hpp"

namespace xq::torvan {

class PlatformHost;

// Reads and encodes a value for "copyValue"; calls the completion exactly once, maybe later.
using ValueCopier = std::function<void(ValueService::CopyValueRequest const& request,
                                       std::function<void(std::uint32_t status, std::string bytes)> done)>;

inline constexpr std::size_t kMaximumClipboardRequestIdBytes = 128;
inline constexpr std::size_t kMaximumCopyIndexRangeBytes = 256;
inline constexpr std::size_t kMaximumClipboardBase64Characters = 8'388'608;
inline constexpr std::size_t kMaximumClipboardBinaryWriteBytes = 4'194'304;
inline constexpr std::size_t kMaximumClipboardTextWriteBytes = 6'291'456;
inline constexpr std::size_t kHeldClipboardWholeBytes = 49'152;
inline constexpr std::size_t kHeldClipboardWholeCharacters = 65'536;
inline constexpr std::size_t kHeldClipboardFirstBytes = 12'288;
inline constexpr std::size_t kHeldClipboardFirstCharacters = 16'384;

std::string binaryClipboardReply(std::string const& id, bool success, std::string const& base64,
                                 std::uint32_t status = 0);

// Returns false, without answering, when the JSON is not valid, "id" is not a string of at
// most 128 bytes or "action" is not a string. Without a copier "copyValue" fails with
// BadNotConnected.
bool handleBinaryClipboardRequest(std::string const& json, PlatformHost& host,
                                  std::function<void(std::string reply)> reply, ValueCopier const& copier = {});

}  // namespace xq::torvan
