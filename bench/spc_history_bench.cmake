# The call history model against std::multimap.
if(TARGET bench_spc_history_bench)
  target_link_libraries(bench_spc_history_bench PRIVATE vx_redoro)
endif()
