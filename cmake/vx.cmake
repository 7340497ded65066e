# Helpers shared by every library of the project.

# Warnings for our own code only (not for third-party headers).
function(vx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# vx_library(<target> [DEPS ...]): a static library from every source under
# src/ of the calling folder; src/ is its include root.
function(vx_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  vx_warnings(${target})
endfunction()

# How long one test case may run before the watchdog prints the stacks of its
# program's threads and kills it (tests/support/watchdog): a hang must fail
# fast and show where it hangs. The slowest cases take up to two minutes on a
# heavily loaded machine. ctest's own time-out per entry (a whole suite) is
# only a backstop for a watchdog that could not act.
set(VX_TEST_LIMIT 180 CACHE STRING "Seconds one test case may run before the watchdog ends it")

# vx_add_gtests(<target> [PER_CASE <suite>...]): registers a GoogleTest program
# with ctest, one entry per suite (named `Suite.*`; a typed suite's instances
# together as `Suite/*.*`), listed when ctest starts, so new suites need no
# edit here. A suite named in PER_CASE (with or without its instantiation
# prefix) gets one entry per case instead, `Suite.Case`: the caller says why
# next to the list.
function(vx_add_gtests target)
  cmake_parse_arguments(ARG "" "" "PER_CASE;PROPERTIES" ${ARGN})
  math(EXPR timeout "${VX_TEST_LIMIT} * 8")
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(script ${PROJECT_SOURCE_DIR}/cmake/VxAddTests.cmake)
  set(tests_file ${base}_tests.cmake)
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${script}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE})\n"
    "    set(VX_EXE [==[$<TARGET_FILE:${target}>]==])\n"
    "    set(VX_WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "    set(VX_OUT [==[${tests_file}]==])\n"
    "    set(VX_PER_CASE [==[${ARG_PER_CASE}]==])\n"
    "    set(VX_WATCHDOG [==[${PROJECT_SOURCE_DIR}/tests/support/watchdog]==])\n"
    "    set(VX_LIMIT ${VX_TEST_LIMIT})\n"
    "    set(VX_TIMEOUT ${timeout})\n"
    "    set(VX_PROPERTIES [==[${ARG_PROPERTIES}]==])\n"
    "    include([==[${script}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# A ctest lock on suites of a test program (entries named `Suite.*`), for
# suites that must not run beside each other: a fixed port range, say.
function(vx_resource_lock target lock)
  if(NOT TARGET ${target})
    return()
  endif()
  set(content "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n")
  foreach(entry IN LISTS ARGN)
    string(APPEND content
           "  set_tests_properties([==[${entry}]==] PROPERTIES RESOURCE_LOCK ${lock})\n")
  endforeach()
  string(APPEND content "endif()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Precompiled headers of the test programs: GoogleTest and gmock are in every
# test source, boost.asio in those of the programs that drive event loops;
# parsing them was most of a test object's compile time. Only system headers
# go in (no X11 header, whose macros would reach every source; no header of
# ours, whose edits would rebuild the whole program), and no test source
# defines a macro before its includes. clang only: g++ gained nothing from a
# precompiled header here.
option(VX_TEST_PCH "Precompile the heavy headers of the test programs" ON)
set(VX_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <atomic> <chrono> <functional> <memory>
    <mutex> <string> <thread> <vector>)
set(VX_TEST_PCH_ASIO <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/function.hpp> <boost/shared_ptr.hpp>)
# A precompiled header costs about three test objects' worth of header
# parsing to build, so a program of fewer sources goes without.
function(vx_test_pch target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(NOT VX_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR count LESS 4)
    return()
  endif()
  set(headers ${VX_TEST_PCH_HEADERS})
  # boost.asio only where the program's own tests reach it (directly or
  # through the test helpers that wrap an event loop).
  file(GLOB_RECURSE test_files ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
  foreach(file ${test_files})
    file(STRINGS ${file} asio LIMIT_COUNT 1 REGEX "#include [<\"](boost/asio|ASIO/|support/Wait\\.h)")
    if(asio)
      list(APPEND headers ${VX_TEST_PCH_ASIO})
      break()
    endif()
  endforeach()
  # C++ sources only (a program may hold a C source too).
  list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Test programs marked UNITY compile their sources in batches of
# VX_TEST_UNITY_BATCH: the sources of one program share their fixtures' and
# support headers' parsing and the code of every inline function and template
# they use, which otherwise each object compiled and instrumented again
# (two fifths less compile time for four of the largest programs). Such a
# program's sources must not clash when compiled together (no two file-local
# helpers of one name, no namespace-wide using-directive that makes a name
# ambiguous), in any batch: the batches move as sources are added.
option(VX_TEST_UNITY "Compile the sources of the test programs marked UNITY in batches" ON)
set(VX_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per batch of a UNITY test program")

# vx_tests(<target> [UNITY] [DEPS ...] [PER_CASE <suite>...]): one GoogleTest
# executable from every source under tests/ of the calling folder, registered
# with ctest by vx_add_gtests().
function(vx_tests target)
  if(NOT VX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "UNITY" "" "DEPS;PER_CASE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${target} ${sources})
  # The project root is reachable too, for the fuzz entry points whose seed
  # corpora the suites replay.
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vx_test_support GTest::gtest GTest::gmock)
  vx_warnings(${target})
  vx_test_pch(${target})
  if(VX_TEST_UNITY AND ARG_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VX_TEST_UNITY_BATCH})
  endif()
  vx_add_gtests(${target} PER_CASE ${ARG_PER_CASE})
endfunction()
