/*
 * Builds paths below the PKI folder from names that must be a single path component, and throws
 * for other names before joining.
 */
#include "connection/pki_file_name.hpp"

#include <stdexcept>
#include <string>

namespace xq::torvan {

bool isPlainPkiFileName(std::string_view name) {
    // A NUL would cut the path short in a C call: "a", NUL, "b" would open "a".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::filesystem::path joinPlainPkiFileName(std::filesystem::path const& folder, std::string_view name) {
    // The check must precede the join: operator/ drops the folder when its right side is absolute.
    if (!isPlainPkiFileName(name)) throw std::runtime_error("PKI: expected a plain file name: " + std::string(name));
    return folder / std::string(name);
}

std::filesystem::path ownCertificatePath(std::filesystem::path const& pkiRoot, std::string_view fileName) {
    return joinPlainPkiFileName(pkiRoot / "ApplCerts" / "own" / "certs", fileName);
}

std::filesystem::path ownPrivateKeyPath(std::filesystem::path const& pkiRoot, std::string_view fileName) {
    return joinPlainPkiFileName(pkiRoot / "ApplCerts" / "own" / "private", fileName);
}

}  // namespace xq::torvan
