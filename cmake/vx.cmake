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

# vx_tests(<target> [DEPS ...]): one GoogleTest executable from every source
# under tests/ of the calling folder, registered with ctest.
function(vx_tests target)
  if(NOT VX_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  add_executable(${target} ${sources})
  # The project root is reachable too, for the fuzz entry points whose seed
  # corpora the suites replay.
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} vx_test_support GTest::gtest GTest::gmock)
  vx_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300)
endfunction()
