# The video channel's RTCP dialect (block parser, incoming examination).
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(zelq_rtcp_fuzz vx_voip)
endif()
