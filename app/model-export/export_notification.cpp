/*
 * Produces the JSON texts that report an export's course and runs its saving step.
 * saveSelectedNamespaces turns each outcome, failures included, into an ExportEnd, and
 * endNotification derives the reported state from that status. ProgressThrottle and
 * ExportCancellation keep plain members without locking, so each object needs calls from one
 * thread or outside synchronisation; only the stop flag of the saving step is atomic.
 */
#include "model-export/export_notification.hpp"

#include <cstdio>
#include <new>

#include <xq/types/status_code_exception.hpp>

#include "datatype/json_writer.hpp"

namespace xq::torvan::model_export {
namespace {

using namespace json::literals;

// Leaves the object open: the caller adds its own keys and must close it with endObject.
void beginNotification(json::Writer& out, char const* state) {
    out.beginObject();
    out.key("type"_key);
    out.string("informationModelExport");
    out.key("state"_key);
    out.string(state);
}

// Cuts the list off silently at limit, so endNotification also writes the full count under its own
// key.
void stringArray(json::Writer& out, std::vector<std::string> const& items, std::size_t limit) {
    out.beginArray();
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) out.string(items[i]);
    out.endArray();
}

}  // namespace

std::string crawlingNotification(InformationModelExportProgress const& p) {
    json::Writer out;
    beginNotification(out, "crawling");
    out.key("nodesFound"_key);
    out.number(p.nodesFound);
    out.key("attributesRead"_key);
    out.number(p.attributesRead);
    out.key("attributesTotal"_key);
    out.number(p.attributesTotal);
    out.endObject();
    return out.take();
}

std::string writingNotification() {
    json::Writer out;
    beginNotification(out, "writing");
    out.endObject();
    return out.take();
}

char const* endState(xq::StatusCode status) {
    if (status == UA_STATUSCODE_GOOD) return "finished";
    if (status == UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT) return "cancelled";
    return "failed";
}

std::string endNotification(ExportEnd const& end) {
    json::Writer out;
    beginNotification(out, endState(end.status));
    out.key("status"_key);
    out.number(static_cast<UA_StatusCode>(end.status));
    out.key("statusCodeName"_key);
    out.string(UA_StatusCode_name(end.status));
    if (!end.message.empty()) {
        out.key("message"_key);
        out.string(end.message);
    }
    // Counts come from the full lists: with 1500 files, "files" holds 1000 names and "fileCount"
    // says 1500.
    if (end.summary) {
        ExportSummary const& summary = *end.summary;
        out.key("directory"_key);
        out.string(summary.directory);
        out.key("files"_key);
        stringArray(out, summary.files, kMaxNotifiedFiles);
        out.key("fileCount"_key);
        out.number(summary.files.size());
        out.key("nodeCount"_key);
        out.number(summary.nodeCount);
        out.key("warningCount"_key);
        out.number(summary.warnings.size());
        out.key("warnings"_key);
        stringArray(out, summary.warnings, kMaxNotifiedWarnings);
    }
    out.endObject();
    return out.take();
}

bool ProgressThrottle::due(std::chrono::steady_clock::time_point now) {
    // After a notification at 0 ns, a call at 249,999,999 ns is refused and one at 250,000,000 ns
    // passes. A refusal leaves last_ as it was, so frequent calls cannot postpone the next
    // notification. sent_ is needed because last_ means nothing before the first one.
    if (sent_ && now - last_ <= std::chrono::nanoseconds(249'999'999)) return false;
    sent_ = true;
    last_ = now;
    return true;
}

void ExportCancellation::cancel(xq::StatusCode reason) {
    // The first reason stays: a user cancel after the connection was lost is still a lost
    // connection, and the other way round.
    if (cancelled_) return;
    cancelled_ = true;
    reason_ = reason;
}

ExportEnd saveSelectedNamespaces(InformationModel const& model, std::set<std::string> const& namespaces,
                                 xq::DateTime timestamp, std::string const& folder, bool includeInstances,
                                 std::atomic<bool> const* stop) noexcept {
    // The inner try maps failures to a status; the outer one catches a throw from the inner
    // handlers or their return values, which would otherwise end the program because the function
    // is noexcept.
    try {
        xq::StatusCode const stopped(UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT);
        if (stop != nullptr && stop->load()) return {stopped, {}, {}};
        try {
            std::vector<NodeSetDocument> documents;
            // Documents are made for the whole model first and filtered afterwards, so an
            // unselected namespace still costs time and can still fail the export.
            for (auto& document : model.toNodeSets(timestamp))
                if (namespaces.count(document.namespaceUri) != 0) documents.push_back(std::move(document));
            // includeInstances changes nothing but this message; what the model contains was
            // settled before the call.
            if (documents.empty())
                return {xq::StatusCode(UA_STATUSCODE_BADNOTHINGTODO),
                        includeInstances
                            ? "The selected namespaces have no nodes to export."
                            : "The selected namespaces define no types. Include instances to export their nodes.",
                        {}};
            // The model's warnings are all kept, whatever namespace they concern; a document's own
            // are added only if it was selected, with its file name in front.
            std::vector<std::string> warnings = model.warnings;
            for (auto const& document : documents)
                for (auto const& warning : document.warnings) warnings.push_back(document.fileName + ": " + warning);
            std::uint64_t nodeCount = 0;
            // count on a set gives 0 or 1, so this adds one for each node of the model in a
            // selected namespace.
            for (auto const& node : model.nodes) nodeCount += namespaces.count(node.id.namespaceUri);
            auto written = saveNodeSets(documents, folder, stop);
            if (written.hasError()) {
                // A stop noticed while writing ends exactly like one noticed at the start: no
                // message and no summary.
                if (written.error().code() == UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT) return {stopped, {}, {}};
                std::string message = written.error().message();
                if (message.empty()) message = "The NodeSet files could not be written to " + folder + ".";
                return {written.error().code(), std::move(message), {}};
            }
            ExportSummary summary{folder, {}, nodeCount, std::move(warnings)};
            for (auto const& path : written.value()) {
                // The summary names the folder once, so "out/a.xml" is shortened to "a.xml";
                // either kind of slash is accepted.
                auto const cut = path.find_last_of("/\\");
                summary.files.push_back(cut == std::string::npos ? path : path.substr(cut + 1));
            }
            return {xq::StatusCode(UA_STATUSCODE_GOOD), {}, std::move(summary)};
        } catch (xq::StatusCodeException const& e) {
            return {e.code(), e.message(), {}};
        } catch (std::bad_alloc const&) {
            return {xq::StatusCode(UA_STATUSCODE_BADOUTOFMEMORY), {}, {}};
        } catch (std::exception const& e) {
            // The exception's text goes to stderr only; the ExportEnd carries just the status.
            std::fprintf(stderr, "information model export: saving failed: %s\n", e.what());
            return {xq::StatusCode(UA_STATUSCODE_BADUNEXPECTEDERROR), {}, {}};
        } catch (...) {
            std::fprintf(stderr, "information model export: saving failed\n");
            return {xq::StatusCode(UA_STATUSCODE_BADUNEXPECTEDERROR), {}, {}};
        }
    } catch (...) {
        // Building the outcome itself ran out of memory.
        return {xq::StatusCode(UA_STATUSCODE_BADOUTOFMEMORY), {}, {}};
    }
}

}  // namespace xq::torvan::model_export
