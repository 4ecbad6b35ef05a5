// The information-model export of a workbench session: the folder dialog, the crawl over the
// session's own client, the NodeSet2 files written on the save thread, and the
// "informationModelExport" notifications that report each stage.
//
//   choosing  -> chooseDirectory("Export Information Model", ...) is open
//   crawling  -> "crawling" with zeros, then at most one "crawling" per 250 ms
//   writing   -> "writing"; a posted task hands the model to the save thread
//   ended     -> "finished", "cancelled" or "failed", then the command's answer
//
// Everything but the save runs on the GTK main thread; the save's end is posted back to it.
// Each continuation holds the export weakly, with its generation and the command half's
// lifetime anchor, and does nothing once the export ended, another one is current or the
// session has shut down. A connection that ends (a user disconnect or a failure) ends the
// export at once with BadNotConnected: it is not a user's cancel, and the command is answered
// even when the client's last answers never come. An export that ends while its save runs
// stops the save (`stopSave`): files not yet renamed into place are not written.
#include <open62541/types.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include <xq/types/status_code_exception.hpp>

#include "datatype/display_text.hpp"
#include "model-export/crawl_services.hpp"
#include "model-export/crawler.hpp"
#include "model-export/export_notification.hpp"
#include "model-export/information_model.hpp"
#include "model-export/save_thread.hpp"
#include "requests/callback_token.hpp"
#include "session/session_commands.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

struct SessionCommands::ModelExport {
    std::uint64_t handle = 0;
    std::uint64_t generation = 0;
    // The command half's lifetime and the connection's generation.
    CallbackToken token;
    std::set<std::string> namespaces;
    model_export::InformationModelExportOptions options;
    std::string directory;
    std::unique_ptr<model_export::InformationModel> model;
    std::function<void()> cancelCrawl;
    model_export::ExportCancellation cancellation;
    model_export::ProgressThrottle throttle;
    // Read by the save thread; set when the export is cancelled or ends.
    std::shared_ptr<std::atomic<bool>> stopSave = std::make_shared<std::atomic<bool>>(false);
};

namespace {

void deliverExportNotification(SessionCommands& commands, std::string const& text) {
    NotificationBatch batch;
    batch.notifications.push_back(InformationModelExportNotification{nlohmann::ordered_json::parse(text)});
    commands.deliverOnEventLoop(std::move(batch));
}

}  // namespace

void SessionCommands::exportInformationModel(std::uint64_t handle, json::Value const& params) {
    auto record = std::make_shared<ModelExport>();
    record->handle = handle;
    record->options.timestamp = xq::DateTime::now();

    using Options = model_export::InformationModelExportOptions;
    struct Flag {
        char const* name;
        bool Options::*member;
    };
    static constexpr Flag kFlags[] = {{"includeInstances", &Options::includeInstances},
                                      {"includeInstanceValues", &Options::includeInstanceValues},
                                      {"includeCompleteServer", &Options::includeCompleteServer},
                                      {"includeAccessAttributes", &Options::includeAccessAttributes}};
    json::Value const list = params.field("namespaces");
    if (!list.isArray()) return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT);
    for (Flag const& flag : kFlags)
        if (!params.field(flag.name).boolean(record->options.*flag.member))
            return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT);
    for (json::Value const& element : list.elements()) {
        std::string uri;
        if (!element.string(uri) || uri.empty()) return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT);
        record->namespaces.insert(std::move(uri));
    }
    // Type values have no parameter: they are always read.
    record->options.includeTypeValues = true;

    if (record->namespaces.empty()) return sendCommandResult(handle, UA_STATUSCODE_BADNOTHINGTODO);
    if (!connection_.ready()) return sendCommandResult(handle, UA_STATUSCODE_BADNOTCONNECTED);
    if (currentExport_) return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDSTATE);
    if (!chooseDirectory_) return sendCommandResult(handle, UA_STATUSCODE_BADNOTSUPPORTED);

    record->token = CallbackToken{{lifetime_.weak(), std::weak_ptr<void>(*connection_.services.generation)}, 2};
    record->generation = ++exportGeneration_;
    currentExport_ = record;
    std::uint64_t const generation = record->generation;
    auto chosen = [this, anchor = lifetime_.ref(), weak = std::weak_ptr<ModelExport>(record),
                   generation](std::string folder) {
        // The dialog answers from the desktop's own callbacks: nothing may escape.
        try {
            if (!anchor.alive()) return;
            auto const current = weak.lock();
            if (!current || current != currentExport_ || generation != exportGeneration_) return;
            if (folder.empty())
                return finishInformationModelExport(generation, UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT, "");
            crawlInformationModel(generation, folder);
        } catch (...) {
            logCaught("SessionCommands: the export's folder");
            if (anchor.alive()) finishInformationModelExport(generation, UA_STATUSCODE_BADUNEXPECTEDERROR, "");
        }
    };
    try {
        chooseDirectory_("Export Information Model", std::move(chosen));
    } catch (...) {
        // A dialog that could not be shown must not leave the export waiting for ever; an
        // export that already went on (the dialog answered before it threw) keeps running.
        logCaught("SessionCommands: the export's folder dialog");
        if (currentExport_ && currentExport_->generation == generation && currentExport_->directory.empty())
            finishInformationModelExport(generation, UA_STATUSCODE_BADUNEXPECTEDERROR, "");
    }
}

