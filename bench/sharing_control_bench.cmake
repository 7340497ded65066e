# Remote pointer events through two screen-sharing controllers and the
# meeting client suites' engine double into X11FakeInput, against direct
# injection, on its own Xvfb.
if(TARGET bench_sharing_control_bench)
  find_package(X11 REQUIRED COMPONENTS Xtst)
  target_sources(bench_sharing_control_bench
                 PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/Xvfb.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp
                         ${PROJECT_SOURCE_DIR}/tests/support/ScopedEnv.cpp
                         ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/tests/Support/RecordingDelegates.cpp
                         ${PROJECT_SOURCE_DIR}/engine/VoIP/tests/Support/Recording.cpp)
  target_include_directories(bench_sharing_control_bench
                             PRIVATE ${PROJECT_SOURCE_DIR}/tests
                                     ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/tests
                                     ${PROJECT_SOURCE_DIR}/engine/VoIP/tests)
  target_link_libraries(bench_sharing_control_bench PRIVATE vx_fakeinput vx_meetingclient X11::X11
                                                            X11::Xtst Threads::Threads)
endif()
