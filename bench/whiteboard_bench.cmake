# The whiteboard painters against cairo, the reference renderer.
if(TARGET bench_whiteboard_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VX_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
  target_link_libraries(bench_whiteboard_bench PRIVATE vx_vistrel PkgConfig::VX_BENCH_CAIRO)
endif()
