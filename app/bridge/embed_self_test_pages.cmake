# Writes the self-test page scripts into a header of C++ raw strings, so that the program carries
# them as the page's files read; run by the bridge area's build step:
#
#   cmake -DOUTPUT=<header> -DSOURCES="<name>=<file>;..." -P embed_self_test_pages.cmake
#
# Each <name> becomes `constexpr char <name>[]`.
set(text "// Generated from frontend/ui-tests by app/bridge/embed_self_test_pages.cmake; do not edit.\n#pragma once\n\nnamespace xq::torvan::self_test_pages {\n")
foreach(entry IN LISTS SOURCES)
  string(REGEX MATCH "^([A-Za-z0-9_]+)=(.+)$" matched "${entry}")
  if(NOT matched)
    message(FATAL_ERROR "embed_self_test_pages: \"${entry}\" is not <name>=<file>")
  endif()
  set(name ${CMAKE_MATCH_1})
  file(READ ${CMAKE_MATCH_2} content)
  string(FIND "${content}" ")xqjs\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "embed_self_test_pages: ${CMAKE_MATCH_2} holds the raw-string delimiter")
  endif()
  string(APPEND text "\ninline constexpr char ${name}[] = R\"xqjs(${content})xqjs\";\n")
endforeach()
string(APPEND text "\n}  // namespace xq::torvan::self_test_pages\n")
file(WRITE ${OUTPUT} "${text}")
