# Log lines carry whatever the network and the user sent.
if(TARGET vx_logging)
  target_compile_options(vx_logging PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(log_filter_fuzz vx_logging)
endif()
