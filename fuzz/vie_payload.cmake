# The video engine's VP8 payload reader (the channel runs it over every
# incoming video packet).
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(vie_payload_fuzz vx_voip)
endif()
