# The tunnel and its plain-TCP reference.
if(TARGET bench_gw_tunnel_bench)
  target_link_libraries(bench_gw_tunnel_bench PRIVATE vx_voip)
endif()
