/*
 * Turns the bytes of a profiles file into checked connection profiles, and turns profiles back
 * into text for the file or for the pages. Reading goes from the file type check through a bounded
 * read to the JSON parse. The parse first builds candidates in file order and then picks from them
 * in the order of the recent list. A refusal at one of these stages gives a result with ok false
 * and a reason. Credential ids of entries left behind are gathered along the way and reported at
 * the end, minus those a loaded profile still uses. File and page output share one profile writer,
 * so both forms keep the same member order.
 */
#include "store/profiles_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"
#include "store/connection_profile_store.hpp"
#include "store/stored_file_problem.hpp"

namespace xq::torvan {
namespace {

// Unknown means that stat failed for a reason other than a missing file; errno then still holds
// that reason for the caller's message.
enum class FileState { Missing, Regular, NotRegular, Unknown };

// stat follows symbolic links, so a link to a regular file counts as Regular. Looking at the type
// before opening matters for a FIFO, where a read-only open would wait for a writer.
FileState fileState(std::string const& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return errno == ENOENT ? FileState::Missing : FileState::Unknown;
    return S_ISREG(status.st_mode) ? FileState::Regular : FileState::NotRegular;
}

// Failed leaves the cause in errno, and TooLarge needs no errno. With both, text may already hold
// the part that was read.
enum class Read { Done, TooLarge, Failed };

// An empty file reads as Done: the parse names it.
Read readBounded(std::string const& path, std::string& text) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Read::Failed;
    std::array<char, 16384> chunk;
    Read outcome = Read::Done;
    for (;;) {
        ssize_t const n = ::read(fd, chunk.data(), chunk.size());
        // A signal arrived before data was read. Nothing is lost, so the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome = Read::Failed;
            break;
        }
        if (n == 0) break;
        // Tested before the append, so text never grows past the limit whatever size the file has
        // or grows to while it is read. A file of exactly kMaxFileBytes passes.
        if (text.size() + static_cast<std::size_t>(n) > ConnectionProfileStore::kMaxFileBytes) {
            outcome = Read::TooLarge;
            break;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // close may change errno, and readProfilesFile builds its message from the errno of the failed
    // open or read.
    int const error = errno;
    ::close(fd);
    errno = error;
    return outcome;
}

// ok keeps its default of false and the profile list stays empty, so a refusal never carries half
// of a parsed file.
ProfilesFile refused(std::string problem) {
    ProfilesFile file;
    file.problem = std::move(problem);
    return file;
}

// True when any object key holds a NUL character, raw or escaped. The store never writes one,
// so a file with one is not ours to rewrite: reading it as if the key were absent would drop
// it at the next save.
bool hasKeyWithNul(json::Document const& document) {
    json::TokenizeResult const& result = document.result();
    // One counter per token, indexed by the parent. The children of an object come as key, value,
    // key, value, so an even count marks a key: in {"a":1,"b":2} the counts are 0 for "a", 1 for
    // 1, 2 for "b" and 3 for 2.
    std::vector<std::uint32_t> children(result.tokenCount, 0);
    for (std::uint32_t i = 0; i < result.tokenCount; ++i) {
        std::uint32_t const parent = result.tokens[i].parent;
        // The root has no parent and array elements have no keys. The test must come before the
        // counter is touched, since kNoParent is no index.
        if (parent == json::kNoParent || result.tokens[parent].type != json::TokenType::Object) continue;
        if (children[parent]++ % 2 != 0) continue;  // a member's value
        std::string key;
        if (json::Value(&document, i).string(key) && key.find('\0') != std::string::npos) return true;
    }
    return false;
}

// Leaves out as it was when the member is absent or not a string, so callers set their default
// before the call.
void readStringMember(json::Value const& object, char const* key, std::string& out) {
    std::string text;
    if (object.field(key).string(text)) out = std::move(text);
}

// The entries of the file that carry one id, in file order, and the first not yet taken.
struct FileIdEntries {
    std::vector<std::size_t> indices;
    // Position in indices, not in the candidate list. It moves up by one for each recent id that
    // takes an entry and stops at indices.size().
    std::size_t next = 0;
};

// What the pages are given of a profile's workspace: in the file and in a list it is written
// whole; a notification names the ones the pages already hold by digest only.
enum class WorkspaceForm { Whole, Named };

// mcp and workspace go into the output as they are, without quoting, so both must already hold
// complete JSON. The other strings pass through json::quote.
void writeProfileJson(std::string& out, ConnectionProfile const& profile, bool fileForm,
                      WorkspaceForm workspace = WorkspaceForm::Whole) {
    out += "{\"id\":" + json::quote(profile.id);
    out += ",\"name\":" + json::quote(profile.name);
    out += ",\"endpointUrl\":" + json::quote(profile.endpointUrl);
    out += ",\"lastConnectedAt\":" + json::quote(profile.lastConnectedAt);
    out += ",\"security\":" + connectionSecurityJson(profile.security);
    out += ",\"mcp\":" + profile.mcp;
    if (!profile.credentialId.empty()) {
        // The credential id itself goes to the file alone. The page form says that a password
        // exists, and leaves the member out when there is none instead of writing false.
        out += fileForm ? ",\"credentialId\":" + json::quote(profile.credentialId) : ",\"hasStoredPassword\":true";
    }
    // A profile without a workspace gets neither the digest nor the workspace member, in both
    // forms.
    if (!profile.workspace.empty()) {
        if (!fileForm) out += ",\"workspaceDigest\":" + json::quote(workspaceDigest(profile.workspace));
        if (workspace == WorkspaceForm::Whole) out += ",\"workspace\":" + profile.workspace;
    }
    out += '}';
}

}  // namespace

// A missing file is a success with no profiles, while a file that exists but cannot be used is a
// refusal. The caller depends on that difference to decide whether it may write.
ProfilesFile readProfilesFile(std::string const& path) {
    ProfilesFile empty;
    empty.ok = true;
    if (path.empty()) return empty;
    switch (fileState(path)) {
        case FileState::Missing: return empty;
        case FileState::Regular: break;
        case FileState::NotRegular: return refused(notARegularFileProblem());
        // errno is still the one stat left in fileState, as no other call runs in between.
        case FileState::Unknown: return refused(unreadableProblem(errno));
    }
    std::string text;
    switch (readBounded(path, text)) {
        case Read::Done: break;
        case Read::TooLarge: return refused(tooLargeProblem(ConnectionProfileStore::kMaxFileBytes));
        case Read::Failed: return refused(unreadableProblem(errno));
    }
    return parseProfilesFile(std::move(text));
}

// The checks on the whole document come first, then one pass over the listed entries, then the
// choice by recent id. An entry without a usable id or endpoint is skipped, but bad security or
// MCP settings refuse the whole file.
ProfilesFile parseProfilesFile(std::string const& text) {
    json::Document const document(text);
    if (!document.valid()) return refused(jsonTextProblem(document));
    json::Value const root = document.root();
    unsigned long version = 0;
    if (!root.isObject() || !root.field("schemaVersion").unsignedInteger(version) || version != 1) {
        return refused("has no \"schemaVersion\" of 1");
    }
    if (hasKeyWithNul(document)) return refused("holds a key with a NUL character");
    json::Value const listed = root.field("profiles");
    json::Value const recent = root.field("recentProfileIds");
    constexpr char kNotLists[] = "has no \"profiles\" and \"recentProfileIds\" lists of profiles and ids";
    if (!listed.isArray() || !recent.isArray()) return refused(kNotLists);

    // A single element that is not a string refuses the file. An id that names no entry is
    // accepted here and skipped later.
    std::vector<std::string> recentIds;
    for (json::Value const& element : recent.elements()) {
        std::string id;
        if (!element.string(id)) return refused(kNotLists);
        recentIds.push_back(std::move(id));
    }

    ProfilesFile file;
    std::vector<ConnectionProfile> candidates;
    // Credential ids of entries left out, possibly repeated or still in use by a loaded profile;
    // both are filtered out at the end.
    std::vector<std::string> dropped;
    // The load runs at start-up on the UI thread with files of up to 4 MiB (tens of thousands
    // of entries): every look-up below is hashed, so the load stays linear in the file.
    std::unordered_set<std::string> endpoints;
    // ids holds the ids given to candidates, fresh ones included. byFileId is keyed by the id as
    // written in the file, because that is what the recent list refers to.
    std::unordered_set<std::string> ids;
    std::unordered_map<std::string, FileIdEntries> byFileId;
    for (json::Value const& element : listed.elements()) {
        ConnectionProfile candidate;
        bool const usable = element.isObject() && element.field("id").string(candidate.id) && !candidate.id.empty() &&
                            element.field("endpointUrl").string(candidate.endpointUrl) &&
                            !candidate.endpointUrl.empty();
        // Read before the usable test, so that an entry without an id or endpoint still reports
        // the secret it named.
        std::string credentialId;
        readStringMember(element, "credentialId", credentialId);
        if (!usable) {
            if (!credentialId.empty()) dropped.push_back(credentialId);
            continue;
        }
        if (json::Value const workspace = element.field("workspace"); workspace.isObject()) {
            candidate.workspace = workspace.raw();
        }
        candidate.credentialId = credentialId;
        readStringMember(element, "name", candidate.name);
        readStringMember(element, "lastConnectedAt", candidate.lastConnectedAt);
        if (candidate.name.empty()) candidate.name = candidate.endpointUrl;
        // Without the member the default security stays. Invalid settings refuse the file, because
        // an entry merely skipped would be gone after the next save.
        if (json::Value const security = element.field("security"); security.valid()) {
            if (!decodeConnectionSecurity(security, candidate.security)) {
                return refused("holds a profile whose security settings are not valid");
            }
        }
        if (json::Value const mcp = element.field("mcp"); mcp.valid()) {
            if (!normalizeMcpSettings(mcp, candidate.mcp)) {
                return refused("holds a profile whose MCP settings are not valid");
            }
        } else {
            // The candidate keeps its default MCP settings and the file should be written again to
            // hold them. The flag is set even if this entry is dropped further down.
            file.needsRewrite = true;
        }
        // One profile per endpoint and security: the written security form is canonical, so it
        // keys the set exactly as operator== compares.
        if (!endpoints.insert(candidate.endpointUrl + '\n' + connectionSecurityJson(candidate.security)).second) {
            if (!candidate.credentialId.empty()) dropped.push_back(candidate.credentialId);
            continue;
        }
        // Kept apart because candidate.id may be replaced next. With two entries "a", the second
        // gets a fresh UUID but is still found under "a" by the recent list.
        std::string fileId = candidate.id;
        if (!ids.insert(candidate.id).second) {
            candidate.id = randomUuid();
            ids.insert(candidate.id);
        }
        // The index must be taken before the push, when the size equals the position the candidate
        // is about to get.
        byFileId[fileId].indices.push_back(candidates.size());
        candidates.push_back(std::move(candidate));
    }

    // Each recent id takes the first entry with that id in the file not taken yet.
    std::vector<bool> taken(candidates.size(), false);
    // With recent ids "a", "a" and two entries "a", the first takes entry 0 and the second entry
    // 1; a third "a" would find the list used up and be skipped.
    for (std::string const& id : recentIds) {
        auto const entries = byFileId.find(id);
        if (entries == byFileId.end()) continue;
        FileIdEntries& list = entries->second;
        if (list.next == list.indices.size()) continue;
        std::size_t const i = list.indices[list.next++];
        taken[i] = true;
        file.profiles.push_back(candidates[i]);
        // Listed entries past the limit stay untaken, so the loop below reports their credential
        // ids as well.
        if (file.profiles.size() >= ConnectionProfileStore::kMaxProfiles) break;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!taken[i] && !candidates[i].credentialId.empty()) dropped.push_back(candidates[i].credentialId);
    }
    // Taken as written; it is not checked against the loaded profiles.
    readStringMember(root, "lastSelectedProfileId", file.lastSelectedProfileId);

