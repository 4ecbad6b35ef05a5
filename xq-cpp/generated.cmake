# Sources generated at build time into ${CMAKE_CURRENT_BINARY_DIR}/generated.

# Status codes: the enumeration of xq::StatusCode and its name table expand one list made
# from the installed standard list plus the standard codes that list is too old to hold.
# The list is part of the public headers, so its folder is on xq-cpp's public include path.
set(XQ_STATUS_CODE_CSV /usr/share/open62541/schema/StatusCode.csv CACHE FILEPATH
    "The standard status code list (installed with the open62541 tools)")
if(NOT EXISTS ${XQ_STATUS_CODE_CSV})
  message(FATAL_ERROR "The status code list ${XQ_STATUS_CODE_CSV} is missing: install "
                      "libopen62541-1.4-tools (scripts/setup.sh does) or set XQ_STATUS_CODE_CSV.")
endif()
set(XQ_GENERATED_PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated/include)
set(XQ_STATUS_CODE_LIST ${XQ_GENERATED_PUBLIC}/xq/types/detail/status_code_list.inc)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${XQ_STATUS_CODE_LIST}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${XQ_GENERATED_PUBLIC}/xq/types/detail
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_status_codes.py
          ${XQ_STATUS_CODE_LIST} ${XQ_STATUS_CODE_CSV}
          ${CMAKE_CURRENT_SOURCE_DIR}/tools/status_code_supplement.csv
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/generate_status_codes.py
          ${CMAKE_CURRENT_SOURCE_DIR}/tools/status_code_supplement.csv
          ${XQ_STATUS_CODE_CSV}
  COMMENT "Generating the status code list"
  VERBATIM)
add_custom_target(xq-status-code-list DEPENDS ${XQ_STATUS_CODE_LIST})
target_sources(xq-cpp PRIVATE ${XQ_STATUS_CODE_LIST})
add_dependencies(xq-cpp xq-status-code-list)
target_include_directories(xq-cpp PUBLIC $<BUILD_INTERFACE:${XQ_GENERATED_PUBLIC}>)

# Namespace 0 node ids: the enumerators of xq::NodeId::Namespace0, from the stack's list of
# the standard's namespace-0 nodes. Included by the public node_id.hpp.
set(XQ_NODE_ID_CSV /usr/share/open62541/schema/NodeIds.csv CACHE FILEPATH
    "The standard namespace-0 node id list (installed with the open62541 tools)")
set(XQ_NAMESPACE0_PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated/include)
set(XQ_NAMESPACE0_IDS ${XQ_NAMESPACE0_PUBLIC}/xq/types/namespace0_ids.inc)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${XQ_NAMESPACE0_IDS}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${XQ_NAMESPACE0_PUBLIC}/xq/types
  COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/tools/namespace0_ids.py
          ${XQ_NODE_ID_CSV} ${XQ_NAMESPACE0_IDS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/namespace0_ids.py ${XQ_NODE_ID_CSV}
  COMMENT "Generating the namespace 0 node ids"
  VERBATIM)
add_custom_target(xq-namespace0-ids DEPENDS ${XQ_NAMESPACE0_IDS})
target_sources(xq-cpp PRIVATE ${XQ_NAMESPACE0_IDS})
add_dependencies(xq-cpp xq-namespace0-ids)
target_include_directories(xq-cpp PUBLIC $<BUILD_INTERFACE:${XQ_NAMESPACE0_PUBLIC}>)

# Structure classes: one public header per stack structure (xq/types/<name>.hpp), the umbrella
# xq/types/structures.hpp and a source that proves their layouts, all made from the installed
# stack's type definitions by tools/gen_structures.py.
get_target_property(XQ_OPEN62541_INCLUDES open62541::open62541 INTERFACE_INCLUDE_DIRECTORIES)
find_file(XQ_STACK_TYPES_HEADER open62541/types_generated.h HINTS ${XQ_OPEN62541_INCLUDES}
          DOC "The installed stack's generated type definitions")
set(XQ_STRUCTURES_OUT ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(XQ_STRUCTURES_TOOL ${CMAKE_CURRENT_SOURCE_DIR}/tools/gen_structures.py)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${XQ_STRUCTURES_TOOL} ${XQ_STACK_TYPES_HEADER} ${XQ_STRUCTURES_OUT} --list
  OUTPUT_VARIABLE XQ_STRUCTURE_FILES OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${XQ_STRUCTURES_TOOL} ${XQ_STACK_TYPES_HEADER})
add_custom_command(
  OUTPUT ${XQ_STRUCTURE_FILES}
  COMMAND Python3::Interpreter ${XQ_STRUCTURES_TOOL} ${XQ_STACK_TYPES_HEADER} ${XQ_STRUCTURES_OUT}
  DEPENDS ${XQ_STRUCTURES_TOOL} ${XQ_STACK_TYPES_HEADER}
  COMMENT "Generating the structure classes"
  VERBATIM)
add_custom_target(xq-structures DEPENDS ${XQ_STRUCTURE_FILES})
target_sources(xq-cpp PRIVATE ${XQ_STRUCTURE_FILES})
add_dependencies(xq-cpp xq-structures)
target_include_directories(xq-cpp PUBLIC $<BUILD_INTERFACE:${XQ_STRUCTURES_OUT}/include>)
# The SDK's value classes share their layout with the stack's structures and both sides read
# them through either type, so type-based alias analysis must not reorder those accesses.
target_compile_options(xq-cpp PUBLIC -fno-strict-aliasing)
