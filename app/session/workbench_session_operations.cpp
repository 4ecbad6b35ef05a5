// The operations a workbench session answers itself: settings, profiles, start-up,
// connection information, performance statistics and the certificate store.
#include <open62541/types.h>

#include <exception>
#include <utility>

#include "connection/connection_info.hpp"
#include "connection/pki_contents.hpp"
#include "connection/pki_store.hpp"
#include "datatype/json_writer.hpp"
#include "session/workbench_session.hpp"
#include "support/caught.hpp"

namespace xq::torvan {

namespace {

using Json = nlohmann::ordered_json;

// The answer of a refused certificate-store operation, {"error": sentence}; the sentence also
// goes to the log. Any thread, as the sink allows.
std::string errorObject(LogSink& log, std::exception const& error) {
    log.append(xq::LogLevel::Warning, xq::LogCategory::Application, std::string("Certificate store: ") + error.what());
    return json::dump(Json{{"error", error.what()}});
}

std::string listing(PkiStore const& store) { return json::dump(pkiContentsJson(store.inspect())); }

}  // namespace

void WorkbenchSession::onGetApplicationSettings(std::uint64_t id, requests::GetApplicationSettings const& request) {
    SettingsStore& settings = *preferences.settingsStore;
    if (request.legacy.value) {
        Json legacy = Json::object();
        if (request.legacy.value->appearance.value) legacy["appearance"] = *request.legacy.value->appearance.value;
        if (request.legacy.value->historyLimit.value)
            legacy["historyLimit"] = *request.legacy.value->historyLimit.value;
        json::Document const document(json::dump(legacy));
        if (!settings.importLegacy(document.root()))
            return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, std::string());
    }
    if (!settings.loadOk) return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, std::string());
    completeOperation(id, UA_STATUSCODE_GOOD, preferences.snapshotJson());
}

void WorkbenchSession::sendConnectionProfilesResult(std::uint64_t id) {
    completeOperation(id, UA_STATUSCODE_GOOD, preferences.profileStore->bridgeJson());
}

