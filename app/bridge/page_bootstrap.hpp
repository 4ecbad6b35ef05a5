// The scripts every window's page runs before its own: the channel script (the five
// channel objects that post to the script-message handler "xqHost"), the art-catalog script
// (the frozen `xqArt`) and the bridge script (`xqBridge` with its handle base, the receive
// function `__xqNativeReceive`, the four workspace bridges, `xqPlatform`, `xqView` and the
// reporting of uncaught page errors on "xqDiagnostics").
//
//     windowSpec.userScripts = {nativeChannelBootstrap(), nativeArtBootstrap("{}"),
//                               bridgeBootstrap(reserveHandleBase(), "log", "linux")};
//
// The texts are fixed with placeholders; replacements are inserted without escaping, so a
// view or platform name must hold no double quote, backslash or line break. Pure and
// thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace xq::torvan {

std::string nativeChannelBootstrap();
// The catalog text travels as Base64 and is decoded as UTF-8 in the page.
std::string nativeArtBootstrap(std::string const& catalogJson);
// A null view becomes "main", a null platform the empty text.
std::string bridgeBootstrap(std::uint64_t handleBase, char const* view, char const* platform);

// Replaces every placeholder from the start, continuing behind each inserted text, so a
// replacement that holds the placeholder itself is not expanded again.
std::string replaceAll(std::string text, std::string const& placeholder, std::string const& replacement);

}  // namespace xq::torvan
