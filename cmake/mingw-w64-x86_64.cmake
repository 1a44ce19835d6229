# Cross-building for 64-bit Windows with Debian's MinGW-w64 toolchain, its POSIX-threads
# variant (std::thread and std::mutex over winpthreads). CELLCUT_WINDOWS_DEPS names the
# folder of the formats' libraries cross-built for the target (scripts/build-windows).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(cellcut_mingw x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${cellcut_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${cellcut_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${cellcut_mingw}-windres)
set(CMAKE_AR ${cellcut_mingw}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${cellcut_mingw}-ranlib CACHE FILEPATH "")

# The try_compile projects see the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELLCUT_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${cellcut_mingw} ${CELLCUT_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers from the target's folder alone, never from the build machine's.
if(CELLCUT_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${CELLCUT_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Every program runs alone: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test programs run (and are listed) under Wine.
find_program(cellcut_wine NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(cellcut_wine)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cellcut_wine})
endif()
