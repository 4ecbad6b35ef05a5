# libFuzzer targets for the parsers that take outside input. Built only with -DXQ_FUZZ=ON and
# clang (scripts/fuzz.sh, run by scripts/test.sh, builds them into build-fuzz/ and runs each for
# a bounded time). A parser's fuzz target lives beside its tests: <layer>/fuzz/<name>.cpp with
# its seeds in <layer>/fuzz/seeds/<name>/, picked up by xq_fuzz_folder (app areas call it
# for app/<area>/fuzz/ through xq_app_area; xq-cpp/ and mcp/ call it themselves).
#
# xq_fuzz_folder(<folder> LIBS <library>...)
#
# makes one target per <folder>/*.cpp, named after the file, with seeds <folder>/seeds/<name>.
#
# xq_fuzz_target(<name> SOURCES <file>... [LIBS <library>...] SEEDS <folder>)
#
# makes the executable fuzz/fuzz-<name> from the sources, which define LLVMFuzzerTestOneInput,
# links it with the libraries, and records it with its seed folder (real inputs, one per file)
# in build-fuzz/fuzz-targets.txt for scripts/fuzz.sh. Everything in the build is then compiled
# with coverage and ASan+UBSan so the fuzzer sees into the libraries too; `cmake --build
# build-fuzz --target xq-fuzz` builds every target. Without XQ_FUZZ the function does nothing,
# so calls to it may stand anywhere in the tree.

option(XQ_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(XQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "XQ_FUZZ needs clang: CC=clang CXX=clang++ cmake -DXQ_FUZZ=ON ...")
  endif()
  set(XQ_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(-fsanitize=fuzzer-no-link ${XQ_FUZZ_SANITIZERS})
  add_link_options(${XQ_FUZZ_SANITIZERS})
  add_custom_target(xq-fuzz)
  set(XQ_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
  file(WRITE ${XQ_FUZZ_MANIFEST} "")
endif()

function(xq_fuzz_target name)
  if(NOT XQ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(NOT FUZZ_SOURCES OR NOT FUZZ_SEEDS)
    message(FATAL_ERROR "xq_fuzz_target(${name}) needs SOURCES and SEEDS")
  endif()
  get_filename_component(seeds ${FUZZ_SEEDS} ABSOLUTE)
  add_executable(fuzz-${name} ${FUZZ_SOURCES})
  set_target_properties(fuzz-${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  xq_warnings(fuzz-${name})
  target_link_options(fuzz-${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz-${name} PRIVATE ${FUZZ_LIBS})
  add_dependencies(xq-fuzz fuzz-${name})
  file(APPEND ${XQ_FUZZ_MANIFEST} "${CMAKE_BINARY_DIR}/fuzz/fuzz-${name} ${seeds}\n")
endfunction()

function(xq_fuzz_folder folder)
  if(NOT XQ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FUZZ "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    xq_fuzz_target(${name} SOURCES ${source} LIBS ${FUZZ_LIBS} SEEDS ${folder}/seeds/${name})
  endforeach()
endfunction()
