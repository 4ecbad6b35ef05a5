// The one WebKit web context of the process: every window's page lives in it, with the
// website data and cache folders "xqTorvan" under the user's XDG data and cache folders, and
// the "xq-torvan" scheme, secure and CORS-enabled, answered from the embedded resources.
//
//     WebKitWebContext* context = sharedWebContext();   // borrowed; made on first use
//
// Threads: made and used on the GTK main thread; WebKit calls the scheme handler there.
#pragma once

#include <webkit2/webkit2.h>

namespace xq::torvan {

WebKitWebContext* sharedWebContext();

// The text a request that names nothing fails with.
inline constexpr char kMissingResourceMessage[] = "The requested xq\\Torvan resource does not exist";

}  // namespace xq::torvan
