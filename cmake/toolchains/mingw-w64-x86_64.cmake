# Cross tool chain: Windows x64 programs from Debian's MinGW-w64 (POSIX threads,
# so std::thread and std::mutex work), against libraries that
# scripts/windows/build-deps cross-built into one prefix.
#
# KOV_WINDOWS_DEPS (cache variable or environment variable) names that prefix;
# without it only the compiler's own folders are searched.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KOV_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KOV_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KOV_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KOV_MINGW_TRIPLET}-windres REQUIRED)
set(CMAKE_AR ${KOV_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KOV_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")

if(NOT KOV_WINDOWS_DEPS AND DEFINED ENV{KOV_WINDOWS_DEPS})
  set(KOV_WINDOWS_DEPS $ENV{KOV_WINDOWS_DEPS})
endif()
set(KOV_WINDOWS_DEPS "${KOV_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
# try_compile projects see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KOV_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${KOV_MINGW_TRIPLET})
if(KOV_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${KOV_WINDOWS_DEPS})
  list(PREPEND CMAKE_PREFIX_PATH ${KOV_WINDOWS_DEPS})
endif()
# Programs (moc, protoc, ...) run on the build machine; libraries, headers and
# packages come only from the Windows prefixes.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The install step's DLL dependency walk reads PE imports with MinGW's objdump.
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM "windows+pe")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL "objdump")
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${KOV_MINGW_TRIPLET}-objdump")
