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
  vx_library_pch(${target})
  if(VX_LIB_UNITY AND NOT target IN_LIST VX_LIB_UNITY_OFF)
    vx_unity_by_folder(${target} ${sources})
    foreach(src ${sources})
      vx_keeps_own_start(${src} alone)
      if(alone OR src IN_LIST VX_LIB_UNITY_ALONE)
        set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# Precompiled header of the libraries (clang): boost.asio, boost.thread,
# boost.function, boost's smart pointers and the standard containers reach
# most library sources through our own headers, and parsing them was about
# half of such an object's compile time. The header is built once
# (vx_lib_pch) and every library reuses it, so that even a small library
# gains; loading it costs a source that needs none of it a few hundredths of
# a second. Only system headers go in (no X11 header, whose macros would
# reach every source; no header of ours, whose edits would rebuild
# everything). A source that defines a macro before its first include goes
# without, since its includes must see that macro. Reuse needs the same
# compile options as the donor: fuzz builds (coverage options on some
# libraries) keep a header per library.
option(VX_PCH "Precompile the heavy system headers of the libraries" ON)
set(VX_LIB_PCH_HEADERS
    <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ip/udp.hpp>
    <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/bind/bind.hpp>
    <boost/enable_shared_from_this.hpp> <boost/function.hpp> <boost/lexical_cast.hpp>
    <boost/make_shared.hpp> <boost/shared_ptr.hpp> <boost/thread/condition_variable.hpp>
    <boost/thread/mutex.hpp> <boost/thread/shared_mutex.hpp> <boost/thread/thread.hpp>
    <atomic> <chrono> <functional> <list> <map> <memory> <mutex> <set> <sstream> <string>
    <vector>)
# The headers as target_precompile_headers takes them, for C++ sources only.
function(vx_pch_list out)
  set(headers ${ARGN})
  list(TRANSFORM headers REPLACE ">$" "$<ANGLE-R>")
  list(TRANSFORM headers PREPEND "$<$<COMPILE_LANGUAGE:CXX>:")
  list(TRANSFORM headers APPEND ">")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()
