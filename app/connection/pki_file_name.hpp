// File names of the certificate store that come from settings or the user: the application
// certificate and key chosen in the settings are plain names inside the PKI folder's own
// folders, and must stay there once joined into a path.
//
//     std::filesystem::path certificate = xq::torvan::ownCertificatePath(pkiFolder, certificateFile);
//     std::filesystem::path key = xq::torvan::ownPrivateKeyPath(pkiFolder, privateKeyFile);
//
// These only compute paths: nothing is created, read or checked on disk. Any thread may call.
#pragma once

#include <filesystem>
#include <string_view>

namespace xq::torvan {

// True for a name that names an entry of one folder: not empty, not "." or "..", no "/" and
// no NUL character. "../x", "a/b" and "/etc/passwd" are not plain.
bool isPlainPkiFileName(std::string_view name);

// folder / name for a plain name; anything else throws std::runtime_error
// "PKI: expected a plain file name: " followed by the name.
std::filesystem::path joinPlainPkiFileName(std::filesystem::path const& folder, std::string_view name);

// <pkiRoot>/ApplCerts/own/certs/<name> and <pkiRoot>/ApplCerts/own/private/<name>, both
// through joinPlainPkiFileName (same refusal).
std::filesystem::path ownCertificatePath(std::filesystem::path const& pkiRoot, std::string_view fileName);
std::filesystem::path ownPrivateKeyPath(std::filesystem::path const& pkiRoot, std::string_view fileName);

}  // namespace xq::torvan
