#include "diagnostics_message.hpp"

#include "datatype/json_document.hpp"

namespace xq::torvan {

DiagnosticsMessage readDiagnosticsMessage(std::string const& text) {
    DiagnosticsMessage record;
    json::Document const document(text);
    std::string kind;
    if (!document.root().field("kind").string(kind) || kind != "startupTiming") return record;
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
