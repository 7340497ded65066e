# Screen sharing over real DP sessions against the scripted server: its C++
# fixture, the process runner, the generated screens and the test certificate
# authority (the engines' links are TLS) are compiled in, so the benchmark
# builds without the test suites.
if(TARGET bench_screenshare_bench)
  target_sources(bench_screenshare_bench
                 PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DPServer.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/ScopedEnv.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/ScreenContent.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/TestCA.cpp)
  target_include_directories(bench_screenshare_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_screenshare_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_screenshare_bench PRIVATE vx_voip vx_vistrel vx_kvxcapture
                                                        vx_mootline_utils Threads::Threads)
endif()
