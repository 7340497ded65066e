# The session command benchmark runs the meeting client session.
if(TARGET bench_session_commands_bench)
  target_link_libraries(bench_session_commands_bench PRIVATE vx_meetingclient)
endif()
