#include "bridge_envelopes.hpp"

#include <algorithm>
#include <string_view>

#include "datatype/json_document.hpp"
#include "datatype/json_writer.hpp"

namespace xq::torvan {

namespace {

using namespace json::literals;

// What notificationEnvelope writes before the first item.
constexpr std::string_view kNotificationHead = "{\"kind\":\"notification\",\"payload\":[";

// Opens {"kind":<kind>,"payload":{"handle":<handle>, which the caller goes on with and closes
// with two endObject().
void beginAnswer(json::Writer& out, std::string_view kind, std::uint64_t handle) {
    out.beginObject();
    out.key("kind"_key);
    out.string(kind);
    out.key("payload"_key);
    out.beginObject();
    out.key("handle"_key);
    out.number(handle);
}

}  // namespace

std::string commandResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string const& statusName,
                                  bool retrying, std::string const& message) {
    json::Writer out;
    beginAnswer(out, "commandResult", handle);
    out.key("statusCode"_key);
    out.number(status);
    if (!statusName.empty()) {
        out.key("statusCodeName"_key);
        out.string(statusName);
    }
    if (retrying) {
        out.key("retrying"_key);
        out.boolean(true);
    }
    if (!message.empty()) {
        out.key("message"_key);
        out.string(message);
    }
    out.endObject();
    out.endObject();
    return out.take();
}

std::string operationResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string resultJson) {
    json::Writer head;
    beginAnswer(head, "result", handle);
    head.key("serviceResult"_key);
    head.number(status);
    if (resultJson.empty()) {
        head.endObject();
        head.endObject();
        return head.take();
    }
    head.key("result"_key);
    // Written around the text in its own buffer: a 16 MiB value's answer is not copied into a
    // new one (the writer of a typed result leaves room for this).
    std::string const written = head.take();
    resultJson.reserve(resultJson.size() + written.size() + 2);
    resultJson.insert(0, written);
    resultJson += "}}";
    return resultJson;
}

namespace {

// Part starts mark objects of one array: the first follows its '[', each later one a comma,
// and they grow. (A check of the writer's marks, not a parse: they come from our own writer.)
bool partStartsFit(std::string const& text, std::vector<std::size_t> const& starts) {
    if (starts.size() < 2 || starts.front() == 0 || starts.front() >= text.size() || text[starts.front() - 1] != '[' ||
        text[starts.front()] != '{')
        return false;
    for (std::size_t i = 1; i < starts.size(); ++i) {
        if (starts[i] <= starts[i - 1] + 1 || starts[i] >= text.size() || text[starts[i] - 1] != ',' ||
            text[starts[i]] != '{')
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> operationResultEnvelopes(std::uint64_t handle, std::uint32_t status,
                                                  std::string const& resultJson,
                                                  std::vector<std::size_t> const& partStarts,
                                                  std::string_view partArray) {
    if (!partStartsFit(resultJson, partStarts)) return {operationResultEnvelope(handle, status, resultJson)};
    std::vector<std::string> messages;
    messages.reserve(partStarts.size());
    std::string_view const text = resultJson;
    for (std::size_t i = 0; i + 1 < partStarts.size(); ++i) {
        // Up to the comma before the next part.
        std::string_view const part = text.substr(partStarts[i], partStarts[i + 1] - 1 - partStarts[i]);
        json::Writer out;
        out.reserve(part.size() + 80);
        beginAnswer(out, "resultPart", handle);
        out.key(partArray);
        out.beginArray();
        out.raw(part);
        out.endArray();
        out.endObject();
        out.endObject();
        messages.push_back(out.take());
    }
    std::string last;
    last.reserve(partStarts.front() + (text.size() - partStarts.back()));
    last.append(text.substr(0, partStarts.front()));
    last.append(text.substr(partStarts.back()));
    messages.push_back(operationResultEnvelope(handle, status, last));
    return messages;
}

std::vector<std::string_view> messageParts(std::string_view text, std::size_t partBytes) {
    // A cut inside a sequence would leave each side ill-formed, which the writer of the
    // page's string literal replaces: a part ends before a continuation byte, at most three.
    partBytes = std::max<std::size_t>(partBytes, 4);
    std::vector<std::string_view> parts;
    parts.reserve(text.size() / partBytes + 1);
    while (text.size() > partBytes) {
        std::size_t cut = partBytes;
        while (cut > partBytes - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
        parts.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    parts.push_back(text);
    return parts;
}

std::string notificationEnvelope(std::vector<std::string> const& items) {
    std::size_t size = 40 + items.size();
    for (std::string const& item : items) size += item.size();
    json::Writer out;
    out.reserve(size);
    out.beginObject();
    out.key("kind"_key);
    out.string("notification");
    out.key("payload"_key);
    out.beginArray();
    for (std::string const& item : items) out.raw(item);
    out.endArray();
    out.endObject();
    return out.take();
}

std::string notificationEnvelopeAround(std::string joinedItems) {
    joinedItems.reserve(joinedItems.size() + kNotificationHead.size() + 2);
    joinedItems.insert(0, kNotificationHead);
    joinedItems += "]}";
    return joinedItems;
}

bool routeBridgeRequest(std::string const& text, BridgePayloadHandler const& onCommand,
                        BridgePayloadHandler const& onOperations) {
    json::Document const document(text);
    json::Value const root = document.root();
    if (!root.isObject()) return false;
    std::string kind;
    if (!root.field("kind").string(kind)) return false;
    json::Value const payload = root.field("payload");
    if (kind == "command") {
        if (!payload.isObject()) return false;
        onCommand(payload);
        return true;
    }
    if (kind == "operations") {
        if (!payload.isArray()) return false;
        onOperations(payload);
        return true;
    }
    return false;
}

RoutedBridgeMessage routeBridgeMessage(std::string const& text) {
    RoutedBridgeMessage routed;
    json::Document const document(text);
    std::string kind;
    if (!document.root().field("kind").string(kind) || kind != "notification") {
        routed.message = text;
        return routed;
    }
    routed.notification = true;
    for (json::Value const item : document.root().field("payload").elements()) {
        std::string type;
        if (!item.field("type").string(type)) type.clear();
        std::string raw = item.raw();
        if (type == "connectionProfiles") {
            // The other groups keep the profile the user has selected there. An item that says
            // so already (the delivery writes the key when the session asked for it) goes as it
            // is: the key is written once.
            bool preserves = false;
            std::string shared = raw;
            if (!item.field("preserveSelection").boolean(preserves) || !preserves) {
                if (!shared.empty()) shared.pop_back();
                shared += ",\"preserveSelection\":true}";
            }
            routed.sharedProfileItems.push_back(std::move(shared));
            routed.mainItems.push_back(raw);
        } else if (type == "applicationSettings") {
            routed.settingsItems.push_back(raw);
        } else if (type == "log") {
            routed.logItems.push_back(raw);
        } else {
            routed.mainItems.push_back(raw);
        }
        if (type == "dataChange") routed.dataChangeItems.push_back(std::move(raw));
    }
    return routed;
}

}  // namespace xq::torvan
