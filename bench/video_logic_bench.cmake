# The video engine's media-free logic: the dump writer against fwrite of the
# same planes, and the presenters relay with many participants.
if(TARGET bench_video_logic_bench)
  target_include_directories(bench_video_logic_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(bench_video_logic_bench PRIVATE vx_video_dump vx_voip)
endif()