    // An id still named by a loaded profile (a hand-copied entry, say) must keep its secret.
    std::unordered_set<std::string> seen;
    // Seeding the set with the ids in use lets the one insert below reject both those and repeats
    // within dropped.
    for (ConnectionProfile const& p : file.profiles) seen.insert(p.credentialId);
    for (std::string& id : dropped) {
        if (seen.insert(id).second) file.droppedCredentialIds.push_back(std::move(id));
    }
    file.ok = true;
    return file;
}

// recentProfileIds and profiles are written in the same order, that of the given list, so reading
// the text back restores the order.
std::string profilesFileText(std::vector<ConnectionProfile> const& profiles, std::string const& lastSelectedProfileId) {
    std::string out = "{\n  \"schemaVersion\": 1,\n  \"recentProfileIds\": [";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ", ";
        out += json::quote(profiles[i].id);
    }
    out += "],\n  \"lastSelectedProfileId\": " + json::quote(lastSelectedProfileId) + ",\n  \"profiles\": [\n";
    // An empty list still gets a line of its own between the brackets, which keeps the layout
    // fixed.
    if (profiles.empty()) out += '\n';
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        out += "    ";
        writeProfileJson(out, profiles[i], true);
        out += i + 1 < profiles.size() ? ",\n" : "\n";
    }
    out += "  ]\n}\n";
    return out;
}

