# Project-wide compiler settings.

# Numeric code must not have its float operations contracted or reordered:
# an explicit fused multiply-add in a kernel is a choice, an implicit one is not.
add_compile_options(
  -Wall -Wextra -Wpedantic -Wno-psabi
  -ffp-contract=off -fno-fast-math -fno-associative-math -fno-reciprocal-math)

# Huge requests must come back as null, as they do without the sanitizer.
set(KESTRUNE_TEST_ENVIRONMENT "")
if(KESTRUNE_SANITIZE)
  set(KESTRUNE_TEST_ENVIRONMENT
      "ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(WIN32)
  include(KestruneWindows)
endif()

if(NOT TARGET PkgConfig::HWY)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HWY REQUIRED IMPORTED_TARGET libhwy)
endif()

# Adds one GoogleTest executable per name in TESTS, from DIR/<name>.cpp,
# linked to LIBS; those also named in EXCLUDE are not built in this build.
# The list is the whole truth: a listed file that is missing, or a *_test.cpp
# in DIR that is not listed, stops the configuration rather than leaving a
# smaller suite that still passes.
function(kestrune_add_tests DIR)
  cmake_parse_arguments(ARG "" "" "TESTS;LIBS;EXCLUDE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS OR NOT ARG_TESTS)
    message(FATAL_ERROR "kestrune_add_tests(${DIR}): name every test under TESTS")
  endif()
  foreach(name IN LISTS ARG_TESTS ARG_EXCLUDE)
    if(NOT EXISTS ${DIR}/${name}.cpp)
      message(FATAL_ERROR "Test source ${DIR}/${name}.cpp is missing")
    endif()
  endforeach()
  foreach(name IN LISTS ARG_EXCLUDE)
    if(NOT name IN_LIST ARG_TESTS)
      message(FATAL_ERROR "${name} is excluded but not listed under TESTS in ${DIR}")
    endif()
  endforeach()
  file(GLOB present RELATIVE ${DIR} ${DIR}/*_test.cpp)
  foreach(file IN LISTS present)
    string(REGEX REPLACE "\\.cpp$" "" name ${file})
    if(NOT name IN_LIST ARG_TESTS)
      message(FATAL_ERROR "${DIR}/${file} is not listed under TESTS: add it, or delete the file")
    endif()
  endforeach()
  foreach(name IN LISTS ARG_TESTS)
    if(name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    add_executable(${name} ${DIR}/${name}.cpp)
    # A test with its own Highway kernels re-includes itself by name.
    target_include_directories(${name} PRIVATE ${DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    kestrune_register_gtest(${name})
  endforeach()
endfunction()

# Registers the GoogleTest program NAME with CTest.
#
# Natively, every test case is a CTest test of its own. Under Wine (the
# Windows build) a program start costs far more than most cases take, and
# Wine's server serves the starts one at a time; there the program is one
# CTest test that runs all its cases in one start, and writes the result of
# every case to gtest-results/NAME.xml in the build tree. CTest shows the
# output of every case of a program that fails; scripts/test-all.sh counts
# and names the cases from the XML files.
function(kestrune_register_gtest name)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 ENVIRONMENT "${KESTRUNE_TEST_ENVIRONMENT}")
    return()
  endif()
  set(results ${CMAKE_BINARY_DIR}/gtest-results)
  # Wine maps the root of the build machine's file system to drive Z:.
  add_test(NAME ${name} COMMAND ${name} --gtest_output=xml:Z:${results}/${name}.xml)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600 ENVIRONMENT "${KESTRUNE_TEST_ENVIRONMENT}"
    LABELS gtest-program)
endfunction()
