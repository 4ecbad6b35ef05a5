/*
 * Holds the application settings in memory, checks incoming JSON against fixed ranges and saves
 * the result as one JSON file. load and write both work on a separate store object and move it
 * into this one only when every step succeeded, because apply changes fields as it goes. A change
 * through update or importLegacy takes the file lock, reads the file again, applies the new
 * members on top and replaces the file. A file that failed to load blocks later writes through
 * loadOk, so its bytes stay as they are. Structured settings are kept as JSON text rebuilt from
 * checked parts, which json() splices in directly.
 */
#include "store/settings_store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <utility>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "store/config_file_lock.hpp"
#include "store/mcp_settings.hpp"
#include "store/private_config.hpp"
#include "store/simulation_settings.hpp"
#include "store/stored_file_problem.hpp"

namespace xq::torvan {
namespace {

using json::quote;

constexpr char kProductUri[] = "https://www.xq-automation.com/xq-torvan";

// The C++ literal holds a single backslash; quote escapes it again for JSON. The result has the
// same member order as applyClientDescription writes.
std::string defaultClientDescription() {
    return "{\"applicationName\":" + quote("xq\\Torvan Client") +
           ",\"applicationNameLocale\":\"en\",\"productUri\":" + quote(kProductUri) +
           ",\"applicationUri\":\"urn:xq-automation:xq-torvan:client\"}";
}

char const* literal(bool value) { return value ? "true" : "false"; }

// An optional integral member within [minimum, maximum]; 5 and 5.0 pass, 5.5, -1 and "5" fail.
// An absent member keeps out as it is.
bool readBoundedUnsigned(json::Value const& value, std::uint32_t& out, std::uint32_t minimum, std::uint32_t maximum) {
    if (!value.valid()) return true;
    double number = 0;
    unsigned long integer = 0;
    if (!value.number(number) || !value.unsignedInteger(integer)) return false;
    if (static_cast<double>(integer) != number) return false;
    // The range is tested on the wide integer, before the cast to 32 bits could cut a large value
    // down into the range.
    if (integer < minimum || integer > maximum) return false;
    out = static_cast<std::uint32_t>(integer);
    return true;
}

// An absent member passes and leaves out as it is; a present one must be a boolean.
bool readOptionalBoolean(json::Value const& value, bool& out) { return !value.valid() || value.boolean(out); }

// An absent member passes. A present one must match a name exactly, case included, and out changes
// only on a match.
bool readOneOf(json::Value const& value, std::string& out, std::initializer_list<char const*> names) {
    if (!value.valid()) return true;
    std::string text;
    if (!value.string(text)) return false;
    for (char const* name : names) {
        if (text == name) {
            out = std::move(text);
            return true;
        }
    }
    return false;
}

bool hasNul(std::string const& text) { return text.find('\0') != std::string::npos; }

bool isHexColor(std::string const& text) {
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        char const c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// Rebuilds the list from the checked members instead of keeping the raw text, so unknown members
// fall away. One bad or repeated entry refuses the whole list, and out is assigned only at the
// end. An empty list gives "[]".
bool applyNamespaceColors(json::Value const& value, std::string& out) {
    if (!value.isArray()) return false;
    std::vector<json::Value> const elements = value.elements();
    if (elements.size() > 4096) return false;
    std::set<std::string> seen;
    std::string text = "[";
    for (json::Value const& element : elements) {
        std::string uri;
        std::string color;
        bool enabled = false;
        if (!element.field("uri").string(uri) || uri.empty() || uri.size() > 4096 || hasNul(uri)) return false;
        if (!seen.insert(uri).second) return false;
        if (!element.field("color").string(color) || !isHexColor(color)) return false;
        if (!element.field("enabled").boolean(enabled)) return false;
        // More than the opening bracket means an entry is already there and needs a comma.
        if (text.size() > 1) text += ',';
        text += "{\"uri\":" + quote(uri) + ",\"color\":" + quote(color) + ",\"enabled\":" + literal(enabled) + "}";
    }
    out = text + "]";
    return true;
}

// Needs 1 to 128 columns with distinct fields and at most one sort entry. Like the colors, the
// text is rebuilt from checked parts and reaches out only when everything passed.
bool applyReferenceTable(json::Value const& value, std::string& out) {
    if (!value.isObject()) return false;
    json::Value const columns = value.field("columns");
    json::Value const sort = value.field("sort");
    if (!columns.isArray() || !sort.isArray()) return false;
    std::vector<json::Value> const columnList = columns.elements();
    std::vector<json::Value> const sortList = sort.elements();
    if (columnList.empty() || columnList.size() > 128 || sortList.size() > 1) return false;

    std::set<std::string> fields;
    std::string text = "{\"columns\":[";
    for (json::Value const& column : columnList) {
        std::string field;
        bool visible = false;
        std::uint32_t width = 0;
        if (!column.field("field").string(field) || field.empty() || field.size() > 128 || hasNul(field)) return false;
        if (!fields.insert(field).second) return false;
        if (!column.field("visible").boolean(visible)) return false;
        json::Value const widthValue = column.field("width");
        // The valid test is needed because readBoundedUnsigned accepts an absent member, which
        // would leave a width of 0, below the minimum of 40.
        if (!widthValue.valid() || !readBoundedUnsigned(widthValue, width, 40, 4096)) return false;
        if (text.back() != '[') text += ',';
        text += "{\"field\":" + quote(field) + ",\"width\":" + std::to_string(width) +
                ",\"visible\":" + literal(visible) + "}";
    }
    text += "],\"sort\":[";
    for (json::Value const& entry : sortList) {
        std::string field;
        std::string direction;
        // The columns are read first so that a sort can be held to one of their fields.
        if (!entry.field("field").string(field) || !fields.contains(field)) return false;
        if (!entry.field("sort").string(direction) || (direction != "asc" && direction != "desc")) return false;
        text += "{\"field\":" + quote(field) + ",\"sort\":" + quote(direction) + "}";
    }
    out = text + "]}";
    return true;
}

// Refuses control bytes, NUL included, and lets bytes from 0x80 up pass, so UTF-8 text is
// accepted. Without the unsigned cast, such a byte would be negative where char is signed and fail
// the test against 0x20.
bool isPlainText(std::string const& text) {
    if (text.size() > 4096) return false;
    for (char const c : text) {
        unsigned char const byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// A shallow test only: some colon and no space. "urn:x" passes, "example" does not.
bool isUri(std::string const& text) {
    return !text.empty() && text.find(':') != std::string::npos && text.find(' ') == std::string::npos;
}

bool applyClientDescription(json::Value const& value, std::string& out) {
    if (!value.isObject()) return false;
    std::string name;
    std::string locale;
    std::string productUri;
    std::string applicationUri;
    if (!value.field("applicationName").string(name) || !value.field("applicationNameLocale").string(locale) ||
        !value.field("productUri").string(productUri) || !value.field("applicationUri").string(applicationUri)) {
        return false;
    }
    for (std::string const* text : {&name, &locale, &productUri, &applicationUri}) {
        if (!isPlainText(*text)) return false;
    }
    // Refuses an empty name as well as one of spaces only, since both have no other character to
    // find. An empty locale, by contrast, passes the checks below.
    if (name.find_first_not_of(' ') == std::string::npos) return false;
    if (locale.size() > 128) return false;
    for (char const c : locale) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (!isUri(productUri) || !isUri(applicationUri)) return false;
    out = "{\"applicationName\":" + quote(name) + ",\"applicationNameLocale\":" + quote(locale) +
          ",\"productUri\":" + quote(productUri) + ",\"applicationUri\":" + quote(applicationUri) + "}";
    return true;
}

// The length 4 makes the NUL part of the searched set; without it the text would end after the
// colon. An empty name passes here, and apply decides whether it may stand.
bool isPkiFileName(std::string const& name) {
    return name.size() <= 255 && name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos && name != "." &&
           name != "..";
}

// All three members must be present, unlike the optional settings in apply. The port lies within
// 1024 to 65535 and the speed within 0.1 to 100, both ends included.
bool applySimulation(json::Value const& value, std::string& out) {
    if (!value.isObject()) return false;
    json::Value const port = value.field("port");
    std::uint32_t portNumber = 0;
    if (!port.valid() || !readBoundedUnsigned(port, portNumber, 1024, 65535)) return false;
    SimulationSettings simulation;
    simulation.port = static_cast<std::int32_t>(portNumber);
    if (!value.field("allowRemote").boolean(simulation.allowRemote)) return false;
    if (!value.field("speed").number(simulation.speed)) return false;
    // NaN compares false with both bounds and would slip through the range test without isfinite.
    if (!std::isfinite(simulation.speed) || simulation.speed < 0.1 || simulation.speed > 100) return false;
    out = simulation.json();
    return true;
}

}  // namespace

// The defaults are in place before the load, so a missing file leaves a usable, writable store. An
// empty path skips the load and gives a store in memory only. After a failed load the defaults
// stay, but write refuses.
SettingsStore::SettingsStore(std::string file)
    : path(std::move(file)),
      clientDescription(defaultClientDescription()),
      mcp(McpSettings{}.json()),
      simulation(SimulationSettings{}.json()) {
    if (!path.empty() && load() == Load::Failed) loadOk = false;
}

std::string SettingsStore::defaultPath() {
    std::string const folder = configDirectory();
    // configDirectory returns an absolute path or one ending in its own folder name, so the text
    // is never empty and back() is valid.
    return folder.back() == '/' ? folder + "settings.json" : folder + "/settings.json";
}

// Wraps the other load and turns its short reason into the full message in loadProblem, which is
// set only on failure.
SettingsStore::Load SettingsStore::load() {
    std::string reason;
    Load const outcome = load(reason);
    if (outcome == Load::Failed) loadProblem = storedFileMessage(StoredFile::Settings, path, reason);
    return outcome;
}

// Missing is told apart from Failed because only a file that exists but cannot be used must block
// writing. On either outcome the settings in this object stay unchanged.
SettingsStore::Load SettingsStore::load(std::string& reason) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) return Load::Missing;
        reason = unreadableProblem(errno);
        return Load::Failed;
    }
    if (!S_ISREG(status.st_mode) || status.st_size < 0) {
        reason = notARegularFileProblem();
        return Load::Failed;
    }
    if (static_cast<std::size_t>(status.st_size) > kMaxFileBytes) {
        reason = tooLargeProblem(kMaxFileBytes);
        return Load::Failed;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = unreadableProblem(errno);
        return Load::Failed;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        // A stream does not promise an errno for a failed read, so a general input error is named.
        reason = unreadableProblem(EIO);
        return Load::Failed;
    }

