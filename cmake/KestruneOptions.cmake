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
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 ENVIRONMENT "${KESTRUNE_TEST_ENVIRONMENT}")
  endforeach()
endfunction()
