# Embeds the operation-field table. operation_fields.json is its only copy: the web
# application's build reads the same file. Editing it re-runs the configure step.
set(table_json ${CMAKE_CURRENT_LIST_DIR}/operation_fields.json)
set(table_source ${CMAKE_CURRENT_BINARY_DIR}/generated/requests/operation_field_table.cpp)
file(READ ${table_json} XQ_OPERATION_FIELD_TABLE)
string(STRIP "${XQ_OPERATION_FIELD_TABLE}" XQ_OPERATION_FIELD_TABLE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/operation_field_table.cpp.in ${table_source} @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table_json})
target_sources(xq-torvan-requests PRIVATE ${table_source})
