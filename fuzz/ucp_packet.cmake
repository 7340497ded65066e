# Chat wire packets: the factory, the entry iterator and the record readers.
if(TARGET vx_ucp)
  target_compile_options(vx_ucp PRIVATE -fsanitize=fuzzer-no-link)
  vx_fuzz_target(ucp_packet_fuzz vx_ucp)
endif()
