# Key injection through the input thread against raw XTest calls, on its own
# Xvfb: the fixture and process runner are compiled in.
if(TARGET bench_fakeinput_bench)
  find_package(X11 REQUIRED COMPONENTS Xtst)
  target_sources(bench_fakeinput_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                                               ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                                               ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp)
  target_include_directories(bench_fakeinput_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_fakeinput_bench PRIVATE vx_fakeinput X11::X11 X11::Xtst
                                                      Threads::Threads)
endif()
