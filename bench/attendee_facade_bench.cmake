# The attendee facade benchmark runs the public session proxy over the
# meeting client session.
if(TARGET bench_attendee_facade_bench)
  target_link_libraries(bench_attendee_facade_bench PRIVATE vx_meetingclient)
endif()
