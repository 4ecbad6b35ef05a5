# The page-bootstrap test runs the Node.js harness that lies beside it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/page_bootstrap_test.cpp PROPERTIES
  COMPILE_DEFINITIONS XQ_BRIDGE_TEST_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
