# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix thread model), against the static
# libraries that scripts/windows/build-deps.sh puts into QUARROW_WIN64_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

# Windows 7 is the oldest system the program runs on: no API newer than that.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0601 -DWINVER=0x0601")
# No DLL beside the executables: the C and C++ runtimes and winpthreads are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT QUARROW_WIN64_PREFIX AND DEFINED ENV{QUARROW_WIN64_PREFIX})
    set(QUARROW_WIN64_PREFIX "$ENV{QUARROW_WIN64_PREFIX}")
endif()
set(QUARROW_WIN64_PREFIX "${QUARROW_WIN64_PREFIX}" CACHE PATH "Prefix of the cross-built libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARROW_WIN64_PREFIX)

set(CMAKE_FIND_ROOT_PATH ${QUARROW_WIN64_PREFIX} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static libraries only, so their own dependencies come from pkg-config's private lists.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
if(QUARROW_WIN64_PREFIX)
    # A wrapper that looks only into the prefix and always asks for the static link lines.
    set(PKG_CONFIG_EXECUTABLE ${QUARROW_WIN64_PREFIX}/bin/pkg-config CACHE FILEPATH "")
endif()
