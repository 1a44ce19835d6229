# The Windows build (cross-built with cmake/mingw-w64-x86_64.cmake, scripts/build-windows):
# what of the family builds for Windows so far. The support layer takes its Windows files
# (src/support/windows) in place of the POSIX ones; its tests run under Wine
# (scripts/test-windows). The programs wait for the tool to stand without Allegro and
# without its process-wide records.
# Static libraries only (the platform's own setting, made after the toolchain file, also
# takes import libraries): nothing is found that needs a DLL beside the programs.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(PkgConfig REQUIRED)
# The formats' libraries and xxHash, cross-built into CELLCUT_WINDOWS_DEPS.
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)

# Windows 7 and later; wide-character calls throughout; no GDI (its BITMAP is not the
# tool's).
set(cellcut_windows_definitions _WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN NOGDI)

add_library(cellcut_support STATIC
  src/support/windows/text.cpp
  src/support/windows/descriptors.cpp
  src/support/whole_file.cpp
  src/support/windows/whole_file.cpp
  src/support/written.cpp
  src/support/windows/written_files.cpp
  src/support/workers.cpp
  src/support/windows/cores.cpp
)
target_include_directories(cellcut_support PUBLIC include src/support/windows PRIVATE src/support)
target_compile_definitions(cellcut_support PUBLIC ${cellcut_windows_definitions})
target_compile_options(cellcut_support PRIVATE -Wall -Wextra)
target_link_libraries(cellcut_support PUBLIC PkgConfig::XXHASH shell32)

if(CELLCUT_TESTS)
  enable_testing()
  # GoogleTest cross-built from Debian's source of it.
  set(cellcut_googletest /usr/src/googletest CACHE PATH "GoogleTest's source, built for the target")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${cellcut_googletest} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
  add_subdirectory(tests/support/windows)
endif()
