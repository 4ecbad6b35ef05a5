// The application-wide settings, kept in settings.json in the configuration folder: welcome
// flow, update check, server trust mode, appearance, the client's application description,
// history length, main-window layout, MCP and simulation settings and the PKI choice.
//
//     auto settings = std::make_shared<SettingsStore>(SettingsStore::defaultPath());
//     json::Document change(R"({"appearance":"dark","layout":{"treeWidth":300}})");
//     if (!settings->update(change.root())) { /* refused or not written: nothing changed */ }
//     send(settings->json());
//
// Every change is validated on a copy, written, and only then taken over, so a refused or
// unwritten update leaves the store and the file as they were. A file that exists but cannot
// be loaded leaves the defaults in place and loadOk false for the whole run: nothing is
// written, and the user's file keeps its bytes. An update whose file would be larger than the
// loader reads (4 MiB) is refused, so the file always loads at the next start.
//
// Several running instances share the file: update takes ConfigFileLock, re-reads the file
// and applies the change on top of what is there, so one instance does not undo another's
// settings.
//
// A plain copyable value; no internal locking. The process-wide store is shared by pointer
// and used on the GTK main thread only. An empty path makes a store that never touches disk.
#pragma once

#include <cstdint>
#include <string>

#include <xq/types/sequence_checker.hpp>

#include "datatype/json_value.hpp"

namespace xq::torvan {

class SettingsStore {
public:
    static constexpr std::size_t kMaxFileBytes = 4194304;

    explicit SettingsStore(std::string path);

    static std::string defaultPath();

    // The file's text without its final newline.
    std::string json() const;
    // Validates and takes the members present in value; may leave some taken when it fails,
    // so it is only called on a copy. Never touches the disk.
    bool apply(json::Value const& value);
    // Applies value to a copy of the settings as they stand on disk, writes it, takes it over.
    bool update(json::Value const& value);
    // Carries "appearance" and "historyLimit" over from the web application's former local
    // storage, once, and never over settings that were loaded or saved.
    bool importLegacy(json::Value const& value);

    std::string path;
    std::string clientDescription;
    std::string serverTrustMode = "pkiFolder";
    std::string pkiFolderPath;
    std::string pkiCertificateFile;
    std::string pkiPrivateKeyFile;
    std::string appearance = "system";
    std::uint32_t historyLimit = 5;
    std::uint32_t treeWidth = 280;
    std::uint32_t mcpSettingsRatio = 60;
    std::string referenceTable;  // empty until a reference table was applied once
    std::string namespaceColors = "[]";
    std::string mcp;
    std::string simulation;
    bool welcomeCompleted = false;
    bool checkForUpdatesOnStartup = true;

    // Run-time only, never written.
    bool startupClaimed = false;
    bool persisted = false;
    bool loadOk = true;
    // While loadOk is false: the message that names the file and says what is wrong with it.
    std::string loadProblem;

private:
    enum class Load { Missing, Loaded, Failed };
    Load load();
    Load load(std::string& reason);
    bool write(json::Value const& value, bool keepPersisted);
    // Debug builds abort when the store is used from a second thread.
    xq::SequenceChecker sequence_;
};

}  // namespace xq::torvan
