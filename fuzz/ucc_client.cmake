# Chat client: handlers and answer readers over packets from the factory.
if(TARGET vx_ucc)
  target_compile_options(vx_ucc PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(ucc_client_fuzz vx_ucc)
endif()
