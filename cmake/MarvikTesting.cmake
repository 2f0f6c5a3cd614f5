# marvik_add_test(<name> SOURCES <src>... [LIBS <lib>...] [EMULATED_USB] [TIMEOUT <s>])
#
# One Qt Test executable per unit. Widget tests run on the offscreen platform.
# EMULATED_USB links umockdev's preload library into the test itself, so that
# the real libusb inside it talks to the emulated usbfs under plain ctest,
# without an LD_PRELOAD wrapper. Where the build has no emulated board (the
# Windows build), such a test is left out; the others run under the build's
# emulator (wine) with the label `windows`.
# Qt Test is needed by the tests only, so it is found here, not with the
# program's own Qt components.
find_package(Qt6 6.4 REQUIRED COMPONENTS Test)

# marvik_test_tool_missing(<what> <debian-package>)
#
# Says that a tool only tests need is missing: its tests are left out, with
# one configure message naming the Debian package that brings it. CI asks for
# every test (MARVIK_REQUIRE_TEST_TOOLS, the ci presets): there a missing tool
# is an error, so that a package missing from scripts/setup.sh cannot leave
# tests out unseen.
option(MARVIK_REQUIRE_TEST_TOOLS "Fail the configure where a tool that tests need is missing" OFF)
function(marvik_test_tool_missing what package)
    if(MARVIK_REQUIRE_TEST_TOOLS)
        message(FATAL_ERROR "${what} not found, and every test is required (Debian package ${package})")
    endif()
    message(NOTICE "${what} not found: its tests are left out (Debian package ${package})")
endfunction()

# marvik_find_test_tool(<var> <program> <debian-package> [PATHS <dir>...])
#
# Finds a program that only tests need; where it is missing, see above.
function(marvik_find_test_tool var program package)
    cmake_parse_arguments(ARG "" "" "PATHS" ${ARGN})
    find_program(${var} ${program} PATHS ${ARG_PATHS})
    if(NOT ${var})
        marvik_test_tool_missing(${program} ${package})
    endif()
endfunction()

function(marvik_add_test name)
    cmake_parse_arguments(ARG "EMULATED_USB" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(ARG_EMULATED_USB AND NOT TARGET umockdev_preload)
        set_property(GLOBAL APPEND PROPERTY MARVIK_TESTS_LEFT_OUT ${name})
        return()
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
    marvik_set_warnings(${name})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    if(ARG_EMULATED_USB)
        target_link_libraries(${name} PRIVATE umockdev_preload)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen")
    if(WIN32)
        # Qt Test writes to the debugger's output where the program has no
        # console window, as under wine without a terminal: standard output.
        list(APPEND env "QT_FORCE_STDERR_LOGGING=1")
        # The offscreen platform on Windows reads its fonts from a folder.
        list(APPEND env "QT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu")
    endif()
    if(MARVIK_SANITIZE)
        # The preload library is linked in, so libasan is not the first
        # library in the process's search order for every symbol.
        list(APPEND env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1")
        list(APPEND env "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(WIN32)
        set_tests_properties(${name} PROPERTIES LABELS windows)
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    else()
        set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    endif()
endfunction()
