# Cross build for 64-bit Windows with Debian's MinGW-w64 (POSIX threads), against the static
# libraries that scripts/lib/windows_deps.sh builds into its cache. The cache's prefix comes as the
# cache variable QUARN_WINDOWS_DEPS, or from the environment variable of the same name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_quarn_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_quarn_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_quarn_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_quarn_mingw}-windres)

# CMake reads this file again for every try_compile, where only the variables named here come along.
if(NOT QUARN_WINDOWS_DEPS AND DEFINED ENV{QUARN_WINDOWS_DEPS})
    set(QUARN_WINDOWS_DEPS "$ENV{QUARN_WINDOWS_DEPS}")
endif()
if(NOT QUARN_WINDOWS_DEPS OR NOT IS_DIRECTORY "${QUARN_WINDOWS_DEPS}/lib/cmake")
    message(FATAL_ERROR "QUARN_WINDOWS_DEPS must name the prefix of the Windows dependencies "
        "(scripts/lib/windows_deps.sh prints it); it is '${QUARN_WINDOWS_DEPS}'")
endif()
set(QUARN_WINDOWS_DEPS "${QUARN_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows dependencies")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARN_WINDOWS_DEPS)

# Libraries, headers and CMake packages only from the prefix (the host's /usr/include must never
# reach a Windows compile); programs, such as the code generators a build runs, from the host.
set(CMAKE_FIND_ROOT_PATH "${QUARN_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix holds static libraries only; FindOpenSSL then adds what libcrypto needs from Windows.
set(OPENSSL_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_LIBS ON)
# Boost's CMake files offer its libraries only to a build that links the runtime statically too.
set(Boost_USE_STATIC_RUNTIME ON)

# Programs link the C and C++ runtimes and winpthread in, so that Wine finds every DLL they need
# in its own system folder.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# CTest, gtest_discover_tests and try_run start the Windows programs under Wine, each in a fresh
# copy of one prefix booted once per build folder.
get_filename_component(_quarn_source "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_quarn_source}/scripts/lib/wine-run;--wine-dir;${CMAKE_BINARY_DIR}/wine")
