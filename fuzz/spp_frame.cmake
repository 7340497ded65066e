# Soft-phone frame parser (libws2sip already has fuzzer coverage flags).
if(TARGET vx_ws2sip)
  vx_fuzz_target(spp_frame_fuzz vx_ws2sip)
endif()
