# Run by ctest (script mode) before the tests, when a test program is newer
# than its list: asks the program for its cases (--gtest_list_tests) and
# writes one ctest entry per GoogleTest suite, named after the filter it runs
# (`JsonTree.*`), so that `ctest -R 'JsonTree\.'` selects it. A suite pays the
# start of a large sanitized program once instead of once per case.
#
# Input variables (set by the include file vx_add_gtests() generates):
#   VX_EXE        the test program
#   VX_WORKDIR    where its entries run
#   VX_OUT        the file of add_test() calls to write
#   VX_PER_CASE   suites whose cases each run in a process of their own
#   VX_WATCHDOG   the watchdog script, VX_LIMIT its limit in seconds
#   VX_TIMEOUT    ctest's own time-out per entry (a backstop)
#   VX_PROPERTIES further ctest properties of every entry

cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

execute_process(
  COMMAND "${VX_EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${VX_WORKDIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${VX_EXE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# The listing: a suite line ("Suite.", "Prefix/Suite.", "Suite/0." for typed
# suites, maybe followed by "  # TypeParam = ..."), then its cases, each
# indented by two spaces ("  Case", "  Case/0  # GetParam() = ...").
# The parameters' comments go first: a bracket in one ("http://[::1") would
# otherwise join the list's later lines into one element and drop the suites
# they name.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(groups)
set(suite)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "  #.*" "" line "${line}")
  if(line MATCHES "^  ([^ ]+)")
    if(NOT suite)
      continue()
    endif()
    set(case "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${group}" id)
    if(NOT case MATCHES "^DISABLED_")
      list(APPEND cases_${id} "${suite}.${case}")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite)
      continue()
    endif()
    # The type instances of a typed suite (Suite/0, Suite/1...) run together.
    string(REGEX REPLACE "/[0-9]+$" "" group "${suite}")
    string(MAKE_C_IDENTIFIER "${group}" id)
    if(NOT DEFINED suites_${id})
      list(APPEND groups "${group}")
    endif()
    list(APPEND suites_${id} "${suite}")
  endif()
  # Other lines ("Running main() from gtest_main.cc") are no part of the list.
endforeach()

# Every entry is labelled with its program: `ctest -L vx_common_tests`.
get_filename_component(program "${VX_EXE}" NAME)
set(out "")
set(per_case_seen)
macro(vx_entry name filter)
  string(APPEND out
    "add_test([==[${name}]==] [==[${VX_WATCHDOG}]==] ${VX_LIMIT} [==[${VX_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${VX_WORKDIR}]==] TIMEOUT ${VX_TIMEOUT}\n"
    "  LABELS [==[${program}]==] ${VX_PROPERTIES})\n")
endmacro()
foreach(group IN LISTS groups)
  string(MAKE_C_IDENTIFIER "${group}" id)
  if(NOT cases_${id})
    continue()
  endif()
  # A per-case suite is named without its instantiation prefix as well.
  string(REGEX REPLACE "^.*/" "" base "${group}")
  if("${group}" IN_LIST VX_PER_CASE OR "${base}" IN_LIST VX_PER_CASE)
    list(APPEND per_case_seen "${group}" "${base}")
    foreach(case IN LISTS cases_${id})
      vx_entry("${case}" "${case}")
    endforeach()
  else()
    if(suites_${id} STREQUAL group)
      vx_entry("${group}.*" "${group}.*")
    else()
      list(TRANSFORM suites_${id} APPEND ".*" OUTPUT_VARIABLE filters)
      list(JOIN filters ":" filter)
      vx_entry("${group}/*.*" "${filter}")
    endif()
  endif()
endforeach()
foreach(suite IN LISTS VX_PER_CASE)
  if(NOT "${suite}" IN_LIST per_case_seen)
    message(WARNING "${VX_EXE}: per-case suite ${suite} has no cases (renamed?)")
  endif()
endforeach()
file(WRITE "${VX_OUT}" "${out}")
cmake_policy(POP)
