// The application's icon, shared by every window and dialog and the About box's logo.
//
//     if (GdkPixbuf* icon = applicationIcon()) gtk_window_set_default_icon(icon);
//
// Decoded once per process on first use and kept for its life (borrowed: never unref it);
// null when the embedded image does not decode, which is remembered. GTK main thread.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace xq::torvan {

GdkPixbuf* applicationIcon();

}  // namespace xq::torvan
