/*
 * Parses a release record, checks the wanted members one after another and builds a new text from
 * the checked values. The output string is assigned only after the last check, so a refused record
 * leaves it untouched. Both URL members go through the same test, which looks at raw bytes and
 * decodes nothing.
 */
#include "available_update.hpp"

#include <string_view>

#include "datatype/json_document.hpp"
#include "datatype/json_quote.hpp"

namespace xq::torvan {

namespace {

bool isVersionCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '+';
}

}  // namespace

bool isSecureUpdateUrl(std::string const& url) {
    constexpr std::string_view kScheme = "https://";
    // The lower bound of 9 is the scheme's 8 bytes and at least one more.
    if (url.size() < 9 || url.size() > 2048 || !url.starts_with(kScheme)) return false;
    for (char const c : url) {
        auto const byte = static_cast<unsigned char>(c);
        // Compared as unsigned, so UTF-8 bytes from 0x80 up pass; as a signed char they would be
        // negative and count as control bytes.
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    std::size_t const end = url.find_first_of("/?#", kScheme.size());
    std::string_view const authority = std::string_view(url).substr(
        kScheme.size(), end == std::string::npos ? std::string::npos : end - kScheme.size());
    return !authority.empty() && authority.find('@') == std::string_view::npos;
}

bool canonicalAvailableUpdate(std::string const& record, std::string& canonical) {
    json::Document const document(record);
    json::Value const root = document.root();
    if (!root.isObject()) return false;
    std::string version;
    if (!root.field("version").string(version) || version.empty() || version.size() > 128) return false;
    for (char const c : version)
        if (!isVersionCharacter(c)) return false;
    std::string downloadUrl;
    if (!root.field("downloadUrl").string(downloadUrl) || !isSecureUpdateUrl(downloadUrl)) return false;
    json::Value const notes = root.field("releaseNotesUrl");
    std::string releaseNotesUrl;
    // Present with any value, null included, it must be a secure URL.
    if (notes.valid() && (!notes.string(releaseNotesUrl) || !isSecureUpdateUrl(releaseNotesUrl))) return false;

    // The member order is fixed here, so two records that differ only in order, spacing or extra
    // members give identical text.
    canonical =
        "{\"schemaVersion\":1,\"version\":" + json::quote(version) + ",\"downloadUrl\":" + json::quote(downloadUrl);
    if (notes.valid()) canonical += ",\"releaseNotesUrl\":" + json::quote(releaseNotesUrl);
    canonical += "}";
    return true;
}

}  // namespace xq::torvan
