# The capture engine against plain X grabs, on its own Xvfb: the fixture and
# process runner come from the test support library (not the test suites).
if(TARGET bench_capture_bench)
  find_package(X11 REQUIRED COMPONENTS Xext)
  target_link_libraries(bench_capture_bench PRIVATE vx_test_support vx_kvxcapture vx_mootline_utils X11::X11
                                                    X11::Xext Threads::Threads)
endif()
