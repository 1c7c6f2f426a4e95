# Helpers shared by every subsystem's CMakeLists.txt.
#
#   orbisk_library(NAME SOURCES a.cc b.cc DEPS orbisk_common absl::status)
#     -> static library orbisk_NAME, include root is src/ ("common/text.h").
#   orbisk_test(NAME SOURCES a_test.cc DEPS orbisk_NAME)
#     -> GoogleTest binary NAME_test registered case by case with CTest.
#   orbisk_program(NAME SOURCES main.cc DEPS ...)
#     -> executable build/NAME.

set(ORBISK_SRC_ROOT ${CMAKE_SOURCE_DIR}/src)
# Tests and benchmarks find their data (testdata/, see its README) through this.
set(ORBISK_TESTDATA ${CMAKE_SOURCE_DIR}/testdata)

function(orbisk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orbisk_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orbisk_${name} PUBLIC ${ORBISK_SRC_ROOT})
  target_link_libraries(orbisk_${name} PUBLIC ${ARG_DEPS})
endfunction()

function(orbisk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  set_target_properties(${name}_test PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name}_test PRIVATE ${ARG_DEPS} orbisk_testing GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_test PRIVATE
    ORBISK_TESTDATA="${ORBISK_TESTDATA}"
    ORBISK_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}_test DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "ORBISK_TESTDATA=${ORBISK_TESTDATA}")
endfunction()

function(orbisk_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# orbisk_glob_library(NAME DEPS ...): a library made of every .cc file of the
# directory except *_test.cc, *_main.cc and *_fuzz.cc, with one test binary of
# every *_test.cc. Used by directories several people add files to.
function(orbisk_glob_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_cc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_cc "")
  set(test_cc "")
  foreach(f ${all_cc})
    if(f MATCHES "_test\\.cc$")
      list(APPEND test_cc ${f})
    elseif(NOT f MATCHES "_(main|fuzz)\\.cc$")
      list(APPEND lib_cc ${f})
    endif()
  endforeach()
  if(NOT lib_cc)
    return()
  endif()
  orbisk_library(${name} SOURCES ${lib_cc} DEPS ${ARG_DEPS})
  if(test_cc)
    orbisk_test(${name} SOURCES ${test_cc} DEPS orbisk_${name} ${ARG_TEST_DEPS})
  endif()
endfunction()

# libFuzzer targets. Configure a separate build directory with
#   CC=clang CXX=clang++ cmake -B build-fuzz -DORBISK_FUZZ=ON -DORBISK_SANITIZE=ON
# and build the NAME_fuzz targets; they are skipped in ordinary builds.
option(ORBISK_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(ORBISK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(orbisk_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ORBISK_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name}_fuzz ${ARG_SOURCES})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS})
  endif()
endfunction()
