# Who holds Marvik's copyright, for the Windows version records (the
# program's and the installer's CompanyName and LegalCopyright) and the
# Windows read-me: read from the Debian copyright file, data/copyright,
# which states it once ("Copyright: YEARS HOLDER" of its "Files: *").
file(STRINGS ${PROJECT_SOURCE_DIR}/data/copyright _copyright REGEX "^Copyright: " LIMIT_COUNT 1)
if(NOT _copyright MATCHES "^Copyright: ([0-9][0-9, -]*[0-9]) (.+)$")
    message(FATAL_ERROR "data/copyright names no \"Copyright: YEARS HOLDER\" line")
endif()
set(MARVIK_COPYRIGHT_YEAR "${CMAKE_MATCH_1}")
set(MARVIK_COMPANY "${CMAKE_MATCH_2}")
set(MARVIK_LEGAL_COPYRIGHT "Copyright (C) ${MARVIK_COPYRIGHT_YEAR} ${MARVIK_COMPANY}")
