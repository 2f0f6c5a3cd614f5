# Fills the Windows folder (cmake -P, from MarvikWindowsBundle.cmake):
# EXECUTABLE stripped into BUNDLE, each of PLUGINS into BUNDLE/<its folder>,
# and every DLL that they import, directly or through another DLL, that one
# of DLL_DIRS holds; DLLs of Windows itself are in none of them. README (the
# Windows read-me, configured) into BUNDLE/README-Windows.txt, and each
# NAME=SOURCE of LICENSES into BUNDLE/licenses/NAME, both with Windows line
# ends for Notepad. PLUGINS, DLL_DIRS and LICENSES have "|" between their
# items. Then the installer's lists of the folder's files
# (MarvikWindowsBundleLists.cmake).
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" PLUGINS "${PLUGINS}")
string(REPLACE "|" ";" DLL_DIRS "${DLL_DIRS}")

file(REMOVE_RECURSE "${BUNDLE}")
file(MAKE_DIRECTORY "${BUNDLE}")

# The DLL names that FILE imports.
function(imports file out)
    execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
    set(names)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^DLL Name: " "" name "${line}")
        string(STRIP "${name}" name)
        list(APPEND names "${name}")
    endforeach()
    set(${out} ${names} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${STRIP}" -o "${BUNDLE}/marvik.exe" "${EXECUTABLE}" COMMAND_ERROR_IS_FATAL ANY)
set(queue "${BUNDLE}/marvik.exe")
foreach(plugin IN LISTS PLUGINS)
    get_filename_component(folder "${plugin}" DIRECTORY)
    get_filename_component(folder "${folder}" NAME)
    get_filename_component(name "${plugin}" NAME)
    file(MAKE_DIRECTORY "${BUNDLE}/${folder}")
    execute_process(COMMAND "${STRIP}" -o "${BUNDLE}/${folder}/${name}" "${plugin}" COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND queue "${BUNDLE}/${folder}/${name}")
endforeach()

set(copied)
while(queue)
    list(POP_FRONT queue file)
    imports("${file}" names)
    foreach(name IN LISTS names)
        string(TOLOWER "${name}" key)
        if(key IN_LIST copied)
            continue()
        endif()
        foreach(dir IN LISTS DLL_DIRS)
            if(EXISTS "${dir}/${name}")
                execute_process(COMMAND "${STRIP}" -o "${BUNDLE}/${name}" "${dir}/${name}"
                                COMMAND_ERROR_IS_FATAL ANY)
                list(APPEND copied "${key}")
                list(APPEND queue "${BUNDLE}/${name}")
                break()
            endif()
        endforeach()
    endforeach()
endwhile()

configure_file("${README}" "${BUNDLE}/README-Windows.txt" COPYONLY)

# The licence texts of everything in the folder.
string(REPLACE "|" ";" LICENSES "${LICENSES}")
file(MAKE_DIRECTORY "${BUNDLE}/licenses")
foreach(item IN LISTS LICENSES)
    string(REGEX MATCH "^([^=]+)=(.+)$" _ "${item}")
    file(READ "${CMAKE_MATCH_2}" text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE "${BUNDLE}/licenses/${CMAKE_MATCH_1}" "${text}")
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/MarvikWindowsBundleLists.cmake")
list(LENGTH copied count)
message(STATUS "${BUNDLE}: marvik.exe, ${count} DLLs, the plugins, the read-me and the licences")
