# Shared settings for the project's own targets: warnings as errors, sanitizers, and one
# GoogleTest executable per test folder.

set(XQ_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)

# Debug information is written compressed, in objects and in what links them: a full build with
# its sanitized twin and the fuzz targets is otherwise tens of gigabytes, most of it debug
# sections that every test executable repeats. Debuggers and the sanitizers' symbolizers read
# the compressed form as they read the plain one.
add_compile_options(-gz)
add_link_options(-gz)

if(XQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# xq_program_allocator(target): the programs and the benchmarks that measure their paths allocate
# through tcmalloc instead of the C library's malloc. A session creates thousands of records
# per monitored item and request while the stack decodes every publish response into thousands
# of small blocks and frees them again; glibc's bins, fragmented by the first, make the second
# pay for sorting and merging chunks on every response (a third of a delivered notification's
# cost in the monitoring benchmark). tcmalloc's per-size free lists do not. Both rounds of a
# benchmark run on the same allocator. The sanitized build keeps the sanitizers' allocator;
# -DXQ_PROGRAM_ALLOCATOR=OFF builds the C library's, for comparison.
option(XQ_PROGRAM_ALLOCATOR "Link the programs and benchmarks with tcmalloc" ON)
function(xq_program_allocator target)
  if(XQ_SANITIZE OR NOT XQ_PROGRAM_ALLOCATOR)
    return()
  endif()
  find_library(XQ_TCMALLOC_LIBRARY NAMES tcmalloc_minimal REQUIRED)
  # No symbol of ours names it: kept against --as-needed, ahead of the C library.
  target_link_libraries(${target} PRIVATE "-Wl,--push-state,--no-as-needed" ${XQ_TCMALLOC_LIBRARY}
                                          "-Wl,--pop-state")
endfunction()

# xq_warnings(target): our own code compiles warning-free.
function(xq_warnings target)
  target_compile_options(${target} PRIVATE ${XQ_WARNINGS})
endfunction()

# xq_test_folder(name folder libs...): every *.cpp in folder becomes one GoogleTest executable.
function(xq_test_folder name folder)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  xq_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  # Reference copies of the standard NodeSet2 files and schemas lie beside the checkout when
  # the workplace provides them; tests that check against them skip when they are absent.
  # XQ_SOURCE_DIR is the checkout itself: __FILE__ may be relative (ccache's base_dir), so
  # tests find the repository's files through it.
  target_compile_definitions(${name} PRIVATE
    XQ_REFERENCE_NODESETS_DIR="${PROJECT_SOURCE_DIR}/../shared/nodesets"
    XQ_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
