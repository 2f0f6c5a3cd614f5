# The board's identity: its USB vendor and product IDs, as the build gives
# them to the code (board/BoardIdentity.h.in: BoardVendorIdValue,
# BoardProductIdValue) and to the udev rule, the AppStream metainfo and the
# manual pages (MARVIK_VID_HEX, MARVIK_PID_HEX and their upper-case forms).
#
# The vendor ID the board reports in its device descriptor. The board's
# firmware is built with this value; set it with -DBoardVendorId=0x...., not
# in the code.
set(BoardVendorId "0x1234" CACHE STRING "USB vendor ID of the test board (16-bit, e.g. 0x1234)")
if(NOT BoardVendorId MATCHES "^0[xX][0-9a-fA-F]+$")
    message(FATAL_ERROR "BoardVendorId must be a hexadecimal value such as 0x1234, not '${BoardVendorId}'")
endif()
math(EXPR _vid "${BoardVendorId}")
math(EXPR BoardVendorIdValue "${BoardVendorId}" OUTPUT_FORMAT HEXADECIMAL)
if(_vid GREATER 65535)
    message(FATAL_ERROR "BoardVendorId ${BoardVendorId} does not fit in 16 bits")
endif()
# The product ID is fixed by the board's firmware (0x0000).
set(BoardProductIdValue "0x0000")
# The IDs as udev and AppStream write them: four hex digits.
string(TOLOWER "${BoardVendorIdValue}" _vid)
string(REGEX REPLACE "^0x" "" _vid "${_vid}")
string(LENGTH "${_vid}" _len)
while(_len LESS 4)
    string(PREPEND _vid "0")
    string(LENGTH "${_vid}" _len)
endwhile()
set(MARVIK_VID_HEX "${_vid}")
set(MARVIK_PID_HEX "0000")
string(TOUPPER "${MARVIK_VID_HEX}" MARVIK_VID_HEX_UPPER)
string(TOUPPER "${MARVIK_PID_HEX}" MARVIK_PID_HEX_UPPER)
