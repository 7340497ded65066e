# The seats benchmark reads the meeting client's attendee records through
# the application's attendee objects.
if(TARGET bench_speaker_seats_bench)
  target_link_libraries(bench_speaker_seats_bench PRIVATE vx_meetingclient)
endif()
