# The desktop application reaches the meeting client only through its public
# API (engine/public_api/meetingclient/include/). This script (cmake -P) reads
# every quoted #include of the product sources under common/, lin/ and
# platform/ of SCAN_ROOT and fails, naming each one, when an include resolves
# to a header of the meeting client's private src/ folder: directly by name
# (src/ is on the include path of whoever links the library) or by a relative
# path into it. A header found beside the including file is that file's own.
# Tests and test doubles (tests/, testing/) may look inside: they measure the
# internals.
#
#   cmake -DSCAN_ROOT=<tree> -DMEETING_CLIENT=<meeting client folder> -P CheckIncludeBoundary.cmake
cmake_minimum_required(VERSION 3.25)
foreach(var SCAN_ROOT MEETING_CLIENT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckIncludeBoundary: ${var} is not set")
  endif()
endforeach()
get_filename_component(private_root "${MEETING_CLIENT}/src" REALPATH)
if(NOT IS_DIRECTORY "${private_root}")
  message(FATAL_ERROR "CheckIncludeBoundary: no folder ${private_root}")
endif()

set(sources)
foreach(top common lin platform)
  file(GLOB_RECURSE found "${SCAN_ROOT}/${top}/*.h" "${SCAN_ROOT}/${top}/*.hpp"
       "${SCAN_ROOT}/${top}/*.cpp" "${SCAN_ROOT}/${top}/*.cc" "${SCAN_ROOT}/${top}/*.c")
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "/(tests|testing|node_modules)/")
list(SORT sources)

set(violations)
foreach(source ${sources})
  file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  get_filename_component(dir "${source}" DIRECTORY)
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    if(EXISTS "${dir}/${header}")
      get_filename_component(resolved "${dir}/${header}" REALPATH)
    elseif(EXISTS "${private_root}/${header}" AND NOT IS_DIRECTORY "${private_root}/${header}")
      set(resolved "${private_root}/${header}")
    else()
      continue()
    endif()
    string(FIND "${resolved}" "${private_root}/" at)
    if(at EQUAL 0)
      file(RELATIVE_PATH shown "${SCAN_ROOT}" "${source}")
      list(APPEND violations "${shown}: \"${header}\"")
    endif()
  endforeach()
endforeach()

list(LENGTH sources scanned)
if(violations)
  list(LENGTH violations count)
  string(REPLACE ";" "\n  " listed "${violations}")
  message(FATAL_ERROR
          "${count} include(s) of the meeting client's private headers; "
          "the desktop code uses its public API (include/proxies/) only:\n  ${listed}")
endif()
message(STATUS "${scanned} desktop sources include only the meeting client's public API")
