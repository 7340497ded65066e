# Program start against a bare GTK window, on a private Xvfb and bus: the
# test support's fixtures and process runner; the program and the reference
# are built beside the benchmark.
if(TARGET bench_start_bench)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VXSB_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(bench_start_bare_window ${CMAKE_CURRENT_SOURCE_DIR}/tools/bare_window.cpp)
  target_link_libraries(bench_start_bare_window PRIVATE PkgConfig::VXSB_GTK3)
  vx_warnings(bench_start_bare_window)
  add_dependencies(bench_start_bench quorivox bench_start_bare_window)
  target_compile_definitions(bench_start_bench PRIVATE VX_PROGRAM="$<TARGET_FILE:quorivox>"
    VX_BARE_WINDOW="$<TARGET_FILE:bench_start_bare_window>")
  find_package(X11 REQUIRED)
  target_link_libraries(bench_start_bench PRIVATE vx_test_support X11::X11 Threads::Threads)
endif()