std::string profilesBridgeJson(std::vector<ConnectionProfile> const& profiles,
                               std::string const& lastSelectedProfileId,
                               std::function<bool(ConnectionProfile const&)> const& held) {
    std::string out =
        "{\"schemaVersion\":1,\"lastSelectedProfileId\":" + json::quote(lastSelectedProfileId) + ",\"profiles\":[";
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ',';
        // An empty held function counts as false, so the workspaces are sent whole. held is not
        // asked about profiles without a workspace.
        bool const named = held && !profiles[i].workspace.empty() && held(profiles[i]);
        writeProfileJson(out, profiles[i], false, named ? WorkspaceForm::Named : WorkspaceForm::Whole);
    }
    out += "]}";
    return out;
}

std::string workspaceDigest(std::string const& workspace) {
    // FNV-1a: the digest tells a page whether the workspace it holds is this one; no one
    // chooses a workspace to collide with another of the same profile.
    std::uint64_t hash = 14695981039346656037ull;
    for (char const c : workspace) {
        // The cast keeps bytes above 0x7F from being sign-extended into the upper bits where char
        // is signed. The multiplication wraps modulo 2^64, which the hash relies on.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    // Highest four bits first: i = 0 shifts by 60 and i = 15 by 0, so leading zeros are kept and
    // the length is always 16.
    for (std::size_t i = 0; i < 16; ++i) out[i] = kHex[(hash >> (60 - 4 * i)) & 0x0F];
    return out;
}

std::string randomUuid() {
    std::random_device random;
    std::array<unsigned char, 16> bytes;
    for (std::size_t i = 0; i < 4; ++i) {
        // Four draws of 32 bits fill the 16 bytes. std::random_device may throw when it has no
        // source, and that passes on to the caller.
        std::uint32_t const value = static_cast<std::uint32_t>(random());
        std::memcpy(bytes.data() + 4 * i, &value, sizeof value);
    }
    // The upper half of byte 6 becomes the version, 4: 0xAB turns into 0x4B.
    bytes[6] = static_cast<unsigned char>(0x40 | (bytes[6] & 0x0F));
    // The top two bits of byte 8 become 10, so its first digit is 8, 9, a or b: 0xFF turns into
    // 0xBF.
    bytes[8] = static_cast<unsigned char>(0x80 | (bytes[8] & 0x3F));
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in
        // all.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace xq::torvan
