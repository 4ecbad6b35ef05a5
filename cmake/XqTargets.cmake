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
