// The versions this program is built from: the SDK's own and the OPC UA stack's, for About
// boxes and diagnostics. The stack's version is known here only, where the stack is.
//
//     std::printf("open62541: %s\n", xq::stackVersion());   // "v1.4.11"
#pragma once

namespace xq {

// The SDK's release, "1.6.0".
char const* sdkVersion() noexcept;
// The release of the open62541 stack this build links: "v" and its three version numbers.
char const* stackVersion() noexcept;

}  // namespace xq
