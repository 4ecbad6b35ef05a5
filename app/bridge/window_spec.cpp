/*
 * Turns a view name and a handle base into a filled window description: sizes, close behaviour and
 * chrome depend only on whether the view is the main one.
 */
#include "window_spec.hpp"

#include "bridge/page_bootstrap.hpp"
#include "bridge/url_policy.hpp"

namespace xq::torvan {

WindowSpec windowSpecForView(std::string const& view, std::uint64_t handleBase) {
    // An exact comparison; a name that is not known here gets the values of the secondary views
    // rather than an error.
    bool const main = view == "main";
    WindowSpec windowSpec;
    windowSpec.view = view;
    windowSpec.title = windowTitleForView(view);
    windowSpec.width = main ? 1180 : 960;
    windowSpec.height = main ? 760 : 620;
    windowSpec.minimumWidth = main ? 860 : 680;
    windowSpec.minimumHeight = main ? 560 : 420;
    windowSpec.hideOnClose = !main;
    windowSpec.customChrome = main;
    windowSpec.userScripts = {
        "Object.defineProperty(window,'xqGraphExportAvailable',{value:true});",
        nativeChannelBootstrap(),
        nativeArtBootstrap("{}"),
        bridgeBootstrap(handleBase, view.c_str(), "linux"),
    };
    return windowSpec;
}

}  // namespace xq::torvan
