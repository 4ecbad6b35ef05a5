#include "model-export/export_notification.hpp"

#include <cstdio>
#include <new>

#include <xq/types/status_code_exception.hpp>

#include "datatype/json_quote.hpp"
#include "datatype/ua_json_encoder.hpp"

namespace xq::torvan::model_export {
namespace {

std::string head(char const* state) {
    return std::string("{\"type\":\"informationModelExport\",\"state\":") + json::quote(state);
}

std::string stringArray(std::vector<std::string> const& items, std::size_t limit) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size() && i < limit; ++i) {
        if (i) out += ',';
        out += quoteServerText(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string quoteServerText(std::string const& text) {
    return json::quote(datatype::UaJsonEncoder::validUtf8(text.data(), text.size()));
}

std::string crawlingNotification(InformationModelExportProgress const& p) {
    return head("crawling") + ",\"nodesFound\":" + std::to_string(p.nodesFound) +
           ",\"attributesRead\":" + std::to_string(p.attributesRead) +
           ",\"attributesTotal\":" + std::to_string(p.attributesTotal) + "}";
}

std::string writingNotification() { return head("writing") + "}"; }

char const* endState(xq::StatusCode status) {
    if (status == UA_STATUSCODE_GOOD) return "finished";
    if (status == UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT) return "cancelled";
    return "failed";
}

std::string endNotification(xq::StatusCode status, std::string const& extraKeys) {
    return head(endState(status)) + ",\"status\":" + std::to_string(static_cast<UA_StatusCode>(status)) +
           ",\"statusCodeName\":" + json::quote(UA_StatusCode_name(status)) + extraKeys + "}";
}

std::string messageKey(std::string const& message) {
    return message.empty() ? std::string() : ",\"message\":" + quoteServerText(message);
}

bool ProgressThrottle::due(std::chrono::steady_clock::time_point now) {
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

ExportSaveOutcome saveSelectedNamespaces(InformationModel const& model, std::set<std::string> const& namespaces,
                                         xq::DateTime timestamp, std::string const& folder,
                                         bool includeInstances) noexcept {
    try {
        try {
            std::vector<NodeSetDocument> documents;
            for (auto& document : model.toNodeSets(timestamp))
                if (namespaces.count(document.namespaceUri) != 0) documents.push_back(std::move(document));
            if (documents.empty())
                return {xq::StatusCode(UA_STATUSCODE_BADNOTHINGTODO),
                        messageKey(
                            includeInstances
                                ? "The selected namespaces have no nodes to export."
                                : "The selected namespaces define no types. Include instances to export their nodes."),
                        {}};
            std::vector<std::string> warnings = model.warnings;
            for (auto const& document : documents)
                for (auto const& warning : document.warnings) warnings.push_back(document.fileName + ": " + warning);
            std::uint64_t nodeCount = 0;
            for (auto const& node : model.nodes) nodeCount += namespaces.count(node.id.namespaceUri);
            auto written = saveNodeSets(documents, folder);
            if (written.hasError()) {
                std::string message = written.error().message();
                if (message.empty()) message = "The NodeSet files could not be written to " + folder + ".";
                return {written.error().code(), messageKey(message), {}};
            }
            std::vector<std::string> files;
            for (auto const& path : written.value()) {
                auto const cut = path.find_last_of("/\\");
                files.push_back(cut == std::string::npos ? path : path.substr(cut + 1));
            }
            std::string keys =
                ",\"directory\":" + quoteServerText(folder) + ",\"files\":" + stringArray(files, kMaxNotifiedFiles) +
                ",\"fileCount\":" + std::to_string(files.size()) + ",\"nodeCount\":" + std::to_string(nodeCount) + ",\"warningCount\":" + std::to_string(warnings.size()) +
                ",\"warnings\":" + stringArray(warnings, kMaxNotifiedWarnings);
            return {xq::StatusCode(UA_STATUSCODE_GOOD), std::move(keys), folder};
        } catch (xq::StatusCodeException const& e) {
            return {e.code(), messageKey(e.message()), {}};
        } catch (std::bad_alloc const&) {
            return {xq::StatusCode(UA_STATUSCODE_BADOUTOFMEMORY), {}, {}};
        } catch (std::exception const& e) {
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
