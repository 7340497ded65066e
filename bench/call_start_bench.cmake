# startCall to the first decoded audio and video frame: the real VoIP service
# against the scripted border controller, media bridge and a private
# PulseAudio daemon, with the test support's process runner and peers.
if(TARGET bench_call_start_bench)
  target_compile_definitions(bench_call_start_bench PRIVATE VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  target_link_libraries(bench_call_start_bench PRIVATE vx_test_support vx_voip Threads::Threads)
endif()
