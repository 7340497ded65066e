# The control packet benchmark runs the meeting client's packet codecs.
if(TARGET bench_control_packet_bench)
  target_link_libraries(bench_control_packet_bench PRIVATE vx_meetingclient)
endif()
