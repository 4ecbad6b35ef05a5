// The page's binary clipboard requests ("binary-clipboard:" + JSON on "xqWindow"):
// {"id": up to 128 bytes, "action": "read" | "write" | "writeText" | "readText", "base64": the data}.
// "readText" answers the clipboard's text as Base64 of its UTF-8: WebKit lets a page read only
// text that one of its own pages put there, so the paste dialog asks the native side.
//
//     handleBinaryClipboardRequest(json, host, [weakSender](std::string reply) {
//         if (auto sender = weakSender.lock()) deliverJson(*sender, "window.__xqBinaryClipboardReceive", reply);
//     });
//
// A request with a usable id and action is always answered, exactly once, with
// {"id":..,"success":..,"base64":..}; one without gets no answer, since there is nothing to
// answer to. A read may answer after the call has returned (the host's clipboard is
// asynchronous); the caller's reply function must cope with the sender being gone by then.
// Threads: the UI thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace xq::torvan {

class PlatformHost;

inline constexpr std::size_t kMaximumClipboardRequestIdBytes = 128;
inline constexpr std::size_t kMaximumClipboardBase64Characters = 8'388'608;
inline constexpr std::size_t kMaximumClipboardBinaryWriteBytes = 4'194'304;
inline constexpr std::size_t kMaximumClipboardTextWriteBytes = 6'291'456;

std::string binaryClipboardReply(std::string const& id, bool success, std::string const& base64);

// Returns false, without answering, when the JSON is not valid, "id" is not a string of at
// most 128 bytes or "action" is not a string.
bool handleBinaryClipboardRequest(std::string const& json, PlatformHost& host,
                                  std::function<void(std::string reply)> reply);

}  // namespace xq::torvan
