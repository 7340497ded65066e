# Voice channels of the voice engine against bare media-layer calls; the
# channels run in sessions of the VoIP suite's recording call-line doubles
# with its scripted device module.
if(TARGET bench_voice_channel_bench)
  target_link_libraries(bench_voice_channel_bench PRIVATE vx_voip_recording vx_voip)
endif()
