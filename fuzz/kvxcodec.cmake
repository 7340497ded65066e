# The screen codec's decoders under libFuzzer, with coverage of the codec.
if(TARGET vx_kvxcodec)
  target_compile_options(vx_kvxcodec PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(kvxcodec_fuzz vx_kvxcodec)
endif()
