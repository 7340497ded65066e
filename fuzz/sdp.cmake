# SDP reading of the VoIP engine.
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(sdp_fuzz vx_voip)
endif()
