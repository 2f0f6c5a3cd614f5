# Writes the installer's lists of the Windows folder BUNDLE (cmake -P; run
# by MarvikWindowsBundleFiles.cmake once the folder is gathered):
#   BUNDLE.install.nsh    a File line for each file, under the SetOutPath of
#                         its folder
#   BUNDLE.uninstall.nsh  a Delete line for each of the same files, then an
#                         RMDir (without /r: only when empty) for each of its
#                         subfolders, the deepest first
# so that the uninstaller removes exactly what the installer put there and
# leaves every other file in the folder alone.
cmake_minimum_required(VERSION 3.25)
if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "no folder BUNDLE=${BUNDLE}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${BUNDLE}" "${BUNDLE}/*")
list(SORT files)
set(folders)
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    while(folder)
        list(APPEND folders "${folder}")
        get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
endforeach()
list(REMOVE_DUPLICATES folders)

# NSIS takes Windows separators in the paths under $INSTDIR; a path of the
# build machine stays as it is.
function(windows_path path out)
    string(REPLACE "/" "\\" path "${path}")
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(install "; The files of ${BUNDLE}, generated; do not edit.\n")
set(uninstall "${install}")
set(current "-")
foreach(file IN LISTS files)
    get_filename_component(folder "${file}" DIRECTORY)
    if(NOT folder STREQUAL current)
        set(current "${folder}")
        if(folder)
            windows_path("${folder}" sub)
            string(APPEND install "SetOutPath \"$INSTDIR\\${sub}\"\n")
        else()
            string(APPEND install "SetOutPath \"$INSTDIR\"\n")
        endif()
    endif()
    windows_path("${file}" name)
    string(APPEND install "File \"${BUNDLE}/${file}\"\n")
    string(APPEND uninstall "Delete \"$INSTDIR\\${name}\"\n")
endforeach()
string(APPEND install "SetOutPath \"$INSTDIR\"\n")

# The deepest folders first: a parent is empty only once its children went.
set(keyed)
foreach(folder IN LISTS folders)
    string(REGEX MATCHALL "/" slashes "${folder}")
    list(LENGTH slashes depth)
    math(EXPR key "1000 - ${depth}")
    list(APPEND keyed "${key}|${folder}")
endforeach()
list(SORT keyed)
foreach(entry IN LISTS keyed)
    string(REGEX REPLACE "^[0-9]+\\|" "" folder "${entry}")
    windows_path("${folder}" sub)
    string(APPEND uninstall "RMDir \"$INSTDIR\\${sub}\"\n")
endforeach()

file(WRITE "${BUNDLE}.install.nsh" "${install}")
file(WRITE "${BUNDLE}.uninstall.nsh" "${uninstall}")