void SessionCommands::crawlInformationModel(std::uint64_t generation, std::string const& folder) {
    std::shared_ptr<ModelExport> const current = currentExport_;
    if (!current || current->generation != generation) return;
    if (!connection_.ready() || !current->token.alive())
        return finishInformationModelExport(generation, UA_STATUSCODE_BADNOTCONNECTED, "");
    if (current->cancellation.cancelled())
        return finishInformationModelExport(generation, current->cancellation.endStatus(), "");
    current->directory = folder;
    // The first notification counts for the quarter-second throttle as well.
    current->throttle.due(std::chrono::steady_clock::now());
    deliverExportNotification(*this, model_export::crawlingNotification({}));

    AnchorRef const anchor = lifetime_.ref();
    std::weak_ptr<ModelExport> const weak = current;
    model_export::InformationModelExportOptions options = current->options;
    options.progress = [this, anchor, weak](model_export::InformationModelExportProgress const& progress) {
        if (!anchor.alive()) return false;
        auto const running = weak.lock();
        if (!running || !running->token.alive()) return false;
        if (running->throttle.due(std::chrono::steady_clock::now())) {
            try {
                deliverExportNotification(*this, model_export::crawlingNotification(progress));
            } catch (...) {
                logCaught("SessionCommands: export progress");
            }
        }
        return !running->cancellation.cancelled();
    };
    auto completion = [this, anchor, weak, generation](xq::Result<model_export::InformationModel, xq::Error> result) {
        // Called from the client's continuations: nothing may escape.
        try {
            if (!anchor.alive()) return;
            auto const running = weak.lock();
            if (!running || running != currentExport_ || generation != exportGeneration_) return;
            if (result.hasError()) {
                // The crawl may notice a dropped connection before the connection session
                // reports it (its reports are posted): that is a lost connection too, not
                // whatever the crawl made of a refused request.
                if (!running->cancellation.cancelled() && (!running->token.alive() || !connection_.ready()))
                    return finishInformationModelExport(generation, UA_STATUSCODE_BADNOTCONNECTED, "");
                if (running->cancellation.cancelled())
                    return finishInformationModelExport(
                        generation, static_cast<std::uint32_t>(running->cancellation.endStatus()), "");
                // The crawl names the request that failed ("Browse while crawling the information
                // model"), which alone tells the user neither that the export failed nor why.
                std::uint32_t const status = static_cast<std::uint32_t>(result.error().code());
                std::string const& request = result.error().message();
                return finishInformationModelExport(
                    generation, status,
                    request.empty() ? std::string()
                                    : "The export failed: " + support::statusText(status) + ". What failed: " +
                                          request + ".");
            }
            if (running->cancellation.cancelled())
                return finishInformationModelExport(generation, running->cancellation.endStatus(), "");
            if (!running->token.alive())
                return finishInformationModelExport(generation, UA_STATUSCODE_BADNOTCONNECTED, "");
            running->model = std::make_unique<model_export::InformationModel>(std::move(result).value());
            deliverExportNotification(*this, model_export::writingNotification());
            post_([this, anchor, weak, generation] {
                try {
                    if (!anchor.alive()) return;
                    auto const writing = weak.lock();
                    if (!writing || writing != currentExport_ || generation != exportGeneration_) return;
                    saveInformationModel(generation);
                } catch (...) {
                    logCaught("SessionCommands: saving the export");
                    if (anchor.alive()) finishInformationModelExport(generation, UA_STATUSCODE_BADUNEXPECTEDERROR, "");
                }
            });
        } catch (...) {
            logCaught("SessionCommands: the export's crawl");
            if (anchor.alive()) finishInformationModelExport(generation, UA_STATUSCODE_BADUNEXPECTEDERROR, "");
        }
    };

    // The crawl reaches the client only while the export's token lives, and the connection
    // replaces its generation before it lets go of a client: the reference stays valid for
    // every call the crawl makes.
    CallbackToken const token = current->token;
    auto services =
        model_export::makeClientCrawlServices(**connection_.services.client, [token] { return token.alive(); });
    try {
        auto cancel =
            model_export::crawlInformationModel(std::move(services), std::move(options), std::move(completion));
        // The crawl may have ended (and another export begun) before it returned.
        if (current == currentExport_) current->cancelCrawl = std::move(cancel);
    } catch (xq::StatusCodeException const& e) {
        finishInformationModelExport(generation, static_cast<std::uint32_t>(e.code()), "");
    }
}

