# The join benchmark runs the meeting client's RT layer and registry.
if(TARGET bench_notification_join_bench)
  target_link_libraries(bench_notification_join_bench PRIVATE vx_meetingclient)
endif()
