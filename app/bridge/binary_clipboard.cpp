#include "binary_clipboard.hpp"

#include <memory>
#include <utility>

#include "bridge/platform_host.hpp"
#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

std::string binaryClipboardReply(std::string const& id, bool success, std::string const& base64) {
    using namespace json::literals;
    json::Writer out;
    out.beginObject();
    out.key("id"_key);
    out.string(id);
    out.key("success"_key);
    out.boolean(success);
    out.key("base64"_key);
    out.string(base64);
    out.endObject();
    return out.take();
}

bool handleBinaryClipboardRequest(std::string const& json, PlatformHost& host,
                                  std::function<void(std::string reply)> reply) {
    json::Document const document(json);
    json::Value const root = document.root();
    std::string id;
    std::string action;
    if (!root.field("id").string(id) || id.size() > kMaximumClipboardRequestIdBytes ||
        !root.field("action").string(action)) {
        return false;
    }

    if (action == "read" || action == "readText") {
        auto const answer = std::make_shared<std::function<void(std::string)>>(std::move(reply));
        auto done = [answer, id](bool ok, std::string data) {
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
    if (action != "write" && action != "writeText") {
        reply(binaryClipboardReply(id, false, ""));
        return true;
    }

    bool const text = action == "writeText";
    std::string base64;
    std::string bytes;
    bool const usable = root.field("base64").string(base64) && base64.size() <= kMaximumClipboardBase64Characters &&
                        base64Decode(base64, bytes) &&
                        bytes.size() <= (text ? kMaximumClipboardTextWriteBytes : kMaximumClipboardBinaryWriteBytes);
    bool success = false;
    if (usable) {
        if (text) {
            host.setClipboardText(bytes);
            success = true;
        } else {
            success = host.setClipboardBinary(bytes);
        }
    }
    reply(binaryClipboardReply(id, success, ""));
    return true;
}

}  // namespace xq::torvan
