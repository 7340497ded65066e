# The attendee registry benchmark runs the meeting client's attendee model.
if(TARGET bench_attendee_registry_bench)
  target_link_libraries(bench_attendee_registry_bench PRIVATE vx_meetingclient)
endif()
