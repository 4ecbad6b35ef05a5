/*
 * Composes JSON Schemas from small builders and wraps tool answers in one envelope. The typed
 * value and error schemas are made from the same string, array and object pieces, and output pairs
 * a success schema with the error one. The three result functions differ in what they start from:
 * a JSON value, finished text, or text in pieces.
 */
#include "mcp-monitoring/tool_schema.hpp"

#include <cstring>

#include "mcp/json.hpp"

#include <utility>

namespace xq::torvan::mcp_contract {

using Json = nlohmann::ordered_json;

// The double braces matter: a list holding one pair with a string first becomes an object, while a
// single pair of braces would give the array ["type","string"].
Json string() { return Json{{"type", "string"}}; }

Json array(Json items) {
    Json out = Json::object();
    out["type"] = "array";
    out["items"] = std::move(items);
    return out;
}

Json object(Json properties, Json required) {
    Json out = Json::object();
    out["type"] = "object";
    out["properties"] = std::move(properties);
    out["required"] = std::move(required);
    return out;
}

Json typedValueSchema() {
    Json properties = Json::object();
    properties["valueJson"] = string();
    properties["dataTypeId"] = string();
    properties["runtimeDataTypeId"] = string();
    properties["schemas"] = array(Json{{"type", "object"}});
    properties["writable"] = Json{{"type", "boolean"}};
    properties["constraint"] = Json{{"type", "object"}};
    return object(std::move(properties), Json::array({"valueJson"}));
}

Json errorSchema() {
    Json properties = Json::object();
    for (char const* key : {"category", "message", "operation", "nodeId", "methodId", "monitorId", "uaOperation"}) {
        properties[key] = string();
    }
    properties["statusCode"] = Json{{"type", "integer"}};
    properties["statusName"] = string();
    properties["statusHex"] = string();
    properties["diagnostics"] = Json{{"type", "object"}};
    return object(std::move(properties), Json::array({"category", "message", "operation"}));
}

// oneOf accepts exactly one match and neither branch is closed, so success must require a key that
// error answers lack; with typedValueSchema, {"error":{...}} fails for want of "valueJson".
Json output(Json success) {
    Json failure = object(Json{{"error", errorSchema()}}, Json::array({"error"}));
    Json out = Json::object();
    out["type"] = "object";
    out["oneOf"] = Json::array({std::move(success), std::move(failure)});
    return out;
}

Json result(Json const& value, bool isError) {
    Json text = Json::object();
    text["type"] = "text";
    text["text"] = mcp::dump(value);
    Json out = Json::object();
    out["isError"] = isError;
    out["structuredContent"] = value;
    out["content"] = Json::array({std::move(text)});
    return out;
}

Json resultText(std::string const& text, bool isError) {
    Json content = Json::object();
    content["type"] = "text";
    content["text"] = text;
    Json out = Json::object();
    out["isError"] = isError;
    // The text is not checked here, so the caller must pass complete, valid JSON.
    out["structuredContent"] = mcp::raw_json(text);
    out["content"] = Json::array({std::move(content)});
    return out;
}

Json resultWritten(std::vector<std::string> structured, bool isError) {
    std::size_t size = 0;
    for (std::string const& piece : structured) size += piece.size();
    // Room for the whole text at once: a buffer that grew by doubling would hold two copies of
    // it while it moves. Copied as bytes: inserting chars into unsigned chars goes a byte at a
    // time.
    mcp::raw_bytes bytes(size);
    // Offset of the next piece: with pieces of 5 and 2 bytes, the second lands at 5 and at ends at
    // 7, the buffer's size.
    std::size_t at = 0;
    for (std::string& piece : structured) {
        // memcpy needs valid pointers even for zero bytes, which an empty buffer need not have.
        if (!piece.empty()) std::memcpy(bytes.data() + at, piece.data(), piece.size());
        at += piece.size();
        // Swapping releases the memory, where clear() would keep the capacity; it must follow the
        // size being added to at.
        std::string().swap(piece);
    }
    return mcp::text_tool_result(std::move(bytes), isError);
}

}  // namespace xq::torvan::mcp_contract
