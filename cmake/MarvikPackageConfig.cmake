# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
#
# Each package's description starts with its own summary line
# (cmake/MarvikPackaging.cmake); cpack would put the project's one summary
# before every package's description, so it has none here.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
include("${CMAKE_CURRENT_LIST_DIR}/MarvikPackageTime.cmake")
