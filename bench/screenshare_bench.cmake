# Screen sharing over real DP sessions against the scripted server: its C++
# fixture, the process runner and the generated screens are compiled in, so
# the benchmark builds without the test suites.
if(TARGET bench_screenshare_bench)
  target_sources(bench_screenshare_bench
                 PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DPServer.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/ScreenContent.cpp)
  target_include_directories(bench_screenshare_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_screenshare_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_screenshare_bench PRIVATE vx_vistrel vx_kvxcapture vx_mootline_utils
                                                        Threads::Threads)
endif()
