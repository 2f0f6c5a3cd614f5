# Debian's hardening flags, as dpkg-buildflags gives them with every feature
# on (PIE, stack protector, fortified functions, stack clash and control-flow
# protection, read-only relocations, immediate binding), for the program and
# everything linked into it. On in the presets of the package and installed
# build (default, ci); the sanitizer and fuzz builds have their own
# instrumentation and leave them off.
option(MARVIK_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" OFF)
if(MARVIK_HARDENING)
    if(MARVIK_SANITIZE)
        message(FATAL_ERROR "MARVIK_HARDENING is for the package build; switch off MARVIK_SANITIZE")
    endif()
    find_program(DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT DPKG_BUILDFLAGS)
        message(FATAL_ERROR "MARVIK_HARDENING needs dpkg-buildflags (Debian package dpkg-dev)")
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${DPKG_BUILDFLAGS} --get ${kind}
            OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE
            COMMAND_ERROR_IS_FATAL ANY)
        separate_arguments(_flags UNIX_COMMAND "${_flags}")
        # The build type chooses optimisation and debug information, and the
        # source paths stay whole in the debug information and in __FILE__
        # (QFINDTESTDATA).
        list(FILTER _flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
        set(_hardening_${kind} ${_flags})
    endforeach()
    # Stack clash and control-flow protection, which hardening-check looks
    # for: later dpkg-buildflags give them with +all, Debian 12's does not.
    include(CheckCXXCompilerFlag)
    foreach(flag -fstack-clash-protection -fcf-protection)
        string(MAKE_C_IDENTIFIER "HAVE${flag}" _have)
        check_cxx_compiler_flag(${flag} ${_have})
        if(${_have} AND NOT flag IN_LIST _hardening_CXXFLAGS)
            list(APPEND _hardening_CXXFLAGS ${flag})
        endif()
    endforeach()
    foreach(flag IN LISTS _hardening_CPPFLAGS _hardening_CXXFLAGS)
        add_compile_options($<$<COMPILE_LANGUAGE:CXX>:${flag}>)
    endforeach()
    add_link_options(${_hardening_LDFLAGS})
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    include(CheckPIESupported)
    check_pie_supported()
    message(STATUS "Hardening: ${_hardening_CPPFLAGS} ${_hardening_CXXFLAGS} ${_hardening_LDFLAGS}")
endif()
