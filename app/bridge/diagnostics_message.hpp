// The records a page sends on "xqDiagnostics": start-up timing
// {"kind":"startupTiming","payload":{"phase":..,"elapsedMilliseconds":..}}, and everything else,
// which counts as a frontend error (the page sends {"kind":"frontendError",...}, but text that
// is no JSON at all is an error too).
//
//     DiagnosticsMessage const record = readDiagnosticsMessage(text);
//     if (record.startupTiming) std::fputs(startupTimingLine(text, elapsedMs).c_str(), stderr);
//     else std::fputs(frontendErrorLine(text).c_str(), stderr);
//
// Pure.
#pragma once

#include <string>

namespace xq::torvan {

inline constexpr char kJavaScriptErrorTitle[] = "xq\\Torvan JavaScript error";

struct DiagnosticsMessage {
    bool startupTiming = false;
    bool mounted = false;  // a timing record of the phase "mounted"
    // What an error dialog shows: a frontend error's "message" (and where it was raised, when
    // the record says), never the record's JSON; a text that is no such record as it is.
    std::string errorText;
};

DiagnosticsMessage readDiagnosticsMessage(std::string const& text);
// "XQ_STARTUP browser=<text> native_elapsed_ms=<ms>" and a line break.
std::string startupTimingLine(std::string const& text, long long elapsedMilliseconds);
// "xq\Torvan frontend error: <text>" and a line break.
std::string frontendErrorLine(std::string const& text);

}  // namespace xq::torvan
