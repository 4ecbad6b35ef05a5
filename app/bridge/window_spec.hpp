// xq::torvan::WindowSpec: what the platform host needs to build one window of a view.
//
//     WindowSpec windowSpec = windowSpecForView("log", reserveHandleBase());
//     std::unique_ptr<NativeWindow> window = host.createWindow(windowSpec, listener);
//
// The native window copies the record and keeps its copy for its whole life.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace xq::torvan {

struct WindowSpec {
    std::string view;  // "main", "datachange", "event-history", "log", "node-shortcuts", "simulation"
    std::string title;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t minimumWidth = 0;
    std::int32_t minimumHeight = 0;
    bool hideOnClose = false;   // closing only hides the window
    bool customChrome = false;  // no system decoration: the page draws its own title bar
    // Run in the page's top frame at document start, in this order, before any page script.
    std::vector<std::string> userScripts;
};

// The record of a view: the main window is 1180 x 760 (at least 860 x 560), has custom chrome
// and closes for real; every other view is 960 x 620 (at least 680 x 420) and hides on close.
// The four scripts give the page the graph-export flag, its channels, the empty art catalog
// and its bridge numbering requests from `handleBase` (reserved by the caller, one per window).
WindowSpec windowSpecForView(std::string const& view, std::uint64_t handleBase);

}  // namespace xq::torvan
