# SRV look-ups through the resolver against a plain res_nquery loop, on the
# loopback responder of the test support.
if(TARGET bench_dnsres_bench)
  target_sources(bench_dnsres_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/DNSResponder.cpp)
  target_include_directories(bench_dnsres_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(bench_dnsres_bench PRIVATE vx_appcommon resolv Threads::Threads)
endif()
