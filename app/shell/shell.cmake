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
                                           ${CMAKE_CURRENT_SOURCE_DIR}/shell/gui-tests/graph_export_test.cpp)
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

  # The real program under Xvfb, one UI script each (frontend/ui-tests).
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
  add_test(NAME ui.connection-dialog COMMAND ${XQ_UI_TEST} --script connection-dialog.ui.js --simulation)
  add_test(NAME ui.settings-pane COMMAND ${XQ_UI_TEST} --script settings-pane.ui.js)
  add_test(NAME ui.graph-pane COMMAND ${XQ_UI_TEST} --script graph-pane.ui.js --simulation)
  add_test(NAME ui.address-space COMMAND ${XQ_UI_TEST} --script address-space.ui.js --simulation)
  set_tests_properties(ui.startup ui.detached-views ui.failing-script ui.missing-script ui.frontend-error
                       ui.frame ui.frame-dark ui.tools-menu ui.graph-worker ui.log-window
                       ui.connection-dialog ui.settings-pane ui.graph-pane ui.address-space
                       PROPERTIES TIMEOUT 180 RESOURCE_LOCK xq-ui)

  # The page's own tests: Vitest tables and the type check of the strict TypeScript.
  if(NOT XQ_WEB_FROM)
    add_test(NAME frontend.vitest COMMAND ${XQ_NPM} exec --offline -- vitest run --reporter=dot
             WORKING_DIRECTORY ${XQ_FRONTEND_DIR})
    add_test(NAME frontend.typecheck COMMAND ${XQ_NPM} exec --offline -- tsc --noEmit -p .
             WORKING_DIRECTORY ${XQ_FRONTEND_DIR})
    set_tests_properties(frontend.vitest frontend.typecheck PROPERTIES TIMEOUT 300)
  endif()
endif()
