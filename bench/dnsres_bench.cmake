# SRV look-ups through the resolver against a plain res_nquery loop, on the
# loopback responder of the test support.
if(TARGET bench_dnsres_bench)
  target_link_libraries(bench_dnsres_bench PRIVATE vx_test_support vx_appcommon resolv Threads::Threads)
endif()
