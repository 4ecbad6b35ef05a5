// The operations a workbench session answers itself: settings, profiles, start-up,
// connection information, performance statistics and the certificate store.
#include <open62541/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "connection/connection_info.hpp"
#include "connection/pki_contents.hpp"
#include "connection/pki_store.hpp"
#include "datatype/json_writer.hpp"
#include "session/workbench_session.hpp"
#include "support/caught.hpp"
#include "support/thread_turn.hpp"

namespace xq::torvan {

namespace {

using Json = nlohmann::ordered_json;

// The answer of a refused certificate-store operation, {"error": sentence}; the sentence also
// goes to the log. Any thread, as the sink allows.
std::string errorObject(LogSink& log, std::exception const& error) {
    log.append(xq::LogLevel::Warning, xq::LogCategory::Application, std::string("Certificate store: ") + error.what());
    return json::dump(Json{{"error", error.what()}});
}

// Reads through the store object it is given, so the trust handler can list the same store it has
// just changed.
std::string listing(PkiStore const& store) { return json::dump(pkiContentsJson(store.inspect())); }

// The application certificate of that file name in the store's listing, or null.
PkiCertificate const* ownCertificate(PkiContents const& contents, std::string const& fileName) {
    // The result points into `contents.own`. Callers therefore keep the contents in a named local
    // for as long as they use the pointer; passing a temporary would leave it dangling.
    for (auto const& certificate : contents.own) {
        if (certificate.fileName == fileName) return &certificate;
    }
    return nullptr;
}

}  // namespace

// Optionally imports values the page still holds, then answers with the preferences snapshot. The
// import comes first so that the snapshot is taken after it; a failed import ends the request
// without one.
void WorkbenchSession::onGetApplicationSettings(std::uint64_t id, requests::GetApplicationSettings const& request) {
    SettingsStore& settings = *preferences.settingsStore;
    if (request.legacy.value) {
        // Only the fields present are copied, so an absent one has no key at all instead of a
        // null: a request with just a history limit of 50 becomes {"historyLimit":50}.
        Json legacy = Json::object();
        if (request.legacy.value->appearance.value) legacy["appearance"] = *request.legacy.value->appearance.value;
        if (request.legacy.value->historyLimit.value)
            legacy["historyLimit"] = *request.legacy.value->historyLimit.value;
        // importLegacy reads a parsed document, hence the round trip through text. The document is
        // a local that outlives the call using its root.
        json::Document const document(json::dump(legacy));
        if (!settings.importLegacy(document.root()))
            return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, std::string());
    }
    // Reached with or without an import: settings that did not load are answered with a status and
    // empty text, not with a snapshot.
    if (!settings.loadOk) return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, std::string());
    completeOperation(id, UA_STATUSCODE_GOOD, preferences.snapshotJson());
}

// Answers with the whole profile list instead of a bare acknowledgement, so the page that asked
// for a deletion gets the resulting list in the same answer.
void WorkbenchSession::sendConnectionProfilesResult(std::uint64_t id) {
    completeOperation(id, UA_STATUSCODE_GOOD, preferences.profileStore->bridgeJson());
}

void WorkbenchSession::onDeleteConnectionProfile(std::uint64_t id, requests::DeleteConnectionProfile const& request) {
    // A missing id and an empty one are refused alike, before the profile store is touched.
    if (!request.profileId.value || request.profileId.value->empty())
        return completeOperation(id, UA_STATUSCODE_BADDECODINGERROR, std::string());
    // The callback may run after the session has ended, so it carries a lifetime reference beside
    // `this` and tests it before using any member.
    preferences.profileStore->removeProfile(*request.profileId.value, [this, alive = lifetime.ref(), id](bool removed) {
        if (!alive.alive()) return;
        // When nothing was removed the list is unchanged, so no notification goes out.
        if (!removed) return completeOperation(id, UA_STATUSCODE_BADNOTFOUND, std::string());
        sendConnectionProfilesResult(id);
        sendConnectionProfilesNotification(false);
    });
}

void WorkbenchSession::onGetPerformanceStatistics(std::uint64_t id, requests::GetPerformanceStatistics const&) {
    completeOperation(id, UA_STATUSCODE_GOOD, commands.performanceStatistics());
}

