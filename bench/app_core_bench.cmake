# The application core's loop and screen-share list. The private X server,
# its windows and the process runner come from the test support sources,
# compiled in, so that the benchmark builds without the test suites.
if(TARGET bench_app_core_bench)
  find_package(X11 REQUIRED)
  target_sources(bench_app_core_bench PRIVATE
                 ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/ScopedEnv.cpp
                 ${PROJECT_SOURCE_DIR}/engine/capture/kvxcapture/tests/lin/XWindows.cpp)
  target_include_directories(bench_app_core_bench PRIVATE
                             ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/engine/capture/kvxcapture/tests)
  target_compile_definitions(bench_app_core_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_app_core_bench PRIVATE vx_appcore vx_appevents
                        vx_appevents_wiringdoubles vx_appcore_doubles X11::X11 Threads::Threads)
endif()
