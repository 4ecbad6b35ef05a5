# The page-bootstrap test runs the Node.js harness that lies beside it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/page_bootstrap_test.cpp PROPERTIES
  COMPILE_DEFINITIONS XQ_BRIDGE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")

# The self-test page scripts are the files beside the UI scripts, on the UI scripts' helper kit;
# the program embeds them as they are.
set(xq_self_test_pages_dir ${PROJECT_SOURCE_DIR}/frontend/ui-tests)
set(xq_self_test_pages ${CMAKE_CURRENT_BINARY_DIR}/self-test-pages/self_test_pages.hpp)
set(xq_self_test_page_sources
  "kHelperKit=${xq_self_test_pages_dir}/lib.js"
  "kToolsPages=${xq_self_test_pages_dir}/selftest-tools.ui.js"
  "kSimulationPages=${xq_self_test_pages_dir}/selftest-simulation.ui.js"
  "kWindowsPages=${xq_self_test_pages_dir}/selftest-windows.ui.js")
add_custom_command(
  OUTPUT ${xq_self_test_pages}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${xq_self_test_pages} "-DSOURCES=${xq_self_test_page_sources}"
          -P ${CMAKE_CURRENT_LIST_DIR}/embed_self_test_pages.cmake
  DEPENDS ${xq_self_test_pages_dir}/lib.js ${xq_self_test_pages_dir}/selftest-tools.ui.js
          ${xq_self_test_pages_dir}/selftest-simulation.ui.js ${xq_self_test_pages_dir}/selftest-windows.ui.js
          ${CMAKE_CURRENT_LIST_DIR}/embed_self_test_pages.cmake
  COMMENT "Embedding the self-test page scripts" VERBATIM)
target_sources(xq-torvan-bridge PRIVATE ${xq_self_test_pages})
target_include_directories(xq-torvan-bridge PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/self-test-pages)
