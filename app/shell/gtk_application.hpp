// The desktop workbench's life on GTK 3: GTK initialised, the GTK platform host and the
// primary window controller on this function's stack, the controller started from the first
// turn of the main loop, and the loop run until the last main window closes.
//
//     int main(int argc, char** argv) { return xq::torvan::runGtkApplication(argc, argv); }
//
// Returns 0 after a normal end, 1 when no display can be opened ("xq\Torvan could not open a
// display." on standard error). The GTK main thread is the calling thread.
#pragma once

#include <functional>
#include <memory>

#include "bridge/platform_host.hpp"

namespace xq::torvan {

int runGtkApplication(int argc, char** argv);

// The GTK platform host: windows are GtkNativeWindows, posted work runs from default-priority
// idle and timeout sources of the default main context, clients are bound to that context.
// Exposed for the shell's tests; the program makes exactly one, in runGtkApplication.
std::unique_ptr<PlatformHost> makeGtkHost();

}  // namespace xq::torvan
