# The capture handler against the dump writer it feeds: the meeting client
# library is linked (a static library, so only the handler and what it uses
# come in).
if(TARGET bench_capture_handler_bench)
  target_link_libraries(bench_capture_handler_bench PRIVATE vx_meetingclient vx_video_dump vx_bgsep
                                                            vx_media_layer)
endif()
