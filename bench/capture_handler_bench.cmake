# The capture handler against the dump writer it feeds: the handler's source
# is compiled in, so the benchmark needs neither the meeting client nor the
# engines it would bring.
if(TARGET bench_capture_handler_bench)
  target_sources(bench_capture_handler_bench
                 PRIVATE ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/src/CaptureHandler.cpp)
  target_include_directories(bench_capture_handler_bench
                             PRIVATE ${PROJECT_SOURCE_DIR}/engine/public_api/meetingclient/src
                                     ${PROJECT_SOURCE_DIR}/engine/VoIP/src)
  target_link_libraries(bench_capture_handler_bench PRIVATE vx_video_dump vx_bgsep vx_media_layer)
endif()
