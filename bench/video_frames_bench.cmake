# The video frames benchmark runs the meeting client's video controller.
if(TARGET bench_video_frames_bench)
  target_link_libraries(bench_video_frames_bench PRIVATE vx_meetingclient)
endif()
