# The media transport's receive side (RTP header, bridge pings, SRTP).
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(rtp_media_fuzz vx_voip)
endif()
