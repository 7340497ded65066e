# startCall to the first decoded audio and video frame: the real VoIP service
# against the scripted border controller, media bridge and a private
# PulseAudio daemon, with the test support's process runner and peers
# compiled in.
if(TARGET bench_call_start_bench)
  target_sources(bench_call_start_bench PRIVATE
                 ${PROJECT_SOURCE_DIR}/tests/support/DPServer.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Process.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/PulseAudio.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/ScopedEnv.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/Wait.cpp)
  target_include_directories(bench_call_start_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_call_start_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_call_start_bench PRIVATE vx_voip Threads::Threads)
endif()
