# Remote pointer events through two screen-sharing controllers and the
# meeting client suites' engine double into X11FakeInput, against direct
# injection, on its own Xvfb.
if(TARGET bench_sharing_control_bench)
  find_package(X11 REQUIRED COMPONENTS Xtst)
  target_link_libraries(bench_sharing_control_bench PRIVATE vx_test_support vx_meetingclient_testing
                        vx_voip_recording vx_fakeinput vx_meetingclient X11::X11 X11::Xtst
                        Threads::Threads)
endif()
