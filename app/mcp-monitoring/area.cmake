# Monitor ids come from OpenSSL's cryptographic generator.
find_package(OpenSSL REQUIRED)
target_link_libraries(xq-torvan-mcp-monitoring PRIVATE OpenSSL::Crypto)
# The raw Python client that the resource test drives lies beside the tests.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/tests/mcp_monitoring_test.cpp PROPERTIES
  COMPILE_DEFINITIONS MONITORING_CLIENT_SCRIPT="${CMAKE_CURRENT_LIST_DIR}/tests/monitoring_client.py")
