# Screen sharing over real DP sessions against the scripted server: its C++
# fixture, the process runner, the generated screens and the test certificate
# authority (the engines' links are TLS) come from the test support library,
# so the benchmark builds without the test suites.
if(TARGET bench_screenshare_bench)
  target_compile_definitions(bench_screenshare_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_screenshare_bench PRIVATE vx_test_support vx_voip vx_vistrel vx_kvxcapture
                                                        vx_mootline_utils Threads::Threads)
endif()