void SessionCommands::saveInformationModel(std::uint64_t generation) {
    std::shared_ptr<ModelExport> const current = currentExport_;
    if (!current || current->generation != generation) return;
    if (current->cancellation.cancelled())
        return finishInformationModelExport(generation, current->cancellation.endStatus(), "");
    if (!current->token.alive()) return finishInformationModelExport(generation, UA_STATUSCODE_BADNOTCONNECTED, "");
    // Building and writing documents with values of many megabytes takes most of a second, in
    // which this thread would present no window's frame: the save thread does it.
    model_export::SaveJob job{std::move(current->model), current->namespaces, current->options.timestamp,
                              current->directory, current->options.includeInstances};
    auto saved = [this, anchor = lifetime_.ref(), weak = std::weak_ptr<ModelExport>(current),
                  generation](model_export::ExportEnd end) {
        // Runs from a posted task: nothing may escape.
        try {
            if (!anchor.alive()) return;
            auto const running = weak.lock();
            if (!running || running != currentExport_ || generation != exportGeneration_) return;
            // A cancel that came in time stopped the save; one that came after the files were in
            // place leaves the export finished, as the folder holds them.
            if (end.status == UA_STATUSCODE_BADREQUESTCANCELLEDBYCLIENT && running->cancellation.cancelled())
                return finishInformationModelExport(generation, running->cancellation.endStatus(), "");
            if (end.status == UA_STATUSCODE_GOOD && end.summary) lastExportDirectory_ = end.summary->directory;
            finishInformationModelExport(generation, end);
        } catch (...) {
            logCaught("SessionCommands: the end of the export's save");
            if (anchor.alive()) finishInformationModelExport(generation, UA_STATUSCODE_BADUNEXPECTEDERROR, "");
        }
    };
    saveThread_.start(std::move(job), current->stopSave, post_, std::move(saved));
}

void SessionCommands::finishInformationModelExport(std::uint64_t generation, std::uint32_t status,
                                                   std::string const& message) {
    finishInformationModelExport(generation, model_export::ExportEnd{xq::StatusCode(status), message, {}});
}

void SessionCommands::finishInformationModelExport(std::uint64_t generation, model_export::ExportEnd const& end) {
    if (!currentExport_ || currentExport_->generation != generation) return;
    std::shared_ptr<ModelExport> const ended = std::move(currentExport_);
    currentExport_.reset();
    // A crawl still running stops at its next answer and releases what the server holds.
    if (ended->cancelCrawl) ended->cancelCrawl();
    ended->stopSave->store(true);
    try {
        deliverExportNotification(*this, model_export::endNotification(end));
    } catch (...) {
        logCaught("SessionCommands: the export's last notification");
    }
    sendCommandResult(ended->handle, static_cast<std::uint32_t>(end.status));
}

void SessionCommands::cancelInformationModelExport() {
    if (!currentExport_) return;
    currentExport_->cancellation.cancel();
    if (currentExport_->cancelCrawl) currentExport_->cancelCrawl();
    currentExport_->stopSave->store(true);
}

void SessionCommands::endInformationModelExport(std::uint32_t status) {
    if (!currentExport_) return;
    currentExport_->cancellation.cancel(xq::StatusCode(status));
    finishInformationModelExport(currentExport_->generation, status, "");
}

void SessionCommands::dropInformationModelExport() {
    // The session is going: no notification and no answer any more.
    if (!currentExport_) return;
    std::shared_ptr<ModelExport> const dropped = std::move(currentExport_);
    currentExport_.reset();
    if (dropped->cancelCrawl) dropped->cancelCrawl();
    dropped->stopSave->store(true);
}

void SessionCommands::revealInformationModelExport(std::uint64_t handle, json::Value const& params) {
    std::string directory;
    if (!params.field("directory").string(directory) || directory.empty() || directory != lastExportDirectory_)
        return sendCommandResult(handle, UA_STATUSCODE_BADINVALIDARGUMENT);
    if (!revealDirectory_) return sendCommandResult(handle, UA_STATUSCODE_BADNOTSUPPORTED);
    revealDirectory_(directory);
    sendCommandResult(handle, UA_STATUSCODE_GOOD);
}

}  // namespace xq::torvan
