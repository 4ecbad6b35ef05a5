#include "bridge_envelopes.hpp"

#include <string_view>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"

namespace xq::torvan {

namespace {

constexpr std::string_view kNotificationHead = "{\"kind\":\"notification\",\"payload\":[";

}  // namespace

std::string commandResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string const& statusName,
                                  bool retrying) {
    std::string text = "{\"kind\":\"commandResult\",\"payload\":{\"handle\":" + std::to_string(handle) +
                       ",\"statusCode\":" + std::to_string(status);
    if (!statusName.empty()) text += ",\"statusCodeName\":" + json::quote(statusName);
    if (retrying) text += ",\"retrying\":true";
    text += "}}";
    return text;
}

std::string operationResultEnvelope(std::uint64_t handle, std::uint32_t status, std::string const& resultJson) {
    std::string text = "{\"kind\":\"result\",\"payload\":{\"handle\":" + std::to_string(handle) +
                       ",\"serviceResult\":" + std::to_string(status);
    if (!resultJson.empty()) {
        text += ",\"result\":";
        text += resultJson;
    }
    text += "}}";
    return text;
}

std::string notificationEnvelope(std::vector<std::string> const& items) {
    std::size_t size = 40 + items.size();
    for (std::string const& item : items) size += item.size();
    std::string text;
    text.reserve(size);
    text += kNotificationHead;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += ',';
        text += items[i];
    }
    text += "]}";
    return text;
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
