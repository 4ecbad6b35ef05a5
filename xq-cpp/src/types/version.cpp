#include "xq/types/version.hpp"

#include <open62541/config.h>

#define XQ_TEXT(x) #x
#define XQ_VERSION_TEXT(major, minor, patch) "v" XQ_TEXT(major) "." XQ_TEXT(minor) "." XQ_TEXT(patch)

namespace xq {

char const* sdkVersion() noexcept { return "1.6.0"; }

// Built from the numbers: Debian's build carries the label "-undefined" in its version text.
char const* stackVersion() noexcept {
    return XQ_VERSION_TEXT(UA_OPEN62541_VER_MAJOR, UA_OPEN62541_VER_MINOR, UA_OPEN62541_VER_PATCH);
}

}  // namespace xq
