if(TARGET bench_ucp_packet_bench)
  target_link_libraries(bench_ucp_packet_bench PRIVATE vx_ucp)
endif()
