// The self-test page scripts: each step is the UI scripts' helper kit (frontend/ui-tests/lib.js),
// the mode's page file (frontend/ui-tests/selftest-*.ui.js) and a call of one of its steps, all in
// one arrow function whose value is the step's answer. The files are embedded as they are at build
// time (self_test_pages.hpp).
#include "bridge/self_test_scripts.hpp"

#include <string>

#include "self_test_pages.hpp"

namespace xq::torvan {

namespace {

constexpr char kGraphPaneScript[] =
    "document.querySelector('.xq-graph-pane')||document.querySelector('.xq-empty-pane')?'graph-loaded':'missing-graph-"
    "pane'";

std::string step(char const* pages, char const* name) {
    return std::string("(() => {\n") + self_test_pages::kHelperKit + "\n" + pages + "\nreturn window.xqSelfTestPages." +
           name + "();\n})()";
}

// Built once during static initialisation, before the views below that point into them.
std::string const toolsText = step(self_test_pages::kToolsPages, "tools");
std::string const simulationMenuText = step(self_test_pages::kSimulationPages, "simulationMenu");
std::string const simulationText = step(self_test_pages::kSimulationPages, "simulation");
std::string const simulationMainWindowText = step(self_test_pages::kSimulationPages, "simulationMainWindow");
std::string const retryButtonText = step(self_test_pages::kWindowsPages, "retryButton");
std::string const secondWindowText = step(self_test_pages::kWindowsPages, "secondWindow");

}  // namespace

std::string_view const toolsSelfTestScript{toolsText};
std::string_view const graphPaneSelfTestScript{kGraphPaneScript};
std::string_view const simulationMenuSelfTestScript{simulationMenuText};
std::string_view const simulationSelfTestScript{simulationText};
std::string_view const simulationMainWindowSelfTestScript{simulationMainWindowText};
std::string_view const retryButtonSelfTestScript{retryButtonText};
std::string_view const secondWindowSelfTestScript{secondWindowText};

}  // namespace xq::torvan
