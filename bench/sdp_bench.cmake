# The SDP benchmark's reference: Debian's sofia-sip SDP parser and printer.
if(TARGET bench_sdp_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SOFIA_SIP REQUIRED IMPORTED_TARGET sofia-sip-ua)
  target_link_libraries(bench_sdp_bench PRIVATE vx_voip PkgConfig::SOFIA_SIP)
endif()
