# Hardening flags for the program and everything linked into it, as the
# platform has them. On in the presets of the package, the installed and the
# Windows build (default, ci, windows); the sanitizer and fuzz builds have
# their own instrumentation and leave them off.
# - Linux: Debian's, as dpkg-buildflags gives them with every feature on
#   (PIE, stack protector, fortified functions, stack clash and control-flow
#   protection, read-only relocations, immediate binding).
# - Windows (MinGW-w64): what of them applies to its executables: stack
#   protector and fortified functions (with MinGW's libssp), a relocatable
#   image under the system's address randomisation at 64-bit entropy, and
#   data that cannot be executed. Relocations and binding are the loader's
#   business there; the linker has no -z relro or -z now.
option(MARVIK_HARDENING "Build with the platform's hardening flags" OFF)
if(MARVIK_HARDENING AND MARVIK_SANITIZE)
    message(FATAL_ERROR "MARVIK_HARDENING is for the package build; switch off MARVIK_SANITIZE")
endif()
if(MARVIK_HARDENING AND WIN32)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fstack-protector-strong>
                        $<$<COMPILE_LANGUAGE:CXX>:-D_FORTIFY_SOURCE=2>
                        $<$<COMPILE_LANGUAGE:CXX>:-Wformat>
                        $<$<COMPILE_LANGUAGE:CXX>:-Werror=format-security>)
    add_link_options(-fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
    message(STATUS "Hardening: stack protector, fortified functions, ASLR (high entropy), DEP")
elseif(MARVIK_HARDENING)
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
