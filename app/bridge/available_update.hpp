// The release notice a main window's page relays ("application-update:" + JSON), checked
// strictly and rewritten in one canonical form, so that the same release is offered once.
//
//     std::string canonical;
//     if (canonicalAvailableUpdate(R"({"version":"2.1.0","downloadUrl":"https://example.com/x"})", canonical))
//         // {"schemaVersion":1,"version":"2.1.0","downloadUrl":"https://example.com/x"}
//
// The record needs "version" (1 to 128 ASCII letters, digits, "-", "." or "+") and a secure
// "downloadUrl"; "releaseNotesUrl" is optional, but when present it must be a secure URL too.
// Other members are dropped. Pure.
#pragma once

#include <string>

namespace xq::torvan {

// The page function that receives the canonical text: it keeps the parsed record in
// window.xqUpdateRelease and dispatches "xq-update-available".
inline constexpr char kUpdateNoticeFunction[] =
    "((release)=>{window.xqUpdateRelease=JSON.parse(release);window.dispatchEvent(new "
    "Event('xq-update-available'))})";

// 9 to 2,048 bytes, "https://", no space, control byte or DEL, and a non-empty authority
// (up to the first "/", "?" or "#") without "@".
bool isSecureUpdateUrl(std::string const& url);

// False, leaving `canonical` alone, when the record breaks any rule.
bool canonicalAvailableUpdate(std::string const& record, std::string& canonical);

}  // namespace xq::torvan