void WorkbenchSession::onGetConnectionInfo(std::uint64_t id, requests::GetConnectionInfo const&) {
    completeOperation(id, UA_STATUSCODE_GOOD, json::dump(publicConnectionInfo(connectionSession.snapshot())));
}

// Decides which window is the primary one and hands over the load problems of the stored files.
// Settings that did not load end the request before the claim is made, so `startupClaimed` keeps
// its value on that path.
void WorkbenchSession::onBeginApplicationStartup(std::uint64_t id, requests::BeginApplicationStartup const&) {
    SettingsStore& settings = *preferences.settingsStore;
    // A stored file that could not be loaded is told once, in the window that starts first, by
    // its own message (path, reason, what this run does without it).
    std::string const profilesProblem = preferences.profileStore->takeLoadProblemForStartup();
    if (!settings.loadOk) {
        std::string error = settings.loadProblem.empty()
                                ? std::string("Settings could not be loaded. The existing file has been preserved.")
                                : settings.loadProblem;
        // The profile problem has already been taken from its store above, so it has to travel
        // with the settings error here or this answer would lose it.
        if (!profilesProblem.empty()) error += "\n" + profilesProblem;
        return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, json::dump(Json{{"error", error}}));
    }
    // Read before it is set: the first request to get this far sees false and is answered primary
    // true, the next sees true and is answered primary false.
    bool const primary = !settings.startupClaimed;
    settings.startupClaimed = true;
    Json answer{{"primary", primary}, {"defaultPkiFolder", PkiStore::defaultRoot()}};
    if (!profilesProblem.empty()) answer["storedFileProblem"] = profilesProblem;
    completeOperation(id, UA_STATUSCODE_GOOD, json::dump(answer));
}

// ---- the certificate store ----
//
// Every handler reads the folder on the certificate store's thread: listing a folder of
// thousands of certificates takes most of a second, in which no window could present a frame.
// The work of one request starts once the one before it has ended, and each posts its answer
// when done, so the store changes (trust, creation) and the listings are answered in the order
// they were asked, each listing taken after the changes asked before it.

std::string WorkbenchSession::pkiFolder(std::string const& requested) const {
    // Empty all the way down: the store takes its default root.
    return requested.empty() ? preferences.settingsStore->pkiFolderPath : requested;
}

// Handlers share the one `certificateThread` handle; work started any other way would lose its
// place in the order.
void WorkbenchSession::inPkiTurn(std::function<void()> work) { startInTurn(certificateThread, std::move(work)); }

// Common path of the store handlers: `work` runs on the certificate thread, its result or
// exception becomes a PkiAnswer, and that answer is posted to completePkiOperation. Work may
// simply throw to refuse a request, and should capture its inputs by value because the request
// object belongs to the handler's call.
void WorkbenchSession::answerPkiInTurn(std::uint64_t id, std::function<PkiAnswer(LogSink&)> work) {
    // `post` and `logSink` are copied into the closure, so the work does not read those members of
    // the session from the certificate thread.
    inPkiTurn([this, post = post, anchor = lifetime.ref(), log = logSink, id, work = std::move(work)] {
        // A session shut down meanwhile wants no answer: what is still queued is skipped.
        if (!anchor.alive()) return;
        PkiAnswer answer;
        try {
            // A std::exception becomes a configuration error whose sentence the page can show.
            // Anything else has no sentence to pass on, so it is logged and answered with empty
            // text.
            answer = work(*log);
        } catch (std::exception const& error) {
            answer = PkiAnswer{UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(*log, error)};
        } catch (...) {
            logCaught("WorkbenchSession: certificate store work");
            answer = PkiAnswer{UA_STATUSCODE_BADUNEXPECTEDERROR, std::string()};
        }
        // Tested again because the work may have taken long enough for the session to end.
        if (!anchor.alive()) return;
        try {
            // The posted function runs later still, so it makes its own test before touching
            // `this`. It is mutable because the answer is moved out of the closure.
            post([this, anchor, id, answer = std::move(answer)]() mutable {
                if (anchor.alive()) completePkiOperation(id, std::move(answer));
            });
        } catch (...) {
            logCaught("WorkbenchSession: posting a certificate store answer");
        }
    });
}

