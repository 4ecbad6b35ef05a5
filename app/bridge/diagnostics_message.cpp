/*
 * Sorts a page's diagnostics text by its "kind" into a start-up timing record or an error text,
 * and formats the line printed for each.
 */
#include "diagnostics_message.hpp"

#include "datatype/json_document.hpp"

namespace xq::torvan {

DiagnosticsMessage readDiagnosticsMessage(std::string const& text) {
    DiagnosticsMessage record;
    json::Document const document(text);
    std::string kind;
    document.root().field("kind").string(kind);
    if (kind != "startupTiming") {
        json::Value const payload = document.root().field("payload");
        std::string message;
        // A missing kind leaves the string empty and lands here too. Without a non-empty message
        // the whole text becomes the error text, so nothing is lost.
        if (kind != "frontendError" || !payload.field("message").string(message) || message.empty()) {
            record.errorText = text;
            return record;
        }
        std::string source;
        unsigned long line = 0;
        unsigned long column = 0;
        if (payload.field("source").string(source) && !source.empty()) {
            message += "\n(" + source;
            if (payload.field("line").unsignedInteger(line) && line > 0) message += ":" + std::to_string(line);
            if (payload.field("column").unsignedInteger(column) && column > 0) message += ":" + std::to_string(column);
            message += ")";
        }
        record.errorText = std::move(message);
        return record;
    }
    record.startupTiming = true;
    std::string phase;
    record.mounted = document.root().field("payload").field("phase").string(phase) && phase == "mounted";
    return record;
}

std::string startupTimingLine(std::string const& text, long long elapsedMilliseconds) {
    return "XQ_STARTUP browser=" + text + " native_elapsed_ms=" + std::to_string(elapsedMilliseconds) + "\n";
}

std::string frontendErrorLine(std::string const& text) { return "xq\\Torvan frontend error: " + text + "\n"; }

}  // namespace xq::torvan