# A donor of a shared precompiled header. A target that reuses it needs one
# for each of its languages, though its C sources (generated archives) go
# without: the donor has a C header too, a trivial one.
function(vx_pch_donor target)
  add_library(${target} OBJECT ${PROJECT_SOURCE_DIR}/cmake/PchDonor.cpp
                               ${PROJECT_SOURCE_DIR}/cmake/PchDonor.c)
  vx_warnings(${target})
  vx_pch_list(headers ${ARGN})
  target_precompile_headers(${target} PRIVATE ${headers} "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
endfunction()
if(VX_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A precompiled header carries its language options, and -pthread is one:
  # GTK's flags bring it to some sources, so every source gets it (on Linux
  # it only defines _REENTRANT).
  add_compile_options(-pthread)
  vx_pch_list(vx_lib_pch_headers ${VX_LIB_PCH_HEADERS})
  if(NOT VX_FUZZ)
    vx_pch_donor(vx_lib_pch ${VX_LIB_PCH_HEADERS})
  endif()
endif()

# vx_keeps_own_start(<source> <out>): whether the source must be compiled from
# its own first line: a C source, or one whose includes must see a macro it
# defines first (neither a shared precompiled header nor a batch fits it).
function(vx_keeps_own_start src out)
  set(own FALSE)
  if(src MATCHES "\\.c$")
    set(own TRUE)
  else()
    file(STRINGS ${src} first LIMIT_COUNT 1 REGEX "^#[ ]*(define|include)")
    if(first MATCHES "define")
      set(own TRUE)
    endif()
  endif()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(vx_library_pch target)
  if(NOT VX_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    vx_keeps_own_start(${src} skip)
    if(skip)
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(TARGET vx_lib_pch)
    target_precompile_headers(${target} REUSE_FROM vx_lib_pch)
    return()
  endif()
  # A header of its own costs about three objects' worth of parsing.
  list(LENGTH sources count)
  if(count GREATER_EQUAL 8)
    target_precompile_headers(${target} PRIVATE ${vx_lib_pch_headers})
  endif()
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
# Locked entries take their turns one at a time, so they are started first
# (a high cost, which ctest uses while it has no timings of its own, as on
# a clean clone): their turns then overlap the rest of the list instead of
# trailing it on a machine of few cores.
set(VX_LOCKED_COST 1000)
function(vx_resource_lock target lock)
  if(NOT TARGET ${target})
    return()
  endif()
  set(content "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n")
  foreach(entry IN LISTS ARGN)
    string(APPEND content
           "  set_tests_properties([==[${entry}]==] PROPERTIES RESOURCE_LOCK ${lock}"
           " COST ${VX_LOCKED_COST})\n")
  endforeach()
  string(APPEND content "endif()\n")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_${lock}.cmake)
  file(GENERATE OUTPUT ${file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# Precompiled headers of the test programs: GoogleTest and gmock are in every
# test source, boost.asio and the libraries' heavy headers in most; parsing
# them was most of a test object's compile time. Only system headers go in
# (no X11 header, whose macros would reach every source; no header of ours,
# whose edits would rebuild the whole program), and no test source defines a
# macro before its includes. clang only: g++ gained nothing from a
# precompiled header here. With VX_PCH the header is built once
# (vx_test_pch, tests/support) and every test program reuses it; without
# VX_PCH a program of four sources or more builds its own.
option(VX_TEST_PCH "Precompile the heavy headers of the test programs" ON)
set(VX_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <atomic> <chrono> <functional> <memory>
    <mutex> <string> <thread> <vector>)
set(VX_TEST_PCH_ASIO <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/function.hpp> <boost/shared_ptr.hpp>)
function(vx_test_pch target)
  if(NOT VX_TEST_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  foreach(src ${sources})
    if(src MATCHES "\\.c$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
  if(TARGET vx_test_pch)
    target_precompile_headers(${target} REUSE_FROM vx_test_pch)
    return()
  endif()
  # A precompiled header of its own costs about three test objects' worth of
  # header parsing to build, so a program of fewer sources goes without.
  list(LENGTH sources count)
  if(count LESS 4)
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
  vx_pch_list(headers ${headers})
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
# A program marked UNITY_BY_FOLDER batches each source only with sources of
# its own folder: for programs whose folders test different namespaces by
# using-directives (the voice and the video engine both have an Engine), a
# new source then only has to keep clear of its folder's sources.
option(VX_TEST_UNITY "Compile the sources of the test programs marked UNITY in batches" ON)
set(VX_TEST_UNITY_BATCH 8 CACHE STRING "Test sources per batch of a UNITY test program")

# Libraries compile the sources of each folder in batches too
# (vx_unity_by_folder): with the shared precompiled header, what is left of a
# library object's cost is mostly the inline functions and templates it
# instantiates, which sources of one folder share. A library source must keep
# clear of its folder's other sources (file-local names, using-directives and
# file-scope typedefs); one that cannot is listed here, with why.
option(VX_LIB_UNITY "Compile the sources of each library folder in batches" ON)
# Libraries that compile source by source: the event path's sources each open
# with file-scope typedefs of one name for different types; the node's
# sources bring in namespaces whose names clash (two NodeInfo classes); the
# chat protocol's UI sources each have file-local helpers of a few short
# names. A program takes a library's objects one by one, so libraries some
# of whose sources need what only some programs link compile source by source
# as well: in one batch, a program using any of them would need all of it.
# Those are the common application library (the packed UI resources), the
# capture library (the PNG encoder), the desktop helpers and the platform
# start (the application UI), and the video library's streams (every program
# of the application core takes the shared-screen stream and the observer,
# and suites that double the headset controller must not get the capture
# manager with them).
set(VX_LIB_UNITY_OFF vx_appevents vx_node vx_ucc vx_appcommon vx_kvxcapture vx_desktophelpers
    vx_platformstart vx_videostreams)
# Sources that compile on their own.
set(VX_LIB_UNITY_ALONE
    # The program's application factory, which test programs replace with
    # their own: batched, a suite needing any of its folder-mates would bring
    # in a second one.
    ${PROJECT_SOURCE_DIR}/lin/LinApplication/src/Mootline/KVXLinApplication.cpp
    # The soft-phone handler, which the tray window's suites replace with a
    # recording one while they take the service handler from its batch.
    ${PROJECT_SOURCE_DIR}/common/handlers/src/UI/handlers/SoftPhoneUI.cpp
    # The process's screen capture, which the application core's test
    # programs replace with their recording one: batched, a suite needing
    # one of its folder-mates would bring in both.
    ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/src/proxies/ScreenCaptureProxy.cpp
    # The meeting client module's getMeetingClient, which the program's and
    # the application core suites' stand-ins still define.
    ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/src/proxies/MeetingClientModule.cpp
    # The meeting's dial-outs, which call into the team-chat client: batched,
    # every program taking a meeting handler would pull the chat client in.
    ${PROJECT_SOURCE_DIR}/common/meetinghandlers/src/UI/handlers/DialOutAttendeeManager.cpp
    # File-local helpers of the same name as a batch-mate's.
    ${PROJECT_SOURCE_DIR}/engine/VoIP/src/ViE/SendStreamCapture.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/common/src/Utils/EString.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/libvistrel/src/Vistrel/AParticipantStream.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/libvistrel/src/Vistrel/DesktopCaptureStream.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/libvistrel/src/Vistrel/Encoder.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/libws2sip/src/Protocols/WSResponse.cpp
    ${PROJECT_SOURCE_DIR}/engine/vistrel2/ncrypt/src/Auth/NTLM.cpp
    ${PROJECT_SOURCE_DIR}/platform/media/src/MediaLayer/V4l2DeviceInfo.cpp
    ${PROJECT_SOURCE_DIR}/platform/media/src/MediaLayer/VideoConvert.cpp
    ${PROJECT_SOURCE_DIR}/platform/media/src/MediaLayer/VideoFrame.cpp)

# vx_unity_by_folder(<target> <sources>): batches of at most
# VX_TEST_UNITY_BATCH sources of one folder each.
function(vx_unity_by_folder target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  set(folders)
  foreach(src ${ARGN})
    get_filename_component(folder ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_CURRENT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "f_${folder}" id)
    if(NOT DEFINED count_${id})
      set(count_${id} 0)
    endif()
    math(EXPR batch "${count_${id}} / ${VX_TEST_UNITY_BATCH}")
    math(EXPR count_${id} "${count_${id}} + 1")
    set_source_files_properties(${src} TARGET_DIRECTORY ${target}
                                PROPERTIES UNITY_GROUP "${id}_${batch}")
  endforeach()
endfunction()

# vx_testing(<target> <sources...> [DEPS ...]): test support that a library
# shares with the suites of other libraries (fixtures over its own code,
# recorders, windows on a private display), kept in its folder's testing/,
# which is the library's include root. A static library, compiled once and
# linked by name: a program takes only the objects it uses, and a fixture
# that needs another library's fixture names it in DEPS. Doubles that must
# always win over a product definition are object libraries instead (see
# vx_appcore_doubles).
function(vx_testing target)
  if(NOT TARGET vx_test_support)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ARG_UNPARSED_ARGUMENTS)
    # Header-only support: its folder and what it needs, linked by name.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/testing)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} vx_test_support GTest::gtest GTest::gmock)
    return()
  endif()
  add_library(${target} STATIC ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing
                             PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} vx_test_support GTest::gtest GTest::gmock)
  vx_warnings(${target})
  vx_test_pch(${target})
endfunction()

# vx_tests(<target> [UNITY | UNITY_BY_FOLDER] [DEPS ...] [PER_CASE <suite>...]):
# one GoogleTest executable from every source under tests/ of the calling
# folder, registered with ctest by vx_add_gtests().
function(vx_tests target)
  if(NOT VX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "UNITY;UNITY_BY_FOLDER" "" "DEPS;PER_CASE" ${ARGN})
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
  elseif(VX_TEST_UNITY AND ARG_UNITY_BY_FOLDER)
    vx_unity_by_folder(${target} ${sources})
  endif()
  vx_add_gtests(${target} PER_CASE ${ARG_PER_CASE})
endfunction()
