# RT text through the VoIP session's filter and controller.
if(TARGET vx_voip)
  target_compile_options(vx_voip PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(rt_text_fuzz vx_voip)
endif()
