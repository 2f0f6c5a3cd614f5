# Read by cpack before it makes the packages (MarvikPackageConfig): the
# time stamped on the package's files. The builder's SOURCE_DATE_EPOCH where
# it sets one; otherwise the time of the source tree's last commit, so that
# two package builds of one commit are byte-identical either way. A source
# tree that is no git checkout gives no such time: then the files keep the
# times of the build, and cpack says so.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    return()
endif()
find_program(MARVIK_GIT git)
if(MARVIK_GIT)
    execute_process(
        COMMAND "${MARVIK_GIT}" -C "${CPACK_MARVIK_SOURCE_DIR}" log -1 --format=%ct
        OUTPUT_VARIABLE commit_time
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE git_result
        ERROR_QUIET)
endif()
if(MARVIK_GIT AND git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
else()
    message(NOTICE "No SOURCE_DATE_EPOCH and no git commit in ${CPACK_MARVIK_SOURCE_DIR}: "
                   "the package's files carry the times of the build")
endif()
