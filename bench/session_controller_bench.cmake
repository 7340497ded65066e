# The call session's RT filter and controller.
if(TARGET bench_session_controller_bench)
  target_link_libraries(bench_session_controller_bench PRIVATE vx_voip)
endif()
