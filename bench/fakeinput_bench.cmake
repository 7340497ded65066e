# Key injection through the input thread against raw XTest calls, on its own
# Xvfb: the fixture and process runner of the test support.
if(TARGET bench_fakeinput_bench)
  find_package(X11 REQUIRED COMPONENTS Xtst)
  target_link_libraries(bench_fakeinput_bench PRIVATE vx_test_support vx_fakeinput X11::X11 X11::Xtst
                                                      Threads::Threads)
endif()
