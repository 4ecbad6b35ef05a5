// The page scripts of the program's self-tests (XQ_TORVAN_SELF_TEST): constant texts that the
// self-test driver evaluates in its pages, each a single expression whose value is a text. They
// are written in frontend/ui-tests/selftest-*.ui.js on the UI scripts' helper kit (lib.js) and
// embedded at build time; a label change is a change of those files only.
//
//     window.nativeWindow->evaluate(std::string(toolsSelfTestScript), answered);
//
// The multi-step scripts keep their stage in a page global, take at most one step per
// evaluation and answer "waiting" while they wait; the controller evaluates them again until
// they answer something else ("passed", a text that begins with "ERROR:", or a request to the
// native side such as "reopen" or "resize-compact"). The one-shot checks answer at once.
// Controls are found as a user finds them: a button by its aria-label or its trimmed text, a
// field by the text of its label, a section by its aria-label, a frame by its legend.
#pragma once

#include <string_view>

namespace xq::torvan {

// Main window: the Tools menu, tool tabs, Settings, the AI/MCP pane, then the Graph tab.
extern std::string_view const toolsSelfTestScript;
// Main window, after the tools script passed: has the Graph tab's pane mounted?
extern std::string_view const graphPaneSelfTestScript;
// Main window of the simulation self-test: opens the Simulation Server window from Tools.
extern std::string_view const simulationMenuSelfTestScript;
// The simulation window: its server controls, readings, log and layout; the native side sets
// window.__xqSimulationPort before every evaluation.
extern std::string_view const simulationSelfTestScript;
// Main window, once the simulation script passed: its own connection was left alone.
extern std::string_view const simulationMainWindowSelfTestScript;
// Primary main window of the "windows" self-test: the connection button shows its retry.
extern std::string_view const retryButtonSelfTestScript;
// The second group's main window: untouched by the first group's connection, and its layout.
extern std::string_view const secondWindowSelfTestScript;

}  // namespace xq::torvan
