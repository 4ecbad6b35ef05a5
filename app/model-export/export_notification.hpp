// The pure parts of the information-model export command: the "informationModelExport"
// notification texts (keys in a fixed order, no white space), the quarter-second progress
// throttle, how an export ends (with the reason a cancel had), and the save step that turns a
// crawled model into the selected NodeSet2 files and the "finished" or "failed" keys.
//
//     ProgressThrottle throttle;
//     if (throttle.due(std::chrono::steady_clock::now())) send(crawlingNotification(progress));
//     ExportSaveOutcome saved = saveSelectedNamespaces(model, selected, stamp, folder, instances);
//     send(endNotification(saved.status, saved.extraKeys));
//
// Texts from the server (node ids, URIs, warnings) may hold invalid UTF-8; every string is
// made valid (invalid sequences become U+FFFD) before it is quoted, so the JSON parser that
// receives the text never throws. Nothing here throws out of saveSelectedNamespaces.
#pragma once

#include <chrono>
#include <cstdint>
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

// A JSON string literal of `text`, with invalid UTF-8 replaced first.
std::string quoteServerText(std::string const& text);

// {"type":"informationModelExport","state":"crawling","nodesFound":n,"attributesRead":n,"attributesTotal":n}
std::string crawlingNotification(InformationModelExportProgress const& progress);
// {"type":"informationModelExport","state":"writing"}
std::string writingNotification();
// The final notification: the state follows from the status ("finished" for Good,
// "cancelled" for BadRequestCancelledByClient, "failed" otherwise), then "status",
// "statusCodeName" and `extraKeys` (",\"key\":value..." or empty).
std::string endNotification(xq::StatusCode status, std::string const& extraKeys);
char const* endState(xq::StatusCode status);
// ",\"message\":..." when `message` is not empty, else "".
std::string messageKey(std::string const& message);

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

struct ExportSaveOutcome {
    xq::StatusCode status;
    std::string extraKeys;  // the keys after "statusCodeName"
    std::string directory;  // set on Good: the folder to remember for "reveal"
};

// Makes the documents of the model, keeps those of `namespaces`, writes them into `folder`
// and gives the end status with its keys ("directory", "files" with at most kMaxNotifiedFiles
// names, "fileCount", "nodeCount", "warningCount", "warnings" on success; "message" otherwise).
// Catches everything.
ExportSaveOutcome saveSelectedNamespaces(InformationModel const& model, std::set<std::string> const& namespaces,
                                         xq::DateTime timestamp, std::string const& folder,
                                         bool includeInstances) noexcept;

}  // namespace xq::torvan::model_export
