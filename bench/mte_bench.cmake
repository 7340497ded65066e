# The media send path's references: libsrtp and a plain UDP socket.
if(TARGET bench_mte_bench)
  target_link_libraries(bench_mte_bench PRIVATE vx_voip PkgConfig::SRTP2)
endif()
