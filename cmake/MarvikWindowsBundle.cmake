# The folder a Windows user unpacks and runs, and its zip: marvik.exe
# (stripped), the DLLs it loads (Qt's, libusb's, the MinGW runtime's), found
# by following the executables' imports, Qt's Windows platform and style
# plugins, the Windows read-me, and the licence texts of all of it. `cmake --build --preset windows --target
# marvik-zip` makes build/windows/marvik-<version>-windows-x86_64.zip, and
# the build makes its installer (-setup.exe, with Debian's nsis, where
# makensis is installed).
set(MARVIK_BUNDLE_NAME "marvik-${PROJECT_VERSION}-windows-x86_64")
set(MARVIK_BUNDLE_DIR ${PROJECT_BINARY_DIR}/${MARVIK_BUNDLE_NAME})
set(MARVIK_BUNDLE_ZIP ${PROJECT_BINARY_DIR}/${MARVIK_BUNDLE_NAME}.zip)

find_program(MARVIK_OBJDUMP ${MingwTriplet}-objdump REQUIRED)
find_program(MARVIK_STRIP ${MingwTriplet}-strip REQUIRED)
# Where the DLLs come from: the kit, and the compiler's runtime folders.
set(_dll_dirs ${MARVIK_WINDOWS_KIT}/qt/bin ${MARVIK_WINDOWS_KIT}/libusb/bin)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libssp-0.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE _file OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${_file}")
        get_filename_component(_dir "${_file}" DIRECTORY)
        list(APPEND _dll_dirs ${_dir})
    endif()
endforeach()
list(REMOVE_DUPLICATES _dll_dirs)

set(_plugins
    ${MARVIK_WINDOWS_KIT}/qt/plugins/platforms/qwindows.dll
    ${MARVIK_WINDOWS_KIT}/qt/plugins/styles/qwindowsvistastyle.dll)

# Lists go to the script with "|" between their items. The folder is
# gathered again only when what goes into it changed, so that the zip and
# the installer made from it hold the same bytes (stripping stamps the time
# into every file).
# The Windows read-me, with this build's version and the board's IDs.
include(${CMAKE_CURRENT_LIST_DIR}/MarvikWindowsCopyright.cmake)
set(_readme ${PROJECT_BINARY_DIR}/README-Windows.txt)
configure_file(${PROJECT_SOURCE_DIR}/data/README-Windows.txt.in ${_readme} @ONLY NEWLINE_STYLE CRLF)

# The licences, as the Debian packages that the kit and the compiler's
# runtime are built from state them (their copyright files, which name the
# licence of every part and cite the full texts under common-licenses).
set(_licenses
    Marvik.txt=${PROJECT_SOURCE_DIR}/data/copyright
    Qt.txt=/usr/share/doc/qt6-base-dev/copyright
    libusb.txt=/usr/share/doc/libusb-1.0-0/copyright
    GCC-runtime.txt=/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright
    MinGW-w64.txt=/usr/share/doc/mingw-w64-x86-64-dev/copyright
    LGPL-2.1.txt=/usr/share/common-licenses/LGPL-2.1
    LGPL-3.txt=/usr/share/common-licenses/LGPL-3
    GPL-2.txt=/usr/share/common-licenses/GPL-2
    GPL-3.txt=/usr/share/common-licenses/GPL-3)
set(_license_files)
foreach(_item IN LISTS _licenses)
    string(REGEX REPLACE "^[^=]+=" "" _file "${_item}")
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "${_file} is missing: the Windows folder needs its licence text "
                            "(scripts/setup.sh --windows installs the packages)")
    endif()
    list(APPEND _license_files ${_file})
endforeach()

list(JOIN _plugins "|" _plugin_items)
list(JOIN _licenses "|" _license_items)
list(JOIN _dll_dirs "|" _dll_dirs)
set(_bundle_stamp ${MARVIK_BUNDLE_DIR}.stamp)
add_custom_command(
    OUTPUT ${_bundle_stamp} ${MARVIK_BUNDLE_DIR}.install.nsh ${MARVIK_BUNDLE_DIR}.uninstall.nsh
    COMMAND ${CMAKE_COMMAND}
        -DEXECUTABLE=$<TARGET_FILE:marvik>
        -DBUNDLE=${MARVIK_BUNDLE_DIR}
        -DPLUGINS=${_plugin_items}
        -DDLL_DIRS=${_dll_dirs}
        -DOBJDUMP=${MARVIK_OBJDUMP}
        -DSTRIP=${MARVIK_STRIP}
        -DREADME=${_readme}
        -DLICENSES=${_license_items}
        -P ${CMAKE_CURRENT_LIST_DIR}/MarvikWindowsBundleFiles.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${_bundle_stamp}
    DEPENDS marvik ${_plugins} ${_readme} ${_license_files}
            ${CMAKE_CURRENT_LIST_DIR}/MarvikWindowsBundleFiles.cmake
            ${CMAKE_CURRENT_LIST_DIR}/MarvikWindowsBundleLists.cmake
    COMMENT "Gathering ${MARVIK_BUNDLE_NAME}"
    VERBATIM)
add_custom_target(marvik-bundle ALL DEPENDS ${_bundle_stamp})

add_custom_command(
    OUTPUT ${MARVIK_BUNDLE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${MARVIK_BUNDLE_ZIP}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${MARVIK_BUNDLE_ZIP} --format=zip ${MARVIK_BUNDLE_NAME}
    DEPENDS ${_bundle_stamp}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    COMMENT "Packing ${MARVIK_BUNDLE_NAME}.zip"
    VERBATIM)
add_custom_target(marvik-zip DEPENDS ${MARVIK_BUNDLE_ZIP})
# The folder's gathering belongs to marvik-bundle alone; the others wait for it.
add_dependencies(marvik-zip marvik-bundle)

# The installer of the same folder (Debian's nsis).
find_program(MARVIK_MAKENSIS makensis)
if(MARVIK_MAKENSIS)
    set(MARVIK_INSTALLER ${PROJECT_BINARY_DIR}/${MARVIK_BUNDLE_NAME}-setup.exe)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/marvik.nsi.in ${PROJECT_BINARY_DIR}/marvik.nsi @ONLY)
    add_custom_command(
        OUTPUT ${MARVIK_INSTALLER}
        COMMAND ${MARVIK_MAKENSIS} -V2 ${PROJECT_BINARY_DIR}/marvik.nsi
        DEPENDS ${_bundle_stamp} ${PROJECT_BINARY_DIR}/marvik.nsi
                ${MARVIK_BUNDLE_DIR}.install.nsh ${MARVIK_BUNDLE_DIR}.uninstall.nsh
        COMMENT "Making ${MARVIK_BUNDLE_NAME}-setup.exe"
        VERBATIM)
    add_custom_target(marvik-installer ALL DEPENDS ${MARVIK_INSTALLER})
    add_dependencies(marvik-installer marvik-bundle)
endif()
