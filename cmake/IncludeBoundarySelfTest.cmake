# Shows that CheckIncludeBoundary.cmake catches what it is for: on a scratch
# tree it passes while the desktop code includes only the public API, its own
# headers (one of them named like a private header of the meeting client) and,
# in a test folder, a private header; then it fails naming exactly the two
# product sources that reach the private folder, by name and by relative path.
#
#   cmake -DWORK=<scratch folder> -DMEETING_CLIENT=<meeting client folder> -P IncludeBoundarySelfTest.cmake
cmake_minimum_required(VERSION 3.25)
set(check "${CMAKE_CURRENT_LIST_DIR}/CheckIncludeBoundary.cmake")
set(tree "${WORK}/tree")
file(REMOVE_RECURSE "${tree}")

file(WRITE "${tree}/common/lib/src/Good.cpp"
     "#include \"Buffer.h\"\n#include \"proxies/MeetingClient.h\"\n#include <vector>\n")
file(WRITE "${tree}/common/lib/src/Buffer.h" "#pragma once\n")
file(WRITE "${tree}/common/lib/tests/WhiteBox.cpp" "#include \"MeetingClientSession.h\"\n")

function(run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSCAN_ROOT=${tree} -DMEETING_CLIENT=${MEETING_CLIENT}
                          -P ${check}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a clean tree was refused:\n${text}")
endif()

file(WRITE "${tree}/common/lib/src/ByName.cpp" "  #  include \"MeetingClientSession.h\" // reaches in\n")
file(MAKE_DIRECTORY "${tree}/lin/app/src")
file(RELATIVE_PATH up "${tree}/lin/app/src" "${MEETING_CLIENT}/src/KVXPacket.h")
file(WRITE "${tree}/lin/app/src/ByPath.h" "#pragma once\n#include \"${up}\"\n")

run_check(rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "two private includes were not caught:\n${text}")
endif()
foreach(expected "common/lib/src/ByName.cpp: \"MeetingClientSession.h\"" "lin/app/src/ByPath.h: \"${up}\""
                 "2 include")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the report does not name ${expected}:\n${text}")
  endif()
endforeach()
foreach(allowed Good.cpp WhiteBox.cpp Buffer.h)
  string(FIND "${text}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the report names ${allowed}, which is allowed:\n${text}")
  endif()
endforeach()
message(STATUS "the check passes a clean tree and names both private includes")
