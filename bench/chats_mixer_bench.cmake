# The chats mixer's placement benchmark runs the SDK's mixer over SMS chats.
if(TARGET bench_chats_mixer_bench)
  target_link_libraries(bench_chats_mixer_bench PRIVATE vx_chatsmixer)
endif()
