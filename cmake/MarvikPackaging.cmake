# A Debian package of the program with its udev rule, desktop entry, icons
# and metainfo: cpack -G DEB in the build directory.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "marvik")
set(CPACK_PACKAGE_VENDOR "Marvik developers")
set(CPACK_PACKAGE_CONTACT "Marvik developers <marvik@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "operator panel for the MC68HC08 USB test board")
# One string: CMake joins the parts of a list with ";", and dpkg shows that
# at the start of every line but the first.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Marvik finds the MC68HC08 USB test board, switches its three digital\n"
    "outputs and shows its three digital inputs as LEDs and its three analog\n"
    "inputs as needle gauges, ten times a second.\n"
    ".\n"
    "marvik-io does the same exchange from the command line, for test benches,\n"
    "scripts and recordings; marvik-virtual-board and marvik-board-gadget play\n"
    "the board where none is plugged in.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The Qt and libusb libraries come from dpkg-shlibdeps; the window's font is
# loaded at run time and must be named.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
# lsusb, which the manual page names for checking that the board is there.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "usbutils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX "${MARVIK_PACKAGE_PREFIX}")
# Only the program's own files (the default component); the virtual board
# and other development tools stay out of the package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# Every file in the package carries the time SOURCE_DATE_EPOCH gives, so
# that two package builds of one commit are byte-identical; where the
# builder sets none, cpack takes the last commit's time (MarvikPackageTime).
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/MarvikPackageTime.cmake")
set(CPACK_MARVIK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
include(CPack)
