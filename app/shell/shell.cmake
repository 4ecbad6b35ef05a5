# The desktop shell: the program's GTK host and windows, the WebKit view with the "xq-torvan"
# scheme, and the web application of frontend/ embedded in the executable.
#
# The web build runs once per build tree that builds it: `npm run build` writes
# <tree>/frontend/dist (Vite; the entry at assets/app.js, every other module at the root) and
# the stamp <tree>/frontend/web-build.stamp; frontend/scripts/embed-catalog.mjs turns that
# output, the document template, the fonts and the icon into embedded_catalog.cpp. A tree
# configured with -DXQ_WEB_FROM=<another tree>/frontend takes that tree's web build instead of
# making its own (the sanitized tree does: the page is the same, only the native code differs).
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0 gtk+-unix-print-3.0)
find_program(XQ_NODE node REQUIRED)
find_program(XQ_NPM npm REQUIRED)

set(XQ_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(XQ_WEB_FROM "" CACHE PATH "Take the web build from this folder (another tree's frontend/) instead of building it")
file(GLOB_RECURSE XQ_FRONTEND_SOURCES CONFIGURE_DEPENDS ${XQ_FRONTEND_DIR}/src/*)
set(XQ_FRONTEND_INPUTS ${XQ_FRONTEND_SOURCES} ${XQ_FRONTEND_DIR}/package.json ${XQ_FRONTEND_DIR}/package-lock.json
                       ${XQ_FRONTEND_DIR}/vite.config.ts ${XQ_FRONTEND_DIR}/tsconfig.json)
if(XQ_WEB_FROM)
  set(XQ_WEB_DIR ${XQ_WEB_FROM})
  add_custom_target(xq-web-build)
else()
  set(XQ_WEB_DIR ${CMAKE_BINARY_DIR}/frontend)
  add_custom_command(
    OUTPUT ${XQ_WEB_DIR}/web-build.stamp
    COMMAND ${CMAKE_COMMAND} -E env XQ_WEB_OUT_DIR=${XQ_WEB_DIR}/dist ${XQ_NPM} run --silent build -- --logLevel warn
    COMMAND ${CMAKE_COMMAND} -E touch ${XQ_WEB_DIR}/web-build.stamp
    DEPENDS ${XQ_FRONTEND_INPUTS}
    WORKING_DIRECTORY ${XQ_FRONTEND_DIR}
    COMMENT "Building the web application"
    VERBATIM)
  add_custom_target(xq-web-build DEPENDS ${XQ_WEB_DIR}/web-build.stamp)
endif()

set(XQ_CATALOG_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/shell/embedded_catalog.cpp)
set(XQ_APPLICATION_ICON ${CMAKE_CURRENT_SOURCE_DIR}/shell/resources/application-icon.png)
add_custom_command(
  OUTPUT ${XQ_CATALOG_SOURCE}
  COMMAND ${XQ_NODE} ${XQ_FRONTEND_DIR}/scripts/embed-catalog.mjs --dist ${XQ_WEB_DIR}/dist --out ${XQ_CATALOG_SOURCE}
          --icon ${XQ_APPLICATION_ICON} --template ${XQ_FRONTEND_DIR}/index.template.html
  DEPENDS ${XQ_WEB_DIR}/web-build.stamp ${XQ_FRONTEND_DIR}/scripts/embed-catalog.mjs ${XQ_APPLICATION_ICON}
          ${XQ_FRONTEND_DIR}/index.template.html
  COMMENT "Embedding the web application"
  VERBATIM)

file(GLOB XQ_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/shell/*.cpp)
list(REMOVE_ITEM XQ_SHELL_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shell/main.cpp)
add_library(xq-torvan-shell ${XQ_SHELL_SOURCES} ${XQ_CATALOG_SOURCE})
add_dependencies(xq-torvan-shell xq-web-build)
target_include_directories(xq-torvan-shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(xq-torvan-shell PUBLIC xq-cpp xq-torvan-bridge xq-torvan-simulation PkgConfig::WEBKIT
                                             PkgConfig::GTK ZLIB::ZLIB)
xq_warnings(xq-torvan-shell)

# Tests that need no display: the catalog, the scheme's resolution, the navigation policy.
xq_test_folder(xq-torvan-shell-tests ${CMAKE_CURRENT_SOURCE_DIR}/shell/tests xq-torvan-shell xq-test-support)
if(TARGET xq-torvan-shell-tests)
  target_compile_definitions(xq-torvan-shell-tests PRIVATE XQ_WEB_DIST_DIR="${XQ_WEB_DIR}/dist")
endif()
if(TARGET xq-torvan-shell-tests)
  add_dependencies(xq-torvan-shell-tests xq-torvan)
  target_compile_definitions(xq-torvan-shell-tests PRIVATE XQ_TORVAN_EXECUTABLE="$<TARGET_FILE:xq-torvan>")
endif()

# What needs a display runs in the normal tree only, under Xvfb: WebKit's and GTK's own
# allocations would swamp LeakSanitizer, and the shell code they exercise is covered by the
# display-free tests above in both trees.
if(NOT XQ_SANITIZE)
  find_program(XQ_XVFB_RUN xvfb-run REQUIRED)
  find_program(XQ_PYTHON python3 REQUIRED)
  add_executable(xq-torvan-shell-gui-tests ${CMAKE_CURRENT_SOURCE_DIR}/shell/gui-tests/native_window_test.cpp
                                           ${CMAKE_CURRENT_SOURCE_DIR}/shell/gui-tests/graph_export_test.cpp
                                           ${CMAKE_CURRENT_SOURCE_DIR}/shell/gui-tests/shared_web_context_test.cpp)
  target_link_libraries(xq-torvan-shell-gui-tests PRIVATE xq-torvan-shell GTest::gtest GTest::gtest_main)
  xq_warnings(xq-torvan-shell-gui-tests)
  add_test(NAME shell.NativeWindow
           COMMAND ${XQ_XVFB_RUN} -a -s "-screen 0 1600x1000x24" env NO_AT_BRIDGE=1 GDK_BACKEND=x11
                   $<TARGET_FILE:xq-torvan-shell-gui-tests>)
  set_tests_properties(shell.NativeWindow PROPERTIES TIMEOUT 120)
  # The graph export once more in German, where GTK's file printer is not called "Print to File".
  add_test(NAME shell.GraphExportGerman
           COMMAND ${XQ_XVFB_RUN} -a -s "-screen 0 1600x1000x24" env NO_AT_BRIDGE=1 GDK_BACKEND=x11 LC_ALL=de_DE.UTF-8
                   LANGUAGE=de $<TARGET_FILE:xq-torvan-shell-gui-tests> --gtest_filter=GraphExportTest.*)
  set_tests_properties(shell.GraphExportGerman PROPERTIES TIMEOUT 120)

  # The real program under Xvfb, one UI script each (frontend/ui-tests). A script's waits end
  # with its result, however late it comes on a loaded machine; only a stuck one meets the
  # program's limit of 420 s on its verdict, which names the wait it was in. The runner's limit
  # of 450 s on a run lies above that one, and the test's above both with room for the peers'
  # start and the checks after the run, so that a slow run that progresses finishes.
  set(XQ_UI_TEST_TIMEOUT 600)
  set(XQ_UI_TEST ${XQ_PYTHON} ${XQ_FRONTEND_DIR}/ui-tests/run_ui_test.py --program $<TARGET_FILE:xq-torvan>)
  add_test(NAME ui.startup COMMAND ${XQ_UI_TEST} --script startup.ui.js --simulation
                                   --expect-window "xq\\Torvan=1180x760")
  add_test(NAME ui.detached-views COMMAND ${XQ_UI_TEST} --script detached-views.ui.js --expect-detached 5
                                          "--expect-window=Log History — xq\\Torvan=960x620")
  add_test(NAME ui.failing-script COMMAND ${XQ_UI_TEST} --script fails-on-purpose.ui.js
                                          "--expect-fail=FAIL: the control was not there on purpose")
  add_test(NAME ui.missing-script COMMAND ${XQ_UI_TEST} --script startup.ui.js --missing-script
                                          "--expect-fail=Missing UI test script")
  add_test(NAME ui.frontend-error COMMAND ${XQ_UI_TEST} --script frontend-error.ui.js
                                          "--expect-fail={\"kind\":\"frontendError\""
                                          "--expect-output=xq\\Torvan frontend error: {\"kind\":\"frontendError\"")
  add_test(NAME ui.frame COMMAND ${XQ_UI_TEST} --script frame.ui.js)
  # The same frame with the desktop preferring dark: the script checks the page paints dark.
  add_test(NAME ui.frame-dark COMMAND ${CMAKE_COMMAND} -E env GTK_THEME=Adwaita:dark ${XQ_UI_TEST} --script frame.ui.js)
  add_test(NAME ui.tools-menu COMMAND ${XQ_UI_TEST} --script tools-menu.ui.js)
  add_test(NAME ui.graph-worker COMMAND ${XQ_UI_TEST} --script graph-worker.ui.js)
  add_test(NAME ui.log-window COMMAND ${XQ_UI_TEST} --script log-window.ui.js --expect-detached 1
                                      "--expect-window=Log History — xq\\Torvan=960x620")
  # Every category name shows whole in the Log History window at its default size.
  add_test(NAME ui.log-categories COMMAND ${XQ_UI_TEST} --script log-categories.ui.js --expect-detached 1)
  add_test(NAME ui.connection-dialog COMMAND ${XQ_UI_TEST} --script connection-dialog.ui.js --simulation)
  add_test(NAME ui.settings-pane COMMAND ${XQ_UI_TEST} --script settings-pane.ui.js)
  add_test(NAME ui.graph-pane COMMAND ${XQ_UI_TEST} --script graph-pane.ui.js --simulation)
  # A node added while the graph is open is shown in the graph where the view can see it.
  add_test(NAME ui.graph-show-added COMMAND ${XQ_UI_TEST} --script graph-show-added.ui.js --simulation)
  # The graph keeps its cards and its view through a killed and restarted peer.
  add_test(NAME ui.graph-reconnect COMMAND ${XQ_UI_TEST} --script graph-reconnect.ui.js --peer)
  add_test(NAME ui.address-space COMMAND ${XQ_UI_TEST} --script address-space.ui.js --simulation)
  set_tests_properties(ui.startup ui.detached-views ui.failing-script ui.missing-script ui.frontend-error
                       ui.frame ui.frame-dark ui.tools-menu ui.graph-worker ui.log-window ui.log-categories
                       ui.connection-dialog ui.settings-pane ui.graph-pane ui.graph-show-added ui.graph-reconnect
                       ui.address-space PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # UI scripts of the panes, one block per feature: add_test lines and their own
  # set_tests_properties(... PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui).
  # The address space: a node's details, its menu and the namespace table; a folder of
  # 10,000 children drawn and scrolled within its frame budget.
  add_test(NAME ui.address-space-details COMMAND ${XQ_UI_TEST} --script address-space-details.ui.js --simulation)
  add_test(NAME ui.main-window COMMAND ${XQ_UI_TEST} --script main-window.ui.js --simulation)
  add_test(NAME ui.many-children COMMAND ${XQ_UI_TEST} --script many-children.ui.js --peer)
  # The same folder opened and closed with the real keyboard keeps the focus on its row.
  add_test(NAME ui.tree-keyboard COMMAND ${XQ_UI_TEST} --script tree-keyboard.ui.js --peer)
  # A silent, then a killed and restarted peer: the notes, the stale marks, the reconnection.
  add_test(NAME ui.silent-server COMMAND ${XQ_UI_TEST} --script silent-server.ui.js --peer)
  # A child far down the 20,000: refused node management keeps it, a reconnect keeps the tree's place.
  add_test(NAME ui.tree-at-size COMMAND ${XQ_UI_TEST} --script tree-at-size.ui.js --peer)
  # The 20,000 children asked for as the peer dies: the folder stays closed, and opens on the
  # first click once the connection is back, while the kept tree is browsed again.
  add_test(NAME ui.tree-lost-while-opening COMMAND ${XQ_UI_TEST} --script tree-lost-while-opening.ui.js --peer)
  # A server that answers 1,000 references at a time: the folder of 20,000 opens with all of them.
  add_test(NAME ui.tree-paged-server COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_BROWSE_PAGE=1000
                                             ${XQ_UI_TEST} --script tree-paged-server.ui.js --peer)
  set_tests_properties(ui.address-space-details ui.main-window ui.many-children ui.tree-keyboard ui.silent-server ui.tree-at-size
                       ui.tree-lost-while-opening ui.tree-paged-server PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # The Log History window keeps its Info rows under a flood of the stack's Debug lines.
  add_test(NAME ui.log-flood COMMAND ${XQ_UI_TEST} --script log-flood.ui.js --simulation --expect-detached 1)
  # The simulation window's log follows its newest row unless the user scrolled up.
  add_test(NAME ui.simulation-log-follow COMMAND ${XQ_UI_TEST} --script simulation-log-follow.ui.js --free-port --expect-detached 1)
  # Keys typed with the real keyboard arrive whole while 1,000 monitored values flood the page.
  add_test(NAME ui.typing-under-load COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_CHANGING=1
                                             ${XQ_UI_TEST} --script typing-under-load.ui.js --peer --peer-workspace 1000)
  # The 20,000 children open while the panes are switched under the same flood; a value typed
  # into Edit Value then arrives whole.
  add_test(NAME ui.many-children-under-load COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_CHANGING=1
                                                    ${XQ_UI_TEST} --script many-children-under-load.ui.js --peer --peer-workspace 1000)
  # The simulation window's server settings opened, edited and closed with the real keyboard.
  add_test(NAME ui.simulation-keyboard COMMAND ${XQ_UI_TEST} --script simulation-keyboard.ui.js --free-port --expect-detached 1)
  # 10,000 rows of awkward texts exported as CSV through the save dialog, read back field by field.
  add_test(NAME ui.log-export COMMAND ${XQ_UI_TEST} --script log-export.ui.js --expect-detached 1
                                      "--save-as=Export Log=log.csv" --save-check log_csv_check.mjs --save-expect 10000)
  # The server stopped and started again from its window: the main window's connection and value
  # show the loss, then come back by themselves.
  add_test(NAME ui.simulation-restart COMMAND ${XQ_UI_TEST} --script simulation-restart.ui.js --free-port --expect-detached 1)
  # An export pressed during a Debug flood holds every numbered row up to the press, each once.
  add_test(NAME ui.log-flood-export COMMAND ${XQ_UI_TEST} --script log-flood-export.ui.js --simulation --expect-detached 1
                                            "--save-as=Export Log=log.csv" --save-check log_flood_csv_check.mjs --save-expect 200)
  set_tests_properties(ui.log-flood ui.simulation-log-follow ui.simulation-keyboard ui.typing-under-load
                       ui.many-children-under-load ui.log-export ui.simulation-restart ui.log-flood-export PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.mcp COMMAND ${XQ_UI_TEST} --script mcp.ui.js --simulation --mcp-agent)
  # The MCP log's toolbar stays in view at 1180 × 760 and 860 × 560 while an agent fills the log.
  add_test(NAME ui.mcp-log-toolbar COMMAND ${XQ_UI_TEST} --script mcp-log-toolbar.ui.js --simulation --mcp-agent
                                           --mcp-agent-mode load)
  # The MCP log while an agent reads on and the peer is killed and started again: the calls made
  # meanwhile listed as failed, promptly, then OK again once the connection is back.
  add_test(NAME ui.mcp-lost-server COMMAND ${XQ_UI_TEST} --script mcp-lost-server.ui.js --peer --mcp-agent
                                           --mcp-agent-mode across-loss)
  set_tests_properties(ui.mcp ui.mcp-log-toolbar ui.mcp-lost-server PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # The workbench: how long the page is busy while a connection comes up (printed, not judged),
  # and the layout of the tree's call button and the DataChange items table.
  add_test(NAME ui.connect-timing COMMAND ${XQ_UI_TEST} --script connect-timing.ui.js --simulation)
  add_test(NAME ui.workbench-layout COMMAND ${XQ_UI_TEST} --script workbench-layout.ui.js --simulation)
  # A tooltip under the real pointer: after the platform's delay, gone when the pointer leaves.
  add_test(NAME ui.tooltips COMMAND ${XQ_UI_TEST} --script tooltips.ui.js --simulation)
  # A menu opened from the keyboard draws its focused entry's ring whole, inside the menu.
  add_test(NAME ui.menu-focus-ring COMMAND ${XQ_UI_TEST} --script menu-focus-ring.ui.js --simulation)
  # A window resized while main panes are kept hidden: they keep their size, and fill the section once shown.
  add_test(NAME ui.kept-panes-resize COMMAND ${XQ_UI_TEST} --script kept-panes-resize.ui.js --peer)
  set_tests_properties(ui.connect-timing ui.workbench-layout ui.tooltips ui.menu-focus-ring ui.kept-panes-resize
                       PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # Method calls from the tree on the simulation and the peer; adding and deleting a node on
  # the simulation, whose server allows node management.
  add_test(NAME ui.method-call COMMAND ${XQ_UI_TEST} --script method-call.ui.js --simulation --peer)
  add_test(NAME ui.node-management COMMAND ${XQ_UI_TEST} --script node-management.ui.js --simulation)
  # A server that refuses some additions and deletions and answers others without a result: none
  # is taken as done.
  add_test(NAME ui.node-management-refused COMMAND ${XQ_UI_TEST} --script node-management-refused.ui.js --peer
                                                   --peer-script node_management_peer.mjs)
  # At 860 × 560: Enter in a dialog's field applies it, notes leave a dialog's controls in reach,
  # and a table header reached by the keyboard shows its focus.
  add_test(NAME ui.dialog-keyboard COMMAND ${XQ_UI_TEST} --script dialog-keyboard.ui.js --simulation)
  # Typed arguments, a refusing method, a long output and a frozen server's timeout.
  add_test(NAME ui.method-arguments COMMAND ${XQ_UI_TEST} --script method-arguments.ui.js --peer --peer-script workbench_peer.mjs)
  # A call cut off by a frozen, then killed peer is told as not confirmed once the loss closes its dialog.
  add_test(NAME ui.call-lost-server COMMAND ${XQ_UI_TEST} --script call-lost-server.ui.js --peer)
  # A call with an array of 10,000 elements to a frozen peer ends in its timeout, told as possibly
  # run, and the dialog keeps what was typed.
  add_test(NAME ui.call-large-array-frozen COMMAND ${XQ_UI_TEST} --script call-large-array-frozen.ui.js --peer --peer-script workbench_peer.mjs)
  set_tests_properties(ui.method-call ui.node-management ui.node-management-refused ui.dialog-keyboard
                       ui.method-arguments ui.call-lost-server ui.call-large-array-frozen
                       PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # Writing a setpoint through the attribute dialog, and the arguments of a method.
  add_test(NAME ui.attribute-dialog COMMAND ${XQ_UI_TEST} --script attribute-dialog.ui.js --simulation)
  # A write cut off by a frozen, then killed peer is told as not confirmed once the loss closes its dialog.
  add_test(NAME ui.write-lost-server COMMAND ${XQ_UI_TEST} --script write-lost-server.ui.js --peer)
  set_tests_properties(ui.attribute-dialog ui.write-lost-server PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # The Value Editor of the Tools menu: the refusals, copy and paste through the native text
  # and binary clipboards in every encoding and form, and large arrays (frame times printed).
  add_test(NAME ui.value-editor COMMAND ${XQ_UI_TEST} --script value-editor.ui.js --timeout 170)
  set_tests_properties(ui.value-editor PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # Variables declared with abstract (Integer, UInteger, Number) and derived (Duration, UtcTime)
  # DataTypes written through the attribute dialog and read back by node-opcua's own client, and
  # one the user may not write opening as a view.
  add_test(NAME ui.type-hierarchy COMMAND ${XQ_UI_TEST} --script type-hierarchy.ui.js --peer --peer-script types_peer.mjs
                                          --peer-check types_check.mjs
                                          "--peer-expect=ns=1;s=IntegerValue=Int64:-9000000000"
                                          "--peer-expect=ns=1;s=UIntegerValue=UInt64:18000000000"
                                          "--peer-expect=ns=1;s=NumberValue=Double:6.75"
                                          "--peer-expect=ns=1;s=DurationValue=Double:1500"
                                          "--peer-expect=ns=1;s=UtcTimeValue=DateTime:2027-03-04T05:06:07Z"
                                          "--peer-expect=ns=1;s=ReadOnlyValue=Double:1.25")
  set_tests_properties(ui.type-hierarchy PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # Values of 16 MiB and a million elements against node-opcua: the detail pane shows their
  # summaries and the window answers while they load; the editor opens the array page by page
  # and the ByteString by its size (times and frames printed).
  add_test(NAME ui.large-values COMMAND ${XQ_UI_TEST} --script large-values.ui.js --peer --timeout 170)
  add_test(NAME ui.large-value-editor COMMAND ${XQ_UI_TEST} --script large-value-editor.ui.js --peer --timeout 170)
  # The editor of each large value closed by Cancel and by Escape, the window answering a click
  # in the tree after each (frames printed).
  add_test(NAME ui.large-value-close COMMAND ${XQ_UI_TEST} --script large-value-close.ui.js --peer --timeout 170)
  add_test(NAME ui.large-value-copy COMMAND ${XQ_UI_TEST} --script large-value-copy.ui.js --peer --timeout 170
                                             --peer-check large_value_check.mjs
                                             --peer-expect "bytes:ns=1;s=LargeBytes" --peer-expect "json:ns=1;s=LargeText"
                                             --peer-expect "xml:ns=1;s=LargeDoubles")
  # "Copy raw value as JSON" of the detail pane's Value puts each whole on the clipboard through
  # the native side (frames and times printed); the String's copy is checked against the peer.
  add_test(NAME ui.large-value-attribute-copy COMMAND ${XQ_UI_TEST} --script large-value-attribute-copy.ui.js --peer --timeout 170
                                                       --peer-check large_value_check.mjs --peer-expect "json:ns=1;s=LargeText")
  add_test(NAME ui.large-value-write COMMAND ${XQ_UI_TEST} --script large-value-write.ui.js --peer --timeout 170
                                              --peer-check large_value_check.mjs
                                              --peer-expect "double:ns=1;s=LargeDoubles:2:42.5")
  # The three monitored from the DataChange pane: each item shows its summary, and the window
  # answers a click in the tree while their values arrive (longest frame printed).
  add_test(NAME ui.large-value-monitoring COMMAND ${XQ_UI_TEST} --script large-value-monitoring.ui.js --peer --timeout 170)
  # Two of them dropped after the killed peer is back, then monitored across a second loss: both
  # marked not live, then back with their summaries while the window answers (longest frame printed).
  add_test(NAME ui.large-value-monitoring-reconnect COMMAND ${XQ_UI_TEST} --script large-value-monitoring-reconnect.ui.js --peer --timeout 170)
  set_tests_properties(ui.large-values ui.large-value-editor ui.large-value-close ui.large-value-copy
                       ui.large-value-attribute-copy ui.large-value-write ui.large-value-monitoring
                       ui.large-value-monitoring-reconnect PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # A server-defined structure read into the field-by-field editor, a nested field written and
  # read back, a wrongly typed entry refused: against a peer of the stack's own server that
  # registers its types (node-opcua cannot encode structures it learns at run time).
  add_executable(xq-ui-structure-peer ${XQ_FRONTEND_DIR}/ui-tests/peers/structure_peer.cpp)
  target_link_libraries(xq-ui-structure-peer PRIVATE xq-torvan-datatype xq-test-support)
  xq_warnings(xq-ui-structure-peer)
  add_test(NAME ui.custom-structure COMMAND ${XQ_UI_TEST} --script custom-structure.ui.js
                                            --structure-peer $<TARGET_FILE:xq-ui-structure-peer>)
  set_tests_properties(ui.custom-structure PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # The program's own self-tests, each in its own configuration, and their short edge cases.
  set(XQ_SELF_TEST ${XQ_PYTHON} ${XQ_FRONTEND_DIR}/ui-tests/run_self_test.py --program $<TARGET_FILE:xq-torvan>)
  add_test(NAME selftest.tools COMMAND ${XQ_SELF_TEST} --mode tools
                                       "--expect-output=XQ_WEBVIEW_TOOLS_TEST PASS menu, tab order")
  add_test(NAME selftest.simulation COMMAND ${XQ_SELF_TEST} --mode simulation --simulation-port free)
  add_test(NAME selftest.windows COMMAND ${XQ_SELF_TEST} --mode windows)
  add_test(NAME selftest.no-mode COMMAND ${XQ_SELF_TEST} --mode "")
  add_test(NAME selftest.script-without-file COMMAND ${XQ_SELF_TEST} --mode script
                                                     "--expect-fail=Missing UI test script")
  add_test(NAME selftest.simulation-port-80 COMMAND ${XQ_SELF_TEST} --mode simulation --simulation-port 80
                                                    "--expect-fail=Invalid simulation test port")
  add_test(NAME selftest.simulation-child-ends COMMAND ${XQ_SELF_TEST} --mode simulation --simulation-port free
                                                       --kill-when-child-runs)
  set_tests_properties(selftest.tools selftest.simulation selftest.windows selftest.no-mode
                       selftest.script-without-file selftest.simulation-port-80 selftest.simulation-child-ends
                       PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.monitoring COMMAND ${XQ_UI_TEST} --script monitoring.ui.js --simulation --simulation-process --expect-detached 1)
  # A tree node dragged with the real pointer onto the detached Data Changes window.
  add_test(NAME ui.datachange-drop COMMAND ${XQ_UI_TEST} --script datachange-drop.ui.js --simulation --expect-detached 1)
  # The detached Data Changes window marks its values not live while a killed peer is retried.
  add_test(NAME ui.datachange-window-lost COMMAND ${XQ_UI_TEST} --script datachange-window-lost.ui.js --peer --expect-detached 1)
  # It shows a value that arrived before it opened and never changes.
  add_test(NAME ui.datachange-window-values COMMAND ${XQ_UI_TEST} --script datachange-window-values.ui.js --peer --expect-detached 1)
  # Saved monitors on nodes the server lacks stay in the saved connection after a later change.
  add_test(NAME ui.workspace-missing COMMAND ${XQ_UI_TEST} --script workspace-missing.ui.js --peer --peer-workspace-missing 2
           --expect-config-has "connections.json=ns=1;s=Missing0000" --expect-config-has "connections.json=ns=1;s=Missing0001"
           --expect-config-has "connections.json=StartTime")
  # A server started again with another namespace ahead of the plant's: the monitored item, the
  # shortcut, the event item's type and condition, the tree's selection, Back and Forward and the
  # graph follow the plant's namespace, never the other's node or events at the old index; with
  # the plant's namespace gone, the restore says so, the tree selects Objects, Back leads nowhere,
  # and the saved connection keeps the node.
  add_test(NAME ui.namespace-shift-restart COMMAND ${XQ_UI_TEST} --script namespace-shift-restart.ui.js --peer --peer-script namespace_shift_peer.mjs
           --expect-config-has "connections.json=nsu=urn:xq:shift-plant;s=Temperature")
  # An event item selects a Double field of an event type outside namespace 0: its events show
  # the field's value, and a condition on the field lets through only the events it holds for.
  add_test(NAME ui.event-namespaced-field COMMAND ${XQ_UI_TEST} --script event-namespaced-field.ui.js --peer
                                            --peer-script namespace_shift_peer.mjs)
  # The item dialog refuses a malformed index range in its field, and keeps what was typed when
  # the server refuses the item.
  add_test(NAME ui.datachange-item-dialog COMMAND ${XQ_UI_TEST} --script datachange-item-dialog.ui.js --peer)
  # The same dialog in the detached Data Changes window waits for the main window's answer.
  add_test(NAME ui.datachange-window-item-dialog COMMAND ${XQ_UI_TEST} --script datachange-window-item-dialog.ui.js --peer
                                                         --expect-detached 1)
  # Its refusal, when the window closed while it waited, is told once in the main window.
  add_test(NAME ui.datachange-window-closed-refusal COMMAND ${XQ_UI_TEST} --script datachange-window-closed-refusal.ui.js
                                                            --peer --expect-detached 1)
  # The same onto the detached Node Shortcuts window.
  add_test(NAME ui.node-shortcuts-drop COMMAND ${XQ_UI_TEST} --script node-shortcuts-drop.ui.js --simulation --expect-detached 1)
  # 200 items sampled every 10 ms: all listed, values flowing, keys typed meanwhile arrive whole.
  add_test(NAME ui.fast-sampling COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_CHANGING=fast
                                         ${XQ_UI_TEST} --script fast-sampling.ui.js --peer)
  # The Data Changes window closed and opened again while 200 values change shows them live, and
  # marks them stale while the peer is silent.
  add_test(NAME ui.datachange-window-reopen COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_CHANGING=1
                                                    ${XQ_UI_TEST} --script datachange-window-reopen.ui.js --peer --peer-workspace 200)
  # The peer killed and started again under 1,000 changing items with the detached Data Changes
  # and Log History windows open: both follow the loss, and all 1,000 come back live.
  add_test(NAME ui.reconnect-detached-windows COMMAND ${CMAKE_COMMAND} -E env XQ_UI_PEER_CHANGING=1
                                                      ${XQ_UI_TEST} --script reconnect-detached-windows.ui.js --peer --peer-workspace 1000
                                                      --expect-detached 2)
  set_tests_properties(ui.monitoring ui.datachange-drop ui.datachange-window-lost ui.datachange-window-values ui.workspace-missing ui.namespace-shift-restart ui.event-namespaced-field ui.node-shortcuts-drop
                       ui.datachange-item-dialog ui.datachange-window-item-dialog ui.datachange-window-closed-refusal ui.datachange-window-reopen ui.fast-sampling ui.reconnect-detached-windows PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.performance COMMAND ${XQ_UI_TEST} --script performance.ui.js --simulation)
  # A peer that falls silent, then one that is killed, each ends a run with its status.
  add_test(NAME ui.performance-faults COMMAND ${XQ_UI_TEST} --script performance-faults.ui.js --peer)
  # The largest workload the pane takes, its peer killed midway: the run ends with its status,
  # and the next one starts once the peer is back.
  add_test(NAME ui.performance-at-size COMMAND ${XQ_UI_TEST} --script performance-at-size.ui.js --peer)
  add_test(NAME ui.history COMMAND ${XQ_UI_TEST} --script history.ui.js --peer)
  # Pages of 10,000 values, the server frozen during the third: the 20,000 shown are kept and told so.
  add_test(NAME ui.history-at-size-lost COMMAND ${XQ_UI_TEST} --script history-at-size-lost.ui.js --peer --peer-script history_peer.mjs)
  add_test(NAME ui.fx COMMAND ${XQ_UI_TEST} --script fx.ui.js --simulation)
  set_tests_properties(ui.performance ui.performance-faults ui.performance-at-size ui.history ui.history-at-size-lost ui.fx PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT}
                       RESOURCE_LOCK xq-ui)
  add_test(NAME ui.events COMMAND ${XQ_UI_TEST} --script events.ui.js --peer --expect-detached 1)
  # A killed peer: the history stays through the loss and the restored item delivers each event once.
  add_test(NAME ui.events-reconnect COMMAND ${XQ_UI_TEST} --script events-reconnect.ui.js --peer)
  # The peer ends the session while data-change and event items are monitored: all are restored
  # with the new session and the events shown are kept.
  add_test(NAME ui.session-ended COMMAND ${XQ_UI_TEST} --script session-ended.ui.js --peer --peer-workspace 5)
  # The history buffer raised with the real keyboard while events arrive keeps the events it held.
  add_test(NAME ui.event-buffer-typing COMMAND ${CMAKE_COMMAND} -E env XQ_WORKBENCH_PEER_EVENTS=200
                                               ${XQ_UI_TEST} --script event-buffer-typing.ui.js --peer --peer-script workbench_peer.mjs)
  # A flood of 500 events a second: the detached history closed and opened again keeps step with
  # the main window's, each event once, a Where-Clause typed meanwhile arrives whole, and the
  # backlog of a silent peer comes in order.
  add_test(NAME ui.event-flood COMMAND ${CMAKE_COMMAND} -E env XQ_WORKBENCH_PEER_EVENTS=500
                                       ${XQ_UI_TEST} --script event-flood.ui.js --peer --peer-script workbench_peer.mjs)
  # The detached Event History closed and opened five times under the same flood catches up
  # without a gap or a repeat; a label typed into the Add Event item dialog arrives whole.
  add_test(NAME ui.event-history-toggle COMMAND ${CMAKE_COMMAND} -E env XQ_WORKBENCH_PEER_EVENTS=500
                                               ${XQ_UI_TEST} --script event-history-toggle.ui.js --peer --peer-script workbench_peer.mjs)
  set_tests_properties(ui.events ui.events-reconnect ui.session-ended ui.event-buffer-typing ui.event-flood
                       ui.event-history-toggle PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.secure-connect COMMAND ${XQ_UI_TEST} --script secure-connect.ui.js --peer
                                          --expect-config-lacks connections.json=ui-secret
                                          --expect-config-has connections.json=credentialId)
  set_tests_properties(ui.secure-connect PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # A wrong password refused in a sentence, the right one remembered; after a restart in the same
  # keyring the saved connection signs in with it, a wrong one typed over it meanwhile not kept.
  add_test(NAME ui.saved-password COMMAND ${XQ_UI_TEST} --script saved-password.ui.js --peer
                                          --restart-script saved-password-restart.ui.js
                                          --expect-config-lacks connections.json=ui-secret
                                          --expect-config-lacks connections.json=not-the-secret)
  # Two runs of the program, each with the runner's limit.
  math(EXPR XQ_UI_TWO_RUNS_TIMEOUT "${XQ_UI_TEST_TIMEOUT} + 450")
  set_tests_properties(ui.saved-password PROPERTIES TIMEOUT ${XQ_UI_TWO_RUNS_TIMEOUT} RESOURCE_LOCK xq-ui)
  # The saved connection in use removed from the History: the connection goes on, a later
  # change of its workspace neither saves it back nor tells a failure.
  add_test(NAME ui.profile-removed-connected COMMAND ${XQ_UI_TEST} --script profile-removed-connected.ui.js --simulation)
  set_tests_properties(ui.profile-removed-connected PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.certificate-identity COMMAND ${XQ_UI_TEST} --script certificate-identity.ui.js --peer)
  add_test(NAME ui.certificate-identity-refused COMMAND ${XQ_UI_TEST} --script certificate-identity.ui.js --peer
                                                        --peer-script certificate_refusing_peer.mjs)
  # A trusted server whose certificate names another host: every identity is told so in a sentence.
  add_test(NAME ui.misnamed-server-certificate COMMAND ${XQ_UI_TEST} --script misnamed-server-certificate.ui.js --peer
                                                       --peer-script misnamed_certificate_peer.mjs)
  set_tests_properties(ui.certificate-identity ui.certificate-identity-refused ui.misnamed-server-certificate
                       PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # A server that comes back with another certificate is refused until that one is trusted too.
  add_test(NAME ui.server-certificate-changed COMMAND ${XQ_UI_TEST} --script server-certificate-changed.ui.js --peer
                                                      --peer-script fresh_certificate_peer.mjs)
  # Discovery at a port that never answers, Connect to a stopped peer: the sentences, Cancel.
  add_test(NAME ui.silent-server-connect COMMAND ${XQ_UI_TEST} --script silent-server-connect.ui.js --peer --silent-port)
  set_tests_properties(ui.server-certificate-changed ui.silent-server-connect PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.connection-switch COMMAND ${XQ_UI_TEST} --script connection-switch.ui.js --simulation --peer)
  # A switch of servers cancelled at once ends disconnected, without a failed cancel.
  add_test(NAME ui.connection-switch-cancel COMMAND ${XQ_UI_TEST} --script connection-switch-cancel.ui.js --simulation --peer)
  set_tests_properties(ui.connection-switch ui.connection-switch-cancel PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.discovery COMMAND ${XQ_UI_TEST} --script discovery.ui.js --simulation)
  # A server whose 200 endpoints name unreachable hosts: all listed, connected through the typed address.
  add_test(NAME ui.discovery-far-host COMMAND ${XQ_UI_TEST} --script discovery-far-host.ui.js --peer
                                              --peer-script far_host_peer.mjs)
  # The same server answering FindServers only after 20 s: the chosen endpoint connects all the same.
  add_test(NAME ui.connect-slow-find-servers COMMAND ${CMAKE_COMMAND} -E env XQ_FAR_HOST_PEER_SLOW_FINDS=1000
                                                     ${XQ_UI_TEST} --script connect-slow-find-servers.ui.js --peer
                                                     --peer-script far_host_peer.mjs)
  set_tests_properties(ui.discovery ui.discovery-far-host ui.connect-slow-find-servers PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT}
                                                                                     RESOURCE_LOCK xq-ui)
  add_test(NAME ui.graph-export COMMAND ${XQ_UI_TEST} --script graph-export.ui.js --simulation
                                        "--save-as=Export Graph=graph.svg")
  set_tests_properties(ui.graph-export PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.model-export COMMAND ${XQ_UI_TEST} --script model-export.ui.js --simulation
                                        "--choose-folder=Export Information Model")
  # The UI peer's namespace with its 16 MiB values: read, written and validated whole.
  add_test(NAME ui.model-export-large-values COMMAND ${XQ_UI_TEST} --script model-export.ui.js --peer
                                                     "--choose-folder=Export Information Model")
  # The peer stopped in the middle of an export: a failure said in a sentence, then an export
  # once it answers again.
  add_test(NAME ui.model-export-silent-server COMMAND ${XQ_UI_TEST} --script model-export-silent-server.ui.js --peer
                                                       "--choose-folder=Export Information Model")
  # The peer killed in the middle of an export: the loss said, no file left behind as if whole,
  # then a whole export once it is back.
  add_test(NAME ui.model-export-killed-server COMMAND ${XQ_UI_TEST} --script model-export-killed-server.ui.js --peer
                                                       "--choose-folder=Export Information Model")
  set_tests_properties(ui.model-export ui.model-export-large-values ui.model-export-silent-server
                       ui.model-export-killed-server PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  # A PKI folder of 2,500 certificates: the trust list comes in slices, never in one long frame.
  add_test(NAME ui.trust-list-at-size COMMAND ${XQ_UI_TEST} --script trust-list-at-size.ui.js
                                              --preset-trust-list 2000,500)
  set_tests_properties(ui.trust-list-at-size PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)
  add_test(NAME ui.unreadable-settings COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js
                                               "--preset-config=settings.json={\"appearance\": \"dark\",")
  add_test(NAME ui.unreadable-connections COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js --simulation
                                                  "--preset-config=connections.json=")
  # The other forms of a broken file: garbage, members of the wrong kind, an empty file, and a
  # profiles file with a NUL inside a key, which must not be rewritten without it.
  add_test(NAME ui.unreadable-settings-garbage COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js
                                                       "--preset-config=settings.json=garbage ]] {")
  add_test(NAME ui.unreadable-settings-kinds COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js
                                                     "--preset-config=settings.json={\"schemaVersion\":1,\"historyLimit\":\"five\"}")
  add_test(NAME ui.unreadable-settings-empty COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js
                                                     "--preset-config=settings.json=")
  add_test(NAME ui.unreadable-connections-nul COMMAND ${XQ_UI_TEST} --script unreadable-files.ui.js --simulation
                                                      "--preset-config=connections.json={\"schemaVersion\":1,\"recentProfileIds\":[],\"profiles\":[],\"na\\u0000me\":1}")
  set_tests_properties(ui.unreadable-settings ui.unreadable-connections ui.unreadable-settings-garbage
                       ui.unreadable-settings-kinds ui.unreadable-settings-empty ui.unreadable-connections-nul
                       PROPERTIES TIMEOUT ${XQ_UI_TEST_TIMEOUT} RESOURCE_LOCK xq-ui)

  # The page's own tests: Vitest tables and the type check of the strict TypeScript.
  if(NOT XQ_WEB_FROM)
    add_test(NAME frontend.vitest COMMAND ${XQ_NPM} exec --offline -- vitest run --reporter=dot
             WORKING_DIRECTORY ${XQ_FRONTEND_DIR})
    add_test(NAME frontend.typecheck COMMAND ${XQ_NPM} exec --offline -- tsc --noEmit -p .
             WORKING_DIRECTORY ${XQ_FRONTEND_DIR})
    set_tests_properties(frontend.vitest frontend.typecheck PROPERTIES TIMEOUT 300)
  endif()
endif()
