#include "binary_clipboard.hpp"

#include <memory>
#include <utility>

#include "bridge/platform_host.hpp"
#include "datatype/base64.hpp"
#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"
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
    if (status != 0) {
        out.key("status"_key);
        out.number(status);
    }
    out.endObject();
    return out.take();
}

namespace {

void copyValue(json::Value const& root, std::string const& id, PlatformHost& host,
               std::function<void(std::string reply)> reply, ValueCopier const& copier) {
    ValueService::CopyValueRequest request;
    double attribute = 13;
    // A node's value is read anew; the standalone editor's value, of no node, comes along.
    bool const standalone = root.field("valueJson").valid();
    bool const source = standalone ? root.field("valueJson").string(request.valueJson) && !request.valueJson.empty()
                                   : root.field("nodeId").string(request.nodeId);
    bool const usable = source && root.field("dataTypeId").string(request.dataTypeId) &&
                        root.field("format").string(request.format) && root.field("encoding").string(request.encoding) &&
                        (!root.field("attributeId").valid() || root.field("attributeId").number(attribute)) &&
                        (!root.field("indexRange").valid() || root.field("indexRange").string(request.indexRange)) &&
                        request.indexRange.size() <= kMaximumCopyIndexRangeBytes &&
                        attribute >= 1 && attribute <= 27 && attribute == static_cast<std::uint32_t>(attribute) &&
                        (request.encoding == "json" || request.encoding == "xml" || request.encoding == "binary" ||
                         request.encoding == "base64");
    if (!usable) return reply(binaryClipboardReply(id, false, "", UA_STATUSCODE_BADINVALIDARGUMENT));
    if (!copier) return reply(binaryClipboardReply(id, false, "", UA_STATUSCODE_BADNOTCONNECTED));
    request.attributeId = static_cast<std::uint32_t>(attribute);
    bool const base64 = request.encoding == "base64";
    bool const binary = request.encoding == "binary";
    if (base64) request.encoding = "binary";
    copier(request, [id, &host, reply = std::move(reply), base64, binary](std::uint32_t status, std::string bytes) {
        bool success = status == 0;
        if (success) {
            if (binary) {
                success = host.setClipboardBinary(bytes);
                if (!success) status = UA_STATUSCODE_BADINTERNALERROR;
            } else {
                host.setClipboardText(base64 ? base64Encode(bytes) : bytes);
            }
        }
        reply(binaryClipboardReply(id, success, "", status));
    });
}

}  // namespace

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
    if (action == "copyValue") {
        copyValue(root, id, host, std::move(reply), copier);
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
