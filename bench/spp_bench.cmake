# The soft-phone frame parser against the bare XML reader.
if(TARGET bench_spp_bench)
  target_link_libraries(bench_spp_bench PRIVATE vx_ws2sip)
endif()
