# The Debian packages, one per install component: cpack -G DEB in the build
# directory makes
# - marvik (the default component): the window, marvik-io, their manual
#   pages and completion, the udev rule, desktop entry, icons and metainfo;
# - marvik-tools (component tools): marvik-virtual-board and
#   marvik-board-gadget with their manual pages and completions;
# - python3-marvik (component python): the Python module marvik with its
#   type stubs and its pytest plugin.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "marvik")
set(CPACK_PACKAGE_VENDOR "Marvik developers")
set(CPACK_PACKAGE_CONTACT "Marvik developers <marvik@example.org>")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX "${MARVIK_PACKAGE_PREFIX}")
# The libraries each package links come from dpkg-shlibdeps; the rest is
# named per package below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL Unspecified)
if(TARGET marvik-virtual-board)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
if(TARGET marvik_python_board)
    list(APPEND CPACK_COMPONENTS_ALL python)
endif()

# Each description is the package's summary line, then what it holds. One
# string each: CMake joins the parts of a list with ";", and dpkg shows that
# at the start of every line but the first.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME "marvik")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SECTION "electronics")
string(CONCAT CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION
    "operator panel for the MC68HC08 USB test board\n"
    "Marvik finds the MC68HC08 USB test board, switches its three digital\n"
    "outputs and shows its three digital inputs as LEDs and its three analog\n"
    "inputs as needle gauges, ten times a second.\n"
    ".\n"
    "This package holds the window, marvik-io, which does the same exchange\n"
    "from the command line for test benches, scripts and recordings, their\n"
    "manual pages and marvik-io's bash completion, and the udev rule that\n"
    "gives the user at the seat access to the board.")
# The window's font is loaded at run time and must be named.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS "fonts-dejavu-extra")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_RECOMMENDS "udev")
# lsusb, which the manual page names for checking that the board is there.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "usbutils, marvik-tools, python3-marvik")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "marvik-tools")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION "electronics")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
    "programs that play the MC68HC08 USB test board\n"
    "marvik-virtual-board emulates the MC68HC08 USB test board at the kernel's\n"
    "USB device interface (usbfs, through umockdev), with a panel or without,\n"
    "so that marvik, marvik-io and test scripts run with no board plugged in;\n"
    "it can also replay a recording. marvik-board-gadget plays the board\n"
    "through a USB device controller (configfs and FunctionFS), so that a\n"
    "host sees a real device on its own USB stack.\n"
    ".\n"
    "This package holds marvik-virtual-board and marvik-board-gadget with\n"
    "their manual pages and bash completions.")
# The virtual board starts itself again under umockdev's preload library.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "umockdev")
# The virtual board starts marvik beside it unless told otherwise.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "marvik")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "python3-marvik")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
string(CONCAT CPACK_DEBIAN_PYTHON_DESCRIPTION
    "Python module for the MC68HC08 USB test board\n"
    "The module marvik lists, opens and exchanges reports with the MC68HC08\n"
    "USB test board through the same board link as the marvik program: the\n"
    "inputs as named tuples, an iterator that exchanges at a fixed period,\n"
    "and an error that carries the open's diagnostic lines.\n"
    ".\n"
    "This package holds the module for Python 3 with its type stubs, and\n"
    "its pytest plugin marvik.testing, which gives each test a virtual board.")
# The module is built for one Python version; umockdev's preload library
# is what the pytest plugin runs the tests under.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${MARVIK_PYTHON_VERSION}~), python3 (<< ${MARVIK_PYTHON_NEXT_VERSION})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "umockdev, python3-pytest")
if(TARGET marvik_python_board)
    if(IS_ABSOLUTE "${MARVIK_PYTHON_DIR}")
        set(MARVIK_PACKAGE_PYTHON_DIR "${MARVIK_PYTHON_DIR}")
    else()
        set(MARVIK_PACKAGE_PYTHON_DIR "${MARVIK_PACKAGE_PREFIX}/${MARVIK_PYTHON_DIR}")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/data/python3-marvik.prerm.in
                   ${PROJECT_BINARY_DIR}/data/python3-marvik/prerm @ONLY)
    set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/data/python3-marvik/prerm)
endif()

# The files' time stamps (MarvikPackageTime), and one summary per package.
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/MarvikPackageConfig.cmake")
set(CPACK_MARVIK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
include(CPack)
