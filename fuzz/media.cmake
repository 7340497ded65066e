# The media layer's packet readers: RTCP, and RTP through the receive path.
if(TARGET vx_media_layer)
  target_compile_options(vx_media_layer PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(media_rtcp_fuzz vx_media_layer)
  vx_fuzz_target(media_rtp_fuzz vx_media_layer)
endif()