void WorkbenchSession::onDeleteConnectionProfile(std::uint64_t id, requests::DeleteConnectionProfile const& request) {
    if (!request.profileId.value || request.profileId.value->empty())
        return completeOperation(id, UA_STATUSCODE_BADDECODINGERROR, std::string());
    preferences.profileStore->removeProfile(*request.profileId.value, [this, alive = lifetime.ref(), id](bool removed) {
        if (!alive.alive()) return;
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

void WorkbenchSession::onBeginApplicationStartup(std::uint64_t id, requests::BeginApplicationStartup const&) {
    SettingsStore& settings = *preferences.settingsStore;
    // A stored file that could not be loaded is told once, in the window that starts first, by
    // its own message (path, reason, what this run does without it).
    std::string const profilesProblem = preferences.profileStore->takeLoadProblemForStartup();
    if (!settings.loadOk) {
        std::string error = settings.loadProblem.empty()
                                ? std::string("Settings could not be loaded. The existing file has been preserved.")
                                : settings.loadProblem;
        if (!profilesProblem.empty()) error += "\n" + profilesProblem;
        return completeOperation(id, UA_STATUSCODE_BADNOTWRITABLE, json::dump(Json{{"error", error}}));
    }
    bool const primary = !settings.startupClaimed;
    settings.startupClaimed = true;
    Json answer{{"primary", primary}, {"defaultPkiFolder", PkiStore::defaultRoot()}};
    if (!profilesProblem.empty()) answer["storedFileProblem"] = profilesProblem;
    completeOperation(id, UA_STATUSCODE_GOOD, json::dump(answer));
}

// ---- the certificate store ----

std::string WorkbenchSession::pkiFolder(std::string const& requested) const {
    // Empty all the way down: the store takes its default root.
    return requested.empty() ? preferences.settingsStore->pkiFolderPath : requested;
}

void WorkbenchSession::onInspectPkiStore(std::uint64_t id, requests::InspectPkiStore const& request) {
    if (!request.pkiFolderPath.value) return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    std::string answer;
    try {
        answer = listing(PkiStore(pkiFolder(*request.pkiFolderPath.value), true));
    } catch (std::exception const& error) {
        return completeOperation(id, UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(*logSink, error));
    }
    completeOperation(id, UA_STATUSCODE_GOOD, answer);
}

void WorkbenchSession::onTrustPkiCertificate(std::uint64_t id, requests::TrustPkiCertificate const& request) {
    if (!request.pkiFolderPath.value || !request.sha256.value)
        return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    std::string answer;
    try {
        PkiStore const store(pkiFolder(*request.pkiFolderPath.value), true);
        store.trustRejected(*request.sha256.value);
        answer = listing(store);
    } catch (std::exception const& error) {
        return completeOperation(id, UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(*logSink, error));
    }
    completeOperation(id, UA_STATUSCODE_GOOD, answer);
}

void WorkbenchSession::onChoosePkiFolder(std::uint64_t id, requests::ChoosePkiFolder const&) {
    auto done = [this, anchor = lifetime.ref(), id](std::string path) {
        if (!anchor.alive()) return;
        if (path.empty()) return completeLater(id, UA_STATUSCODE_GOOD, R"({"cancelled":true})");
        std::string answer;
        try {
            answer = listing(PkiStore(path, true));
        } catch (std::exception const& error) {
            return completeLater(id, UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(*logSink, error));
        }
        completeLater(id, UA_STATUSCODE_GOOD, answer);
    };
    if (auto const& choose = commands.directoryChooser()) {
        choose("Select PKI folder", std::move(done));
    } else {
        done(std::string());
    }
}

void WorkbenchSession::onCreatePkiCertificate(std::uint64_t id, requests::CreatePkiCertificate const& request) {
    if (!request.pkiFolderPath.value) return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    std::string folder = pkiFolder(*request.pkiFolderPath.value);
    std::string options = request.options.value ? json::dump(*request.options.value) : std::string();
    if (certificateBusy.exchange(true)) {
        return completeOperation(id, UA_STATUSCODE_BADINVALIDSTATE,
                                 R"({"error":"Certificate creation is already in progress"})");
    }
    if (certificateThread.joinable()) certificateThread.join();
    try {
        certificateThread = std::thread(
            [this, post = post, anchor = lifetime.ref(), id, folder = std::move(folder), options = std::move(options)] {
                std::uint32_t status = UA_STATUSCODE_GOOD;
                std::string answer;
                try {
                    PkiStore const store(folder, true);
                    std::string const created = store.createIdentity(options);
                    Json result = pkiContentsJson(store.inspect());
                    result["createdFile"] = created;
                    answer = json::dump(result);
                } catch (std::exception const& error) {
                    status = UA_STATUSCODE_BADCONFIGURATIONERROR;
                    answer = errorObject(*logSink, error);
                }
                certificateBusy.store(false);
                if (!anchor.alive()) return;
                try {
                    post([this, anchor, id, status, answer = std::move(answer)] {
                        if (anchor.alive()) completeLater(id, status, answer);
                    });
                } catch (...) {
                    logCaught("WorkbenchSession: posting a created certificate");
                }
            });
    } catch (...) {
        certificateBusy.store(false);
        throw;
    }
}

void WorkbenchSession::onSelectPkiCertificate(std::uint64_t id, requests::SelectPkiCertificate const& request) {
    if (!request.pkiFolderPath.value || !request.certificateFile.value)
        return completeOperation(id, UA_STATUSCODE_BADINVALIDARGUMENT, std::string());
    std::string const& file = *request.certificateFile.value;
    std::string answer;
    try {
        PkiContents const contents = PkiStore(pkiFolder(*request.pkiFolderPath.value), true).inspect();
        if (!file.empty()) {
            PkiCertificate const* selected = nullptr;
            for (auto const& certificate : contents.own) {
                if (certificate.fileName == file) {
                    selected = &certificate;
                    break;
                }
            }
            if (selected == nullptr) throw std::runtime_error("Certificate is no longer in own/certs");
            if (!selected->error.empty()) throw std::runtime_error(selected->error);
        }
        Json result = pkiContentsJson(contents);
        result["selectedFile"] = file;
        answer = json::dump(result);
    } catch (std::exception const& error) {
        return completeOperation(id, UA_STATUSCODE_BADCONFIGURATIONERROR, errorObject(*logSink, error));
    }
    completeOperation(id, UA_STATUSCODE_GOOD, answer);
}

void WorkbenchSession::onValidatePkiConfiguration(std::uint64_t id, requests::ValidatePkiConfiguration const& request) {
    Json result{{"valid", false}, {"error", ""}};
    try {
        PkiStore const store(pkiFolder(request.pkiFolderPath.value.value_or(std::string())), false);
        store.validateTrustFiles();
        PkiContents const contents = store.inspect();
        std::string const certificateFile = request.certificateFile.value.value_or(std::string());
        std::string const keyFile = request.privateKeyFile.value.value_or(std::string());
        if (certificateFile.empty() || keyFile.empty())
            throw std::runtime_error("Select an application certificate and its private key.");
        PkiCertificate const* selected = nullptr;
        for (auto const& certificate : contents.own) {
            if (certificate.fileName == certificateFile) {
                selected = &certificate;
                break;
            }
        }
        if (selected == nullptr) throw std::runtime_error("The selected certificate is missing.");
        if (!selected->error.empty()) throw std::runtime_error(selected->error);
        if (selected->privateKeyFileName != keyFile)
            throw std::runtime_error("The selected private key does not match the certificate.");
        result["valid"] = true;
        result["applicationUri"] = selected->applicationUri;
        result["root"] = contents.root;
    } catch (std::exception const& error) {
        result["error"] = error.what();
    }
    completeOperation(id, UA_STATUSCODE_GOOD, json::dump(result));
}

}  // namespace xq::torvan
