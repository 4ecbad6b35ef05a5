// The pure parts of the information-model export command: the "informationModelExport"
// notification texts (keys in a fixed order, no white space), the quarter-second progress
// throttle, how an export ends (with the reason a cancel had), and the save step that turns a
// crawled model into the selected NodeSet2 files and what the "finished" or "failed"
// notification says.
//
//     ProgressThrottle throttle;
//     if (throttle.due(std::chrono::steady_clock::now())) send(crawlingNotification(progress));
//     ExportEnd saved = saveSelectedNamespaces(model, selected, stamp, folder, instances);
//     send(endNotification(saved));
//
// Texts from the server (node ids, URIs, warnings) may hold invalid UTF-8; the notifications
// are written by json::Writer, which replaces invalid sequences by U+FFFD, so the JSON parser
// that receives the text never throws. Nothing here throws out of saveSelectedNamespaces.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <xq/types/date_time.hpp>
#include <xq/types/status_code.hpp>

#include "model-export/crawler.hpp"
#include "model-export/information_model.hpp"

namespace xq::torvan::model_export {

inline constexpr std::size_t kMaxNotifiedWarnings = 200;
// A page takes at most this many file names; "fileCount" says how many were written.
inline constexpr std::size_t kMaxNotifiedFiles = 1000;

// {"type":"informationModelExport","state":"crawling","nodesFound":n,"attributesRead":n,"attributesTotal":n}
std::string crawlingNotification(InformationModelExportProgress const& progress);
// {"type":"informationModelExport","state":"writing"}
std::string writingNotification();

// What a finished export reports after "statusCodeName": "directory" (also the folder to
// remember for "reveal"), the first kMaxNotifiedFiles names as "files", "fileCount",
// "nodeCount", "warningCount" and the first kMaxNotifiedWarnings as "warnings".
struct ExportSummary {
    std::string directory;
    std::vector<std::string> files;  // every name written
    std::uint64_t nodeCount = 0;
    std::vector<std::string> warnings;  // every warning
};

// How an export ended.
struct ExportEnd {
    xq::StatusCode status;
    std::string message;                   // "message" when not empty
    std::optional<ExportSummary> summary;  // the keys of a finished export
};

// The final notification: the state follows from the status ("finished" for Good,
// "cancelled" for BadRequestCancelledByClient, "failed" otherwise), then "status",
// "statusCodeName", "message" when there is one and the summary's keys when there is one.
std::string endNotification(ExportEnd const& end);
char const* endState(xq::StatusCode status);

// At most one notification per 250 ms of the steady clock; the first is always due.
class ProgressThrottle {
public:
    bool due(std::chrono::steady_clock::time_point now);

private:
    bool sent_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Why an export was cancelled. A cancel caused by a lost connection must end the export as
// BadNotConnected, not as if the user had cancelled it.
class ExportCancellation {
public:
    void cancel(xq::StatusCode reason = xq::StatusCode(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT));
    [[nodiscard]] bool cancelled() const noexcept { return cancelled_; }
    // The status an export that was cancelled ends with.
    [[nodiscard]] xq::StatusCode endStatus() const noexcept { return reason_; }

private:
    bool cancelled_ = false;
    xq::StatusCode reason_{UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT};
};

// Makes the documents of the model, keeps those of `namespaces`, writes them into `folder`
// and says how the export ended: Good with its summary, or a failure with its message. A
// `stop` (read from another thread) set before the files are renamed into place ends it as
// BadRequestCancelledByClient with nothing written. Catches everything.
ExportEnd saveSelectedNamespaces(InformationModel const& model, std::set<std::string> const& namespaces,
                                 xq::DateTime timestamp, std::string const& folder, bool includeInstances,
                                 std::atomic<bool> const* stop = nullptr) noexcept;

}  // namespace xq::torvan::model_export
