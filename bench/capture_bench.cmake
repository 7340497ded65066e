# The capture engine against plain X grabs, on its own Xvfb: the fixture and
# process runner are compiled in, so the benchmark builds without the tests.
if(TARGET bench_capture_bench)
  find_package(X11 REQUIRED COMPONENTS Xext)
  target_sources(bench_capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                                             ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                                             ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp)
  target_include_directories(bench_capture_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_capture_bench PRIVATE vx_kvxcapture vx_mootline_utils X11::X11
                                                    X11::Xext Threads::Threads)
endif()
