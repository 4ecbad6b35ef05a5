# Generates the namespace-0 enumeration values and XML encoding ids from the files the stack's
# tools package installs; the files themselves are read in place, never copied here.
set(XQ_TYPES_BSD /usr/share/open62541/schema/Opc.Ua.Types.bsd CACHE FILEPATH
    "The standard type dictionary (installed with the open62541 tools)")
set(XQ_NODEIDS_HEADER /usr/include/open62541/nodeids.h CACHE FILEPATH
    "The stack's namespace-0 node id header")
foreach(input ${XQ_TYPES_BSD} ${XQ_NODEIDS_HEADER})
  if(NOT EXISTS ${input})
    message(FATAL_ERROR "${input} is missing: install libopen62541-1.4-dev and "
                        "libopen62541-1.4-tools (scripts/setup.sh does).")
  endif()
endforeach()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(tables_source ${CMAKE_CURRENT_BINARY_DIR}/generated/datatype/namespace0_tables_data.cpp)
add_custom_command(
  OUTPUT ${tables_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/datatype
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/tools/gen_namespace0_tables.py
          ${tables_source} ${XQ_TYPES_BSD} ${XQ_NODEIDS_HEADER}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/tools/gen_namespace0_tables.py ${XQ_TYPES_BSD} ${XQ_NODEIDS_HEADER}
  COMMENT "Generating the namespace-0 enumeration and encoding tables"
  VERBATIM)
target_sources(xq-torvan-datatype PRIVATE ${tables_source})
