# The video channel's RTP receive path: source identification and the VP8
# descriptor of every incoming video packet.
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(vie_channel_fuzz vx_voip)
endif()
