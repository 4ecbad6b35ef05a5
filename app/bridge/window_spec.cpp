#include "window_spec.hpp"

#include "bridge/page_bootstrap.hpp"
#include "bridge/url_policy.hpp"

namespace xq::torvan {

WindowSpec windowSpecForView(std::string const& view, std::uint64_t handleBase) {
    bool const main = view == "main";
    WindowSpec spec;
    spec.view = view;
    spec.title = windowTitleForView(view);
    spec.width = main ? 1180 : 960;
    spec.height = main ? 760 : 620;
    spec.minimumWidth = main ? 860 : 680;
    spec.minimumHeight = main ? 560 : 420;
    spec.hideOnClose = !main;
    spec.customChrome = main;
    spec.userScripts = {
        "Object.defineProperty(window,'xqGraphExportAvailable',{value:true});",
        nativeChannelBootstrap(),
        nativeArtBootstrap("{}"),
        bridgeBootstrap(handleBase, view.c_str(), "linux"),
    };
    return spec;
}

}  // namespace xq::torvan
