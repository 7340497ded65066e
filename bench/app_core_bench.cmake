# The application core's loop and screen-share list, on a private X server
# with windows of known content: the test support library and the capture
# suites' windows (the benchmark builds them, not the test suites).
if(TARGET bench_app_core_bench)
  find_package(X11 REQUIRED)
  target_link_libraries(bench_app_core_bench PRIVATE vx_appcore vx_appevents
                        vx_appevents_wiringdoubles vx_appcore_doubles vx_kvxcapture_testing
                        vx_test_support X11::X11 Threads::Threads)
endif()
