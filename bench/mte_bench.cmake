# The media send path's references: libsrtp and a plain UDP socket.
if(TARGET bench_mte_bench)
  target_link_libraries(bench_mte_bench PRIVATE vx_voip PkgConfig::SRTP2)
endif()
# The direct path's two dual transports run in sessions of the VoIP suite's
# recording call-line doubles.
if(TARGET bench_mte_bench)
  target_link_libraries(bench_mte_bench PRIVATE vx_voip_recording)
endif()