    json::Document const document(std::move(text));
    if (!document.valid()) {
        reason = jsonTextProblem(document);
        return Load::Failed;
    }
    json::Value const root = document.root();
    // Members absent from the file keep the values this object has now, which are the defaults in
    // a newly built store.
    SettingsStore copy = *this;
    std::uint32_t version = 0;
    // An absent version passes readBoundedUnsigned and leaves 0, so the second test is what
    // refuses it.
    if (!readBoundedUnsigned(root.field("schemaVersion"), version, 1, 1) || version != 1) {
        reason = "has no \"schemaVersion\" of 1";
        return Load::Failed;
    }
    if (!copy.apply(root)) {
        reason = "holds a setting of the wrong kind or out of its range";
        return Load::Failed;
    }
    copy.persisted = true;
    copy.loadOk = true;
    *this = std::move(copy);
    return Load::Loaded;
}

// Takes a partial object: absent members keep their values. Fields change one after another, so on
// false the earlier ones may already be new; load and write therefore call it on an object they
// throw away on failure. With a historyLimit of 21, for instance, a valid appearance in the same
// object has already been taken.
bool SettingsStore::apply(json::Value const& value) {
    sequence_.check("SettingsStore::apply");
    if (!value.isObject()) return false;
    if (!readOptionalBoolean(value.field("welcomeCompleted"), welcomeCompleted)) return false;
    if (!readOptionalBoolean(value.field("checkForUpdatesOnStartup"), checkForUpdatesOnStartup)) return false;
    if (!readOneOf(value.field("serverTrustMode"), serverTrustMode, {"pkiFolder", "acceptAll"})) return false;
    if (!readOneOf(value.field("appearance"), appearance, {"system", "light", "dark"})) return false;
    if (!readBoundedUnsigned(value.field("historyLimit"), historyLimit, 1, 20)) return false;

    if (json::Value const layout = value.field("layout"); layout.valid()) {
        if (!layout.isObject()) return false;
        if (!readBoundedUnsigned(layout.field("treeWidth"), treeWidth, 160, 520)) return false;
        if (!readBoundedUnsigned(layout.field("mcpSettingsRatio"), mcpSettingsRatio, 20, 80)) return false;
        if (json::Value const colors = layout.field("namespaceColors"); colors.valid()) {
            if (!applyNamespaceColors(colors, namespaceColors)) return false;
        }
        if (json::Value const table = layout.field("referenceTable"); table.valid()) {
            if (!applyReferenceTable(table, referenceTable)) return false;
        }
    }
    if (json::Value const description = value.field("clientDescription"); description.valid()) {
        if (!applyClientDescription(description, clientDescription)) return false;
    }
    if (json::Value const pki = value.field("pki"); pki.valid()) {
        if (!pki.isObject()) return false;
        // Once "pki" is present its three members are required together, though each may be an
        // empty text.
        if (!pki.field("folderPath").string(pkiFolderPath) ||
            !pki.field("certificateFile").string(pkiCertificateFile) ||
            !pki.field("privateKeyFile").string(pkiPrivateKeyFile)) {
            return false;
        }
        if (hasNul(pkiFolderPath) || pkiFolderPath.size() > 32768) return false;
        if (!isPkiFileName(pkiCertificateFile) || !isPkiFileName(pkiPrivateKeyFile)) return false;
        // Certificate and key come as a pair: both named or both empty.
        if (pkiCertificateFile.empty() != pkiPrivateKeyFile.empty()) return false;
    }
    if (json::Value const simulationValue = value.field("simulation"); simulationValue.valid()) {
        if (!applySimulation(simulationValue, simulation)) return false;
    }
    if (json::Value const mcpValue = value.field("mcp"); mcpValue.valid()) return normalizeMcpSettings(mcpValue, mcp);
    return true;
}

// clientDescription, namespaceColors, referenceTable, mcp and simulation are JSON text already and
// go in unquoted; quoting them would turn them into strings that apply refuses. The members
// written here must stay ones that apply accepts, or the next load fails.
std::string SettingsStore::json() const {
    sequence_.check("SettingsStore::json");
    std::string out = "{\"schemaVersion\":1,\"welcomeCompleted\":";
    out += literal(welcomeCompleted);
    out += ",\"checkForUpdatesOnStartup\":";
    out += literal(checkForUpdatesOnStartup);
    out += ",\"serverTrustMode\":" + quote(serverTrustMode);
    out += ",\"appearance\":" + quote(appearance);
    out += ",\"clientDescription\":" + clientDescription;
    out += ",\"historyLimit\":" + std::to_string(historyLimit);
    out += ",\"layout\":{\"treeWidth\":" + std::to_string(treeWidth);
    out += ",\"mcpSettingsRatio\":" + std::to_string(mcpSettingsRatio);
    out += ",\"namespaceColors\":" + namespaceColors;
    // Left out while empty, because an empty text would leave the member without a value.
    if (!referenceTable.empty()) out += ",\"referenceTable\":" + referenceTable;
    out += "},\"mcp\":" + mcp;
    out += ",\"simulation\":" + simulation;
    out += ",\"pki\":{\"folderPath\":" + quote(pkiFolderPath) + ",\"certificateFile\":" + quote(pkiCertificateFile) +
           ",\"privateKeyFile\":" + quote(pkiPrivateKeyFile) + "}}";
    return out;
}

bool SettingsStore::update(json::Value const& value) { return write(value, false); }

// Returns false with this object and the file unchanged when the lock, the reading, the checks or
// the replacement fail. With onlyWhenUnpersisted, settings already saved win over value.
bool SettingsStore::write(json::Value const& value, bool onlyWhenUnpersisted) {
    sequence_.check("SettingsStore::write");
    if (!loadOk) return false;
    // Held from before the second read until after the replacement, so another writer taking the
    // same lock cannot save in between and lose its change.
    ConfigFileLock const lock(path);
    if (!lock.held()) return false;

    // Build on the file as it is now: another instance may have changed it since we read it.
    SettingsStore next = *this;
    if (!path.empty()) {
        // Built with an empty path so that the constructor does not load; the explicit load below
        // then tells Missing, Loaded and Failed apart.
        SettingsStore onDisk{std::string()};
        onDisk.path = path;
        switch (onDisk.load()) {
            case Load::Failed: return false;  // someone broke it meanwhile: keep their bytes
            case Load::Loaded:
                // startupClaimed is not part of the file, so the store read from disk would
                // otherwise lose it.
                onDisk.startupClaimed = startupClaimed;
                next = std::move(onDisk);
                break;
            // With the file gone, next keeps the values in memory and the save creates the file
            // again from them.
            case Load::Missing: break;
        }
    }
    // Another instance saved settings after this one started: take those over and leave value
    // unused.
    if (onlyWhenUnpersisted && next.persisted) {
        *this = std::move(next);
        return true;
    }
    if (!next.apply(value)) return false;
    std::string const text = next.json() + "\n";
    if (text.size() > kMaxFileBytes) return false;  // the next start could not read it back
    // For an empty path this succeeds without writing, so a store in memory takes the change too.
    if (!writePrivateConfig(path, text)) return false;
    next.persisted = true;
    *this = std::move(next);
    return true;
}

// Carries over only "appearance" and "historyLimit"; other members are ignored. Once settings have
// been saved it does nothing and reports success, so repeating the call is harmless to them.
bool SettingsStore::importLegacy(json::Value const& value) {
    sequence_.check("SettingsStore::importLegacy");
    if (!value.isObject()) return false;
    if (persisted) return true;
    std::string text = "{";
    if (json::Value const appearanceValue = value.field("appearance"); appearanceValue.valid()) {
        std::string name;
        // Only the kind is tested here; the allowed names and the range of the limit are left to
        // apply, which refuses the import as a whole.
        if (!appearanceValue.string(name)) return false;
        text += "\"appearance\":" + quote(name) + ",";
    }
    // encoded() re-quotes a string, so a string can neither pass for a number nor carry
    // further members into the text.
    if (json::Value const limit = value.field("historyLimit"); limit.valid()) {
        text += "\"historyLimit\":" + limit.encoded() + ",";
    }
    // Removes the comma after the last member: {"appearance":"dark", becomes
    // {"appearance":"dark"}. With neither member present the text is {} and write still saves the
    // current settings.
    if (text.back() == ',') text.pop_back();
    text += "}";
    json::Document const document(text);
    return write(document.root(), true);
}

}  // namespace xq::torvan
