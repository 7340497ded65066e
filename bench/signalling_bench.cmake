# The signalling benchmark: the SIP engine and its WebSocket channel against
# an in-process controller, with the recording call-line doubles of the VoIP
# tests.
if(TARGET bench_signalling_bench)
  target_link_libraries(bench_signalling_bench PRIVATE vx_voip_recording vx_voip vx_ws2sip)
endif()