// Being noexcept, it must catch whatever completion throws: an exception leaving it would
// terminate the process.
void WorkbenchSession::completePkiOperation(std::uint64_t id, PkiAnswer answer) noexcept {
    // The listing's text goes to the page as written: a folder of thousands of certificates is
    // a megabyte that the main thread need not parse again.
    try {
        runtime.complete(id, OperationResult{answer.status, nullptr, std::move(answer.text)});
    } catch (...) {
        logCaught("WorkbenchSession: a certificate store answer");
    }
}

void WorkbenchSession::onInspectPkiStore(std::uint64_t id, requests::InspectPkiStore const& request) {
    // A missing folder is refused, but an empty one is valid and means the configured folder.
    // pkiFolder resolves it now, before queuing, so a settings change made while the request waits
    // does not redirect it.
    if (!request.pkiFolderPath.value) return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    answerPkiInTurn(id, [folder = pkiFolder(*request.pkiFolderPath.value)](LogSink&) {
        return PkiAnswer{UA_STATUSCODE_GOOD, listing(PkiStore(folder, true))};
    });
}

void WorkbenchSession::onTrustPkiCertificate(std::uint64_t id, requests::TrustPkiCertificate const& request) {
    if (!request.pkiFolderPath.value || !request.sha256.value)
        return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    answerPkiInTurn(id, [folder = pkiFolder(*request.pkiFolderPath.value), sha256 = *request.sha256.value](LogSink&) {
        PkiStore const store(folder, true);
        // Trust first, then list, so the listing shows the outcome. If this throws, no listing is
        // made and answerPkiInTurn sends the error instead.
        store.trustRejected(sha256);
        return PkiAnswer{UA_STATUSCODE_GOOD, listing(store)};
    });
}

void WorkbenchSession::onChoosePkiFolder(std::uint64_t id, requests::ChoosePkiFolder const&) {
    // Runs either from the chooser's callback, possibly after the handler has returned, or
    // directly from the handler when there is no chooser. An empty path means that no folder was
    // chosen.
    auto done = [this, anchor = lifetime.ref(), id](std::string path) {
        if (!anchor.alive()) return;
        if (path.empty()) return completeLater(id, UA_STATUSCODE_GOOD, R"({"cancelled":true})");
        try {
            // The path is known not to be empty here, so it goes to the store without passing
            // through pkiFolder.
            answerPkiInTurn(id, [path = std::move(path)](LogSink&) {
                return PkiAnswer{UA_STATUSCODE_GOOD, listing(PkiStore(path, true))};
            });
        } catch (...) {
            // The handler may have returned long ago, so a failure to queue the work is turned
            // into an answer here instead of being thrown on.
            logCaught("WorkbenchSession: listing a chosen PKI folder");
            completeLater(id, UA_STATUSCODE_BADRESOURCEUNAVAILABLE, std::string());
        }
    };
    if (auto const& choose = commands.directoryChooser()) {
        choose("Select PKI folder", std::move(done));
    } else {
        // Without a chooser the page gets the same answer as for a cancelled dialog.
        done(std::string());
    }
}

