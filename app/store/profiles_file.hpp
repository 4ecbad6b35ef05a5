// The profiles file format (connections.json, also the former product's format): reading
// with the store's acceptance rules and writing in the fixed line layout.
//
//     ProfilesFile file = readProfilesFile(path);
//     if (!file.ok) { /* keep the store empty and never overwrite the file */ }
//     std::string text = profilesFileText(file.profiles, file.lastSelectedProfileId);
//
// parseProfilesFile and the writers are pure; readProfilesFile adds the bounded file read.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/connection_profile.hpp"

namespace xq::torvan {

struct ProfilesFile {
    bool ok = false;  // false: the file must not be used (nor overwritten)
    std::string problem;  // when not ok: why, as a predicate of the file ("is empty")
    std::vector<ConnectionProfile> profiles;
    std::string lastSelectedProfileId;
    bool needsRewrite = false;  // a profile had no "mcp" member
    // Credential ids named only by entries the load dropped (unusable, duplicate, not listed
    // in "recentProfileIds", beyond the 20th): nothing will refer to them after a save.
    std::vector<std::string> droppedCredentialIds;
};

// A missing file (or an empty path) is an empty, usable store.
ProfilesFile readProfilesFile(std::string const& path);
ProfilesFile parseProfilesFile(std::string const& text);

std::string profilesFileText(std::vector<ConnectionProfile> const& profiles, std::string const& lastSelectedProfileId);
// The list as the pages get it: "hasStoredPassword" in place of credential ids, and with each
// workspace its "workspaceDigest". A profile for which `held` is true names its workspace by
// the digest only: the pages have it already.
std::string profilesBridgeJson(std::vector<ConnectionProfile> const& profiles,
                               std::string const& lastSelectedProfileId,
                               std::function<bool(ConnectionProfile const&)> const& held = {});
// 16 lower-case hex digits that change with the workspace text.
std::string workspaceDigest(std::string const& workspace);

// A fresh random version-4 UUID in lower case.
std::string randomUuid();

}  // namespace xq::torvan
