# The RT dispatch benchmark runs the meeting client's RT layer.
if(TARGET bench_rt_dispatch_bench)
  target_link_libraries(bench_rt_dispatch_bench PRIVATE vx_meetingclient)
endif()