// Allows one creation at a time. The handler takes `certificateBusy`, and the queued work gives it
// back after creating the certificate or failing; if queuing itself fails, the handler gives it
// back.
void WorkbenchSession::onCreatePkiCertificate(std::uint64_t id, requests::CreatePkiCertificate const& request) {
    if (!request.pkiFolderPath.value) return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    std::string folder = pkiFolder(*request.pkiFolderPath.value);
    // Serialized now so that the work owns its copy; absent options reach createIdentity as an
    // empty string. This and the folder are prepared before the flag is taken, so an exception
    // here cannot leave it set.
    std::string options = request.options.value ? json::dump(*request.options.value) : std::string();
    // exchange tests and sets in one step. A previous value of true means that another creation
    // holds the flag, so this refusal must not clear it.
    if (certificateBusy.exchange(true)) {
        return completeOperation(id, UA_STATUSCODE_BADINVALIDSTATE,
                                 R"({"error":"Certificate creation is already in progress"})");
    }
    try {
        answerPkiInTurn(id, [this, folder = std::move(folder), options = std::move(options)](LogSink& log) {
            PkiAnswer answer;
            // Caught here, not left to answerPkiInTurn, so that after a std::exception control
            // still reaches the line that clears the flag.
            try {
                PkiStore const store(folder, true);
                std::string const created = store.createIdentity(options);
                Json result = pkiContentsJson(store.inspect());
                result["createdFile"] = created;
                answer = PkiAnswer{UA_STATUSCODE_GOOD, json::dump(result)};
            } catch (std::exception const& error) {
                answer = PkiAnswer{UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(log, error)};
            }
            // Cleared before the answer is posted, so a page that asks for another certificate as
            // soon as it has this answer is not refused because of this one.
            certificateBusy.store(false);
            return answer;
        });
    } catch (...) {
        // The work was not queued and will not clear the flag, so it is cleared here before the
        // exception goes on.
        certificateBusy.store(false);
        throw;
    }
}

// Checks a choice against the folder as it is now and answers with the listing plus the chosen
// name. It stores no selection itself; the checks refuse by throwing, which answerPkiInTurn turns
// into an error answer.
void WorkbenchSession::onSelectPkiCertificate(std::uint64_t id, requests::SelectPkiCertificate const& request) {
    if (!request.pkiFolderPath.value || !request.certificateFile.value)
        return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    answerPkiInTurn(
        id, [folder = pkiFolder(*request.pkiFolderPath.value), file = *request.certificateFile.value](LogSink&) {
            PkiContents const contents = PkiStore(folder, true).inspect();
            // An empty name skips the checks and comes back as an empty `selectedFile`, which lets
            // the page select nothing.
            if (!file.empty()) {
                PkiCertificate const* const selected = ownCertificate(contents, file);
                if (selected == nullptr) throw std::runtime_error("Certificate is no longer in own/certs");
                if (!selected->error.empty()) throw std::runtime_error(selected->error);
            }
            Json result = pkiContentsJson(contents);
            result["selectedFile"] = file;
            return PkiAnswer{UA_STATUSCODE_GOOD, json::dump(result)};
        });
}

// An unusable configuration is a result here, not a failed operation: the checks throw to the
// local catch, and the answer has status good with `valid` false and the reason in `error`.
// Missing fields count as empty ones.
void WorkbenchSession::onValidatePkiConfiguration(std::uint64_t id, requests::ValidatePkiConfiguration const& request) {
    answerPkiInTurn(id, [folder = pkiFolder(request.pkiFolderPath.value.value_or(std::string())),
                         certificateFile = request.certificateFile.value.value_or(std::string()),
                         keyFile = request.privateKeyFile.value.value_or(std::string())](LogSink&) {
        Json result{{"valid", false}, {"error", ""}};
        try {
            PkiStore const store(folder, false);
            // The order of the checks decides which problem the page sees: trust files come before
            // a missing selection, and that before problems of the certificate itself.
            store.validateTrustFiles();
            PkiContents const contents = store.inspect();
            if (certificateFile.empty() || keyFile.empty())
                throw std::runtime_error("Select an application certificate and its private key.");
            PkiCertificate const* const selected = ownCertificate(contents, certificateFile);
            if (selected == nullptr) throw std::runtime_error("The selected certificate is missing.");
            if (!selected->error.empty()) throw std::runtime_error(selected->error);
            // Compares file names only: a certificate listed with key a.pem fails when the request
            // names b.pem.
            if (selected->privateKeyFileName != keyFile)
                throw std::runtime_error("The selected private key does not match the certificate.");
            // Reached only when no check has thrown, so `error` is still the empty string.
            result["valid"] = true;
            result["applicationUri"] = selected->applicationUri;
            result["root"] = contents.root;
        } catch (std::exception const& error) {
            result["error"] = error.what();
        }
        return PkiAnswer{UA_STATUSCODE_GOOD, json::dump(result)};
    });
}

}  // namespace xq::torvan
