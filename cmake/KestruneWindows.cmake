# Settings of the Windows x64 build (MinGW-w64, see toolchain-mingw-w64-x86_64.cmake).

if(KESTRUNE_SANITIZE)
  message(FATAL_ERROR "The sanitizers are not available in the MinGW build")
endif()
# Benchmarks and fuzzers are measured on the native build only.
set(KESTRUNE_BUILD_BENCH OFF)
set(KESTRUNE_BUILD_FUZZ OFF)

# Windows aligns the stack to 16 bytes only, while a spilled AVX2 or AVX-512
# register wants 32 or 64: have the assembler encode every aligned vector move
# as an unaligned one, which cannot fault and costs nothing on aligned data.
# tests/windows checks the binaries for aligned moves that slipped through.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-Wa,-muse-unaligned-vector-move>)

# Highway: the headers are the distribution's (shared with the native build);
# its run-time target detection comes from Image/platform, together with a
# correctly rounded fmaf. Only the hwy/ folder is exposed, never the host's
# /usr/include.
find_path(KESTRUNE_HWY_INCLUDE_DIR hwy/highway.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(kestrune_hwy_headers ${CMAKE_BINARY_DIR}/hwy-include)
file(MAKE_DIRECTORY ${kestrune_hwy_headers})
file(CREATE_LINK ${KESTRUNE_HWY_INCLUDE_DIR}/hwy ${kestrune_hwy_headers}/hwy SYMBOLIC)
add_library(zo_windows_runtime STATIC
  ${CMAKE_SOURCE_DIR}/Image/platform/HwyRuntimeWin.cpp ${CMAKE_SOURCE_DIR}/Image/platform/FmaWin.cpp)
target_include_directories(zo_windows_runtime SYSTEM PUBLIC ${kestrune_hwy_headers})
add_library(PkgConfig::HWY INTERFACE IMPORTED GLOBAL)
target_link_libraries(PkgConfig::HWY INTERFACE zo_windows_runtime)

# Programs built for Windows run under Wine, headless, in a prefix of this build tree.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
endif()

# GoogleTest is built from the distribution's sources (package googletest).
set(KESTRUNE_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
