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

# Adds one GoogleTest executable per *_test.cpp file in DIR, linked to LIBS,
# except those named in EXCLUDE.
function(kestrune_add_tests DIR)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS ${DIR}/*_test.cpp)
  foreach(src IN LISTS test_sources)
    get_filename_component(name ${src} NAME_WE)
    if(name IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    add_executable(${name} ${src})
    # A test with its own Highway kernels re-includes itself by name.
    target_include_directories(${name} PRIVATE ${DIR})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 600 ENVIRONMENT "${KESTRUNE_TEST_ENVIRONMENT}")
  endforeach()
endfunction()
