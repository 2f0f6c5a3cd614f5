# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (POSIX threads,
# which Qt's and the C++ library's threads need): Marvik's Windows build (the
# `windows` preset), and the Windows Qt and libusb of the kit that
# scripts/build-windows.sh builds (it sets MARVIK_WINDOWS_KIT_BUILD).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MingwTriplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MingwTriplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MingwTriplet}-g++-posix)
set(CMAKE_RC_COMPILER ${MingwTriplet}-windres)
set(CMAKE_AR ${MingwTriplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MingwTriplet}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${MingwTriplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler checks' projects see the same.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MARVIK_WINDOWS_KIT_BUILD MARVIK_WINDOWS_KIT)
if(MARVIK_WINDOWS_KIT_BUILD)
    return()
endif()

# The kit: the Windows Qt and libusb, where scripts/build-windows.sh keeps
# them (`scripts/build-windows.sh path`).
if(NOT MARVIK_WINDOWS_KIT)
    if(DEFINED ENV{MARVIK_WINDOWS_CACHE})
        set(MARVIK_WINDOWS_KIT "$ENV{MARVIK_WINDOWS_CACHE}/kit")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(MARVIK_WINDOWS_KIT "$ENV{XDG_CACHE_HOME}/marvik-windows/kit")
    else()
        set(MARVIK_WINDOWS_KIT "$ENV{HOME}/.cache/marvik-windows/kit")
    endif()
endif()
set(MARVIK_WINDOWS_KIT "${MARVIK_WINDOWS_KIT}" CACHE PATH "The Windows Qt and libusb (scripts/build-windows.sh kit)")
if(NOT EXISTS "${MARVIK_WINDOWS_KIT}/stamp")
    message(FATAL_ERROR "No Windows kit in ${MARVIK_WINDOWS_KIT}: scripts/build-windows.sh builds it")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${MARVIK_WINDOWS_KIT}/qt ${MARVIK_WINDOWS_KIT}/libusb)
set(ENV{PKG_CONFIG_LIBDIR} "${MARVIK_WINDOWS_KIT}/libusb/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The Windows Qt's tools (moc, uic, rcc) are the host's.
set(QT_HOST_PATH /usr)
execute_process(COMMAND dpkg-architecture -qDEB_HOST_MULTIARCH
                OUTPUT_VARIABLE _multiarch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/${_multiarch}/cmake)

# Programs built here run under wine: the build's own tools and the tests.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env MARVIK_WINDOWS_KIT=${MARVIK_WINDOWS_KIT}
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
